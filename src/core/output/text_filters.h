// Pure filters that prepare shell output for display: removing 7-bit control
// sequences and rewriting directory-listing lines as glyph + name. Both are linear
// scanners; the pieces they are built from are exposed for the incremental live view.
#pragma once

#include <QString>
#include <QStringView>

namespace sorrel {

// The icons a directory listing's lines start with. The views draw the same ones, and the
// bundled font must hold them (scripts/build-font.sh reads them from here).
inline constexpr char16_t kFolderGlyph = u'\uE5FF';
inline constexpr char16_t kFileGlyph = u'\uF15B';

// The white space that trimming removes: Unicode White_Space plus U+FEFF.
constexpr bool isTrimSpace(char16_t c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The regular-expression white-space class (\s): the same set less U+0085.
constexpr bool isRegexSpace(char16_t c)
{
    return c != 0x85 && isTrimSpace(c);
}

// LF, CR, U+2028 and U+2029: what the dot does not match and where multi-line anchors sit.
constexpr bool isLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

QStringView trimmedView(QStringView text);
QString trimmed(QStringView text);

// Removes every ESC '[' params* intermediates* final sequence; nothing else.
QString stripAnsi(const QString &text);

// Trims every LF-separated line and rewrites directory-listing entries. Works on its
// own copy of the text: pass an rvalue to spare the copy.
QString decorateDirectoryListing(QString text);

// Appends the decorated form of one line (which holds no LF) to out.
void decorateLine(QStringView line, QString &out);

// stripAnsi over a stream of pieces: a sequence split between pieces is held back
// until it is complete (and removed) or broken (and kept as text).
class CsiStripper
{
public:
    // Appends the text of `in`, less complete sequences, to `out`.
    void feed(QStringView in, QString &out);
    // The raw text of a sequence that has begun but not yet ended.
    QStringView pending() const { return m_pending; }
    // Counts the sequences held so far: while it stays the same, the pending text only
    // grows at its end.
    quint64 heldCount() const { return m_heldCount; }
    void reset();

private:
    QString m_pending;              // ESC, then perhaps '[' and more
    bool m_inIntermediates = false; // the held sequence has passed its parameters
    quint64 m_heldCount = 0;
};

} // namespace sorrel
