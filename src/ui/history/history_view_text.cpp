// The history view's texts as shown and their copies: a block's output, the selection,
// the header's copy button.
#include "core/workspace/terminal_state.h"
#include "ui/clipboard.h"
#include "ui/history/history_view.h"
#include "ui/history/sticky_header.h"

namespace sorrel::ui {

bool HistoryView::hasOutputBox(int block) const
{
    return m_layout.entries().at(block)->hasBox();
}

QString HistoryView::outputText(int block) const
{
    return m_layout.entries().at(block)->fullText();
}

QRectF HistoryView::blockRect(int block) const
{
    return m_layout.blockRect(block);
}

qint64 HistoryView::rowCount(int block) const
{
    return m_layout.rowsOf(*m_layout.entries().at(block));
}

HistoryHit HistoryView::hitTest(const QPoint &pos, int onlyBlock) const
{
    // Only y is shifted by the scroll offset, turning a viewport point into a layout point; with
    // m_scroll 300, a point at y 20 is looked up at 320.
    return m_layout.hitTest(QPointF(pos.x(), pos.y() + m_scroll), onlyBlock);
}

bool HistoryView::isSelectableAt(const QPoint &viewportPos) const
{
    return hitTest(viewportPos).block >= 0;
}

QString HistoryView::selectedText() const
{
    return m_selection.text(m_layout);
}

void HistoryView::copySelection() const
{
    const QString text = selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        copyToClipboard(text);
}

QRectF HistoryView::copyButtonRect(int block) const
{
    // The layout and the instance may hold different numbers of blocks, so the index must be
    // within both; otherwise the rectangle is empty and copyButtonAt() finds no button there.
    if (!m_instance || block < 0 || block >= m_layout.count() || block >= m_instance->blocks.size())
        return {};
    const PinnedHeader pinned = pinnedHeader(m_layout, m_scroll);
    // A pinned header is hit where it is pinned, not where its block begins: for a block at 100
    // scrolled to 300, the other branch would give -200, out of view.
    const double top = pinned.block == block ? pinned.top : m_layout.top(block) - m_scroll;
    return m_painter.headerLayout(m_instance->blocks.at(block), *m_instance, m_layout.metrics())
        .copy.translated(0, top);
}

int HistoryView::copyButtonAt(const QPointF &viewportPos) const
{
    if (m_layout.isEmpty())
        return -1;
    // The block is looked up in layout coordinates, but its button is tested in viewport ones,
    // since copyButtonRect() has already taken off the scroll.
    const int block = m_layout.blockAt(viewportPos.y() + m_scroll);
    return copyButtonRect(block).contains(viewportPos) ? block : -1;
}

void HistoryView::copyOutput(int block) const
{
    m_blocks.copyOutput(block);
}

QString HistoryView::shownOutput(int block) const
{
    return m_blocks.output(block);
}

} // namespace sorrel::ui
