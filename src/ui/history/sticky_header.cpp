/*
 * Looks up the block at the scroll position and measures how much of its box remains below it, to
 * place or withhold the header.
 */
#include "ui/history/sticky_header.h"

#include "ui/history/history_layout.h"

#include <algorithm>

namespace sorrel::ui {

PinnedHeader pinnedHeader(const HistoryLayout &layout, double scroll)
{
    const int block = layout.blockAt(scroll);
    if (block < 0 || block >= layout.count() || layout.top(block) >= scroll)
        return {};
    const HistoryEntry &entry = layout.entry(block);
    if (!entry.hasBox())
        return {};
    const HistoryMetrics &m = layout.metrics();
    const double boxBottom =
        layout.boxTop(block) + 2 * m.boxPadding + double(layout.rowsOf(entry)) * m.lineHeight;
    if (boxBottom <= scroll)
        return {};
    const double height = layout.headerHeightOf(entry);
    // With 10 px of the box left and a 30 px header, top is -20.
    return {block, std::min(0.0, boxBottom - scroll - height), height};
}

} // namespace sorrel::ui
