/*
 * Rebuilds stripped output line by line, taking each finished line from the live document or
 * unpacking it from its packed piece. Both takeText and Lines advance a position through
 * readFinishedLine, starting past the settled text, which neither returns. takeText empties the
 * parts as it goes; Lines only reads them.
 */
#include "core/output/stripped_parts.h"

#include <utility>

namespace sorrel {

QString StrippedParts::settledText() const
{
    return doc ? QStringView(doc->committed).first(settled).toString() : QString();
}

QString StrippedParts::join() const
{
    // Works on a copy, since takeText empties what it is called on; Qt's containers share their
    // data until written, so the copy is cheap.
    QString text = StrippedParts(*this).takeText();
    text += held;
    return text;
}

QString StrippedParts::takeText()
{
    QString text;
    text.reserve(finishedSize + rest.size());
    const QStringView document = doc ? QStringView(doc->committed) : QStringView();
    for (FinishedLinePosition next{.at = settled}; next.index < lines;) {
        const qsizetype piece = next.piece;
        const FinishedLine line = readFinishedLine(document, kinds, packed, next);
        if (line.kind == Packed) {
            // Unpacked before the piece is dropped below, as the line's bounds point into it.
            unpackUnits(line.packedBegin, line.packedEnd, text);
            if (next.piece != piece)
                packed[piece] = QByteArray(); // read to its end
        } else {
            text += line.decorated;
            if (line.kind == DecoratedThenCr)
                text += u'\r';
        }
        text += u'\n';
    }
    // Only the held sequence remains, so size() then counts nothing else.
    packed.clear();
    kinds.clear();
    lines = finishedSize = settled = 0;
    doc.reset();
    text += std::exchange(rest, QString());
    return text;
}

// Keeps a reference, so the parts must outlive the reader.
StrippedParts::Lines::Lines(const StrippedParts &parts) : m_parts(parts)
{
    m_next.at = parts.settled;
}

bool StrippedParts::Lines::next()
{
    if (m_next.index >= m_parts.lines)
        return false;
    m_start = m_next;
    const FinishedLine line =
        readFinishedLine(m_parts.doc->committed, m_parts.kinds, m_parts.packed, m_next);
    m_cr = line.kind == DecoratedThenCr;
    if (line.kind != Packed) {
        m_line = line.decorated;
        return true;
    }
    m_scratch.resize(0); // keeps its capacity for the next one
    unpackUnits(line.packedBegin, line.packedEnd, m_scratch);
    m_line = m_scratch;
    // A packed line carries its CR in its own text: "ab\r" is given as "ab" with m_cr set.
    m_cr = m_line.endsWith(u'\r');
    if (m_cr)
        m_line.chop(1);
    return true;
}

} // namespace sorrel
