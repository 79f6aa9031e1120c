// The header pinned at the top of the history: while a block's output fills the top of
// the view, its header stays there, pushed up by the block's end as that comes near, so
// that what is being read keeps its command in sight.
#pragma once

#include <QPointF>

namespace sorrel::ui {

class HistoryLayout;

struct PinnedHeader
{
    int block = -1;    // none
    double top = 0;    // in viewport coordinates: 0, or above it while pushed up
    double height = 0; // the header's, a row per line of its command
    bool covers(const QPointF &viewportPos) const
    {
        return block >= 0 && viewportPos.y() >= top && viewportPos.y() < top + height;
    }
};

// The header pinned with the content scrolled to `scroll`: that of the block at the top of
// the view, once its own header has gone up out of it and while its output still shows.
PinnedHeader pinnedHeader(const HistoryLayout &layout, double scroll);

} // namespace sorrel::ui
