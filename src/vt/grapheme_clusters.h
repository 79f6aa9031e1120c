// Grapheme clusters and their columns as the display line counts them (utf8proc's
// boundaries and widths), shared by the block screen and the terminal screen so that
// both lay out the same text alike.
#pragma once

#include <QString>
#include <algorithm>
#include <utf8proc.h>

namespace sorrel::graphemes {

// A cluster longer than this (in UTF-16 units) keeps its first code points only: a hostile
// pile of marks on one letter is cut short.
constexpr int kMaxClusterUnits = 32;

// Characters that would act rather than show when painted: C0 and C1 controls, the
// bidirectional formatting characters (which reorder the rest of a row, so that a file
// name can pose as another) and the line and paragraph separators. Each shows as a blank
// and is a cluster of its own, whatever stands beside it.
inline bool isInert(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    if (c < 0x061c)
        return false;
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Grapheme clustering, step by step, with the display line's shortcuts (which decide as
// utf8proc would, but for controls, which always stand alone).
struct Clusterer
{
    qint32 prevCp = -1;
    qint32 state = 0;
    int prevClass = UTF8PROC_BOUNDCLASS_START;
    bool prevAlone = false;

    void reset() { *this = Clusterer{}; }

    // Whether a new cluster begins at cp; `width` gets cp's own width.
    bool breaksBefore(char32_t cp, int &width)
    {
        int cls = UTF8PROC_BOUNDCLASS_OTHER;
        width = 1;
        bool alone = false;
        if (cp < 0x20 || cp >= 0x7f) {
            alone = isInert(cp);
            if (!alone) {
                const utf8proc_property_t *p = utf8proc_get_property(utf8proc_int32_t(cp));
                cls = p->boundclass;
                width = p->charwidth;
            }
        }
        bool breaks = true;
        if (prevCp >= 0) {
            if (alone || prevAlone ||
                (prevClass == UTF8PROC_BOUNDCLASS_OTHER && cls == UTF8PROC_BOUNDCLASS_OTHER))
                state = 0;
            else
                breaks = utf8proc_grapheme_break_stateful(prevCp, qint32(cp), &state);
        }
        prevCp = qint32(cp);
        prevClass = cls;
        prevAlone = alone;
        return breaks;
    }
};

// Columns of a cluster from what is known of it: its first code point's width, or the
// widest of the others when that is 0, two for an emoji presentation selector, at most two.
struct ClusterWidth
{
    int first = -1;
    int widest = 0;
    bool presentation = false;
    bool inert = false;
    int columns() const
    {
        if (inert)
            return 1;
        int w = first > 0 ? first : widest;
        if (presentation && w == 1)
            w = 2;
        return std::min(w, 2);
    }
};

inline void appendUtf16(QString &out, char32_t c)
{
    if (c < 0x10000) {
        out.append(QChar(char16_t(c)));
    } else {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    }
}

} // namespace sorrel::graphemes
