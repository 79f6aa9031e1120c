#include "ui/history/history_selection.h"

#include "ui/history/history_layout.h"

namespace sorrel::ui {

void HistorySelection::press(int block, qsizetype offset)
{
    m_block = block;
    m_anchor = m_cursor = offset;
    m_selecting = true;
}

void HistorySelection::selectWord(int block, QStringView text, qsizetype offset)
{
    auto isWord = [&](qsizetype i) { return i >= 0 && i < text.size() && !text[i].isSpace(); };
    qsizetype from = offset, to = offset;
    while (isWord(from - 1))
        --from;
    while (isWord(to))
        ++to;
    m_block = block;
    m_anchor = from;
    m_cursor = to;
    m_selecting = false;
}

void HistorySelection::clear()
{
    m_block = -1;
    m_selecting = false;
}

void HistorySelection::forget(int block)
{
    if (m_block == block)
        m_block = -1;
}

QString HistorySelection::text(const HistoryLayout &layout) const
{
    if (m_block < 0 || m_block >= layout.count() || m_anchor == m_cursor)
        return {};
    return layout.shownText(layout.entry(m_block), from(), to());
}

} // namespace sorrel::ui
