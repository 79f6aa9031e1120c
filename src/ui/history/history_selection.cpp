/*
 * Holds a selection as two ends, an anchor set by the press and a cursor moved by the drag, and
 * turns them into a range of offsets per block. The ends may lie in either order, so covers() and
 * text() read them through from() and to(), which sort them. A negative m_block means no
 * selection, whatever the offsets hold.
 */
#include "ui/history/history_selection.h"

#include "ui/history/history_layout.h"

#include <limits>

namespace sorrel::ui {

bool HistorySelection::forward() const
{
    return m_block < m_cursorBlock || (m_block == m_cursorBlock && m_anchor <= m_cursor);
}

bool HistorySelection::covers(int block) const
{
    // The last test drops an end block that gives no text: dragging from block 1 to offset 0 of
    // block 2 makes from(2) and to(2) both 0.
    return m_block >= 0 && !isEmpty() && block >= firstBlock() && block <= lastBlock() &&
           from(block) < to(block);
}

qsizetype HistorySelection::from(int block) const
{
    if (block != firstBlock())
        return 0;
    if (m_block == m_cursorBlock)
        return std::min(m_anchor, m_cursor);
    return forward() ? m_anchor : m_cursor;
}

qsizetype HistorySelection::to(int block) const
{
    if (block != lastBlock())
        return std::numeric_limits<qsizetype>::max(); // to the end of the output
    if (m_block == m_cursorBlock)
        return std::max(m_anchor, m_cursor);
    return forward() ? m_cursor : m_anchor;
}

void HistorySelection::press(int block, qsizetype offset)
{
    m_block = m_cursorBlock = block;
    m_anchor = m_cursor = offset;
    m_selecting = true;
}

void HistorySelection::dragTo(int block, qsizetype offset)
{
    m_cursorBlock = block;
    m_cursor = offset;
}

void HistorySelection::selectWord(int block, QStringView text, qsizetype offset)
{
    auto isWord = [&](qsizetype i) { return i >= 0 && i < text.size() && !text[i].isSpace(); };
    qsizetype from = offset, to = offset;
    // In "ls -la", offset 4 grows to [3, 6); between two spaces the range stays empty.
    while (isWord(from - 1))
        --from;
    while (isWord(to))
        ++to;
    m_block = m_cursorBlock = block;
    m_anchor = from;
    m_cursor = to;
    m_selecting = false;
}

void HistorySelection::clear()
{
    // The offsets keep their old values, so covers() and text() test m_block before isEmpty().
    m_block = m_cursorBlock = -1;
    m_selecting = false;
}

void HistorySelection::forget(int block)
{
    if (m_block >= 0 && block >= firstBlock() && block <= lastBlock())
        clear();
}

QString HistorySelection::text(const HistoryLayout &layout) const
{
    if (m_block < 0 || isEmpty() || lastBlock() >= layout.count())
        return {};
    QString text;
    bool first = true;
    for (int block = firstBlock(); block <= lastBlock(); ++block) {
        const HistoryEntry &entry = layout.entry(block);
        const qsizetype end = std::min(to(block), entry.length());
        if (!entry.hasBox() || from(block) >= end)
            continue;
        // Breaks go before later parts only, so skipped blocks leave no blank lines.
        if (!std::exchange(first, false))
            text += u'\n';
        text += layout.shownText(entry, from(block), end);
    }
    return text;
}

} // namespace sorrel::ui
