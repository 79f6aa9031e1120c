// Where the history view's end begins after a clear: `clear` (or ESC [2J) in an integrated
// shell's block, or Ctrl+L in the command line. The view at its end starts there, with the
// blocks before it above, reachable by scrolling, as a terminal shows a cleared screen.
#pragma once

#include <QtGlobal>

namespace sorrel {
class SorrelTerminalInstance;
} // namespace sorrel

namespace sorrel::ui {

class HistoryLayout;

struct ClearPoint
{
    int block = -1;        // -1: nothing was cleared
    qsizetype offset = -1; // in the block's text; -1: the block's top (Ctrl+L before it)
    friend bool operator==(const ClearPoint &, const ClearPoint &) = default;
};

// The latest clear among the views' blocks, Ctrl+L's included.
ClearPoint latestClear(const HistoryLayout &layout, const SorrelTerminalInstance *instance);

// The content height at which the view at its end starts; -1 when nothing was cleared.
double clearedTop(const HistoryLayout &layout, const ClearPoint &point);

} // namespace sorrel::ui
