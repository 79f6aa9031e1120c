#include "ui/history/cleared_view.h"

#include "core/workspace/terminal_instance.h"
#include "ui/history/history_layout.h"

#include <algorithm>

namespace sorrel::ui {

namespace {

const BlockLook *lookOf(const HistoryLayout &layout, const SorrelTerminalInstance &instance,
                        int block)
{
    const HistoryEntry &entry = layout.entry(block);
    // A running integrated block's look is its output's, which may start anew.
    if (!entry.showsCompleted() && block + 1 == layout.count() && instance.blockOutput)
        return instance.blockOutput->look().get();
    return entry.look.get();
}

// The row of the output that shows the line starting at `lineStart`.
qint64 rowOfLineStart(const HistoryLayout &layout, const HistoryEntry &entry, qsizetype lineStart)
{
    if (lineStart < entry.index.end())
        return entry.index.rowOfLine(entry.text(), lineStart);
    qint64 row = entry.index.rows();
    if (!entry.caughtUp()) {
        // Not read yet: a share of the rows estimated for what is unread.
        const qsizetype unread = entry.text().size() - entry.index.end();
        const double share = double(lineStart - entry.index.end()) / std::max<qsizetype>(1, unread);
        return row + qint64(std::clamp(share, 0.0, 1.0) * double(layout.unreadRows(entry)));
    }
    for (const HistoryLine &line : entry.tailLines()) {
        if (line.start >= lineStart)
            break;
        row += layout.rowsOfLine(line);
    }
    return row;
}

} // namespace

ClearPoint latestClear(const HistoryLayout &layout, const SorrelTerminalInstance *instance)
{
    if (!instance)
        return {};
    // Ctrl+L cleared before the blocks from viewClearedAt on; a clear in one of them is later.
    const qsizetype keyed = instance->viewClearedAt;
    const int first = int(std::clamp<qsizetype>(keyed, 0, layout.count()));
    for (int block = layout.count() - 1; block >= first; --block) {
        const BlockLook *look = lookOf(layout, *instance, block);
        if (look && look->clearStart() >= 0)
            return {block, look->clearStart()};
    }
    if (keyed > 0 && keyed <= layout.count())
        return {int(keyed), -1};
    return {};
}

double clearedTop(const HistoryLayout &layout, const ClearPoint &point)
{
    if (point.block < 0 || point.block > layout.count())
        return -1;
    if (point.offset < 0 || point.block == layout.count())
        return layout.top(point.block);
    const HistoryEntry &entry = layout.entry(point.block);
    // Nothing shown after the clear (`clear` itself prints nothing else): the view starts
    // below the block.
    if (!entry.hasBox() || point.offset >= entry.length())
        return layout.top(point.block + 1);
    const qint64 row = std::min(rowOfLineStart(layout, entry, point.offset), layout.rowsOf(entry));
    return layout.textTop(point.block) + double(row) * layout.metrics().lineHeight;
}

} // namespace sorrel::ui
