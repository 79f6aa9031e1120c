// How the finished lines of a command's stripped output are kept and read back. Each one's
// decorated form lies in the document, followed by LF; two bits a line say whether the
// stripped line is that form, that form with a CR, or packed apart as bytes.
#pragma once

#include "core/output/unit_scan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstring>

namespace sorrel {

enum class FinishedLineKind : quint8
{
    AsDecorated = 0,
    DecoratedThenCr = 1,
    Packed = 2
};

inline FinishedLineKind finishedLineKind(const QByteArray &kinds, qsizetype line)
{
    return FinishedLineKind((uchar(kinds[line / 4]) >> (2 * (line % 4))) & 3);
}

// Records the kind of line `line`, the next one; `kinds` holds those before it.
inline void addFinishedLineKind(QByteArray &kinds, qsizetype line, FinishedLineKind kind)
{
    if (line % 4 == 0)
        kinds += '\0';
    if (kind != FinishedLineKind::AsDecorated)
        kinds.data()[line / 4] |= char(int(kind) << (2 * (line % 4)));
}

// Packed lines are stored one byte per ASCII code unit; any other UTF-16 code unit (a
// lone surrogate included) takes three bytes in the UTF-8 pattern, so every text comes
// back exactly as it went in.
inline void packUnits(QStringView text, QByteArray &out)
{
    const qsizetype base = out.size();
    out.resize(base + 3 * text.size()); // the most it can take
    char *dst = out.data() + base;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80) {
            *dst++ = char(c);
        } else {
            *dst++ = char(0xE0 | (c >> 12));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
            *dst++ = char(0x80 | (c & 0x3F));
        }
    }
    out.truncate(dst - out.constData());
}

inline void unpackUnits(const uchar *p, const uchar *end, QString &out)
{
    const qsizetype base = out.size();
    // A unit a byte at most; counted exactly where that would not fit (a text reserved
    // for its whole size must not grow past it by a copy).
    qsizetype units = end - p;
    if (base + units > out.capacity())
        units = std::count_if(p, end, [](uchar b) { return (b & 0xC0) != 0x80; });
    out.resize(base + units);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data()) + base;
    while (p < end) {
        if (*p < 0x80) {
            *dst++ = *p++;
        } else {
            *dst++ = char16_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        }
    }
    out.truncate(dst - reinterpret_cast<const char16_t *>(out.constData()));
}

// Where the next finished line is read from.
struct FinishedLinePosition
{
    qsizetype index = 0;   // the line
    qsizetype at = 0;      // its decorated form in the document
    qsizetype piece = 0;   // the packed piece, and the place in it, that the
    qsizetype inPiece = 0; // next packed line is read from
};

struct FinishedLine
{
    FinishedLineKind kind = FinishedLineKind::AsDecorated;
    QStringView decorated; // its decorated form in the document, without the LF
    // A packed line's bytes, without their LF (for unpackUnits).
    const uchar *packedBegin = nullptr;
    const uchar *packedEnd = nullptr;
};

// Reads the finished line at `position`, which must be one, and moves `position` on to
// the next. Its packed bytes stay valid while their piece in `packed` is kept. Inline:
// output is read back through here line by line.
inline FinishedLine readFinishedLine(QStringView document, const QByteArray &kinds,
                                     const QList<QByteArray> &packed,
                                     FinishedLinePosition &position)
{
    FinishedLine line;
    const qsizetype lf = nextLineFeed(document.utf16(), position.at, document.size());
    line.decorated = document.sliced(position.at, lf - position.at);
    line.kind = finishedLineKind(kinds, position.index);
    if (line.kind == FinishedLineKind::Packed) {
        const QByteArray &bytes = packed[position.piece];
        const auto *begin = reinterpret_cast<const uchar *>(bytes.constData());
        line.packedBegin = begin + position.inPiece;
        line.packedEnd = static_cast<const uchar *>(
            std::memchr(line.packedBegin, '\n', size_t(bytes.size() - position.inPiece)));
        position.inPiece = line.packedEnd + 1 - begin;
        if (position.inPiece == bytes.size()) {
            ++position.piece;
            position.inPiece = 0;
        }
    }
    position.at = lf + 1;
    ++position.index;
    return line;
}

} // namespace sorrel
