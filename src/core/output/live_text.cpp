/*
 * Reads a snapshot of output that may have grown since: the storage is shared, so the recorded
 * positions, not its present size, bound what is shown. A viewer builds the last line with tail(),
 * then passes that string and the snapshot it came from to updateTail(), which appends the
 * difference or rebuilds it.
 */
#include "core/output/live_text.h"

namespace sorrel {

QStringView LiveText::committed() const
{
    if (!m_doc)
        return {};
    return QStringView(m_doc->committed).first(m_committed);
}

qsizetype LiveText::tailSize() const
{
    return (m_glyph ? 2 : 0) + (m_end - m_start) + (m_heldEnd - m_heldStart);
}

QString LiveText::tail() const
{
    if (!m_doc)
        return {};
    QString out;
    out.reserve(tailSize());
    if (m_glyph) {
        out += QChar(m_glyph);
        out += u' ';
    }
    out += QStringView(*m_text).sliced(m_start, m_end - m_start);
    if (m_held)
        out += QStringView(*m_held).sliced(m_heldStart, m_heldEnd - m_heldStart);
    return out;
}

bool LiveText::updateTail(QString &tail, const LiveText &previous) const
{
    // Comparing pointers is enough to know the line: previous shares its buffer, so renew() cannot
    // clear and reuse it for another one.
    const bool sameLine = m_doc && m_doc == previous.m_doc && m_committed == previous.m_committed &&
                          m_text == previous.m_text && m_glyph == previous.m_glyph &&
                          m_start == previous.m_start && m_end >= previous.m_end &&
                          tail.size() == previous.tailSize();
    if (!sameLine) {
        tail = this->tail();
        return false;
    }
    if (m_end == previous.m_end && m_held == previous.m_held &&
        m_heldStart == previous.m_heldStart && m_heldEnd >= previous.m_heldEnd) {
        // The same held sequence, grown (or nothing new at all).
        if (m_held)
            tail += QStringView(*m_held).sliced(previous.m_heldEnd, m_heldEnd - previous.m_heldEnd);
        return true;
    }
    // The line grew: what a held sequence showed before goes, its text stays.
    tail.truncate(tail.size() - (previous.m_heldEnd - previous.m_heldStart));
    // With no glyph, both starts at 0, previous.m_end 3 and two held characters, a tail of 5 is
    // cut to 3; if m_end is now 7, characters 3 to 6 follow.
    tail += QStringView(*m_text).sliced(previous.m_end, m_end - previous.m_end);
    if (m_held)
        tail += QStringView(*m_held).sliced(m_heldStart, m_heldEnd - m_heldStart);
    return true;
}

QString LiveText::toString() const
{
    QString text = committed().toString();
    text += tail();
    return text;
}

} // namespace sorrel
