/*
 * Presents the history view as a list with one item per block. The list makes items on demand,
 * registers them with Qt and keeps their ids, while an item holds only the view and its block
 * number and looks the block up again for each question. That lookup decides whether the item is
 * still valid. The list also keeps the reader's current block, which the items' state and the
 * focus events are derived from.
 */
#include "ui/accessibility/history_accessible.h"

#include "core/workspace/terminal_instance.h"
#include "ui/accessibility/block_description.h"
#include "ui/history/history_view.h"

#include <QScrollBar>

namespace sorrel::ui {

namespace {

// Only the last block can count as running, and the instance must agree that a command runs. The
// index must be valid, since the block is fetched without a check here.
bool isRunningBlock(const SorrelTerminalInstance &instance, int block)
{
    return block == instance.blocks.size() - 1 && !instance.blocks.at(block).isComplete() &&
           instance.commandRunning();
}

} // namespace

HistoryAccessible::HistoryAccessible(HistoryView *view)
    : QAccessibleWidget(view, QAccessible::List, QStringLiteral("Command history"))
{}

HistoryAccessible::~HistoryAccessible()
{
    // Registering handed the items to Qt's cache, so they are released there by id and not deleted
    // directly.
    for (QAccessible::Id id : m_blocks)
        QAccessible::deleteAccessibleInterface(id);
}

HistoryView *HistoryAccessible::view() const
{
    return static_cast<HistoryView *>(widget());
}

int HistoryAccessible::childCount() const
{
    const SorrelTerminalInstance *instance = view()->shownInstance();
    // The smaller of the two counts, so that an index below it is good for both the view and the
    // instance when they differ for a moment.
    return instance ? int(std::min<qsizetype>(view()->blockCount(), instance->blocks.size())) : 0;
}

QAccessibleInterface *HistoryAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Fills the gap in order, so that an item's place in m_blocks is its block number: asking for
    // 3 first makes 0 to 3. Items stay when the history shrinks, turn invalid, and serve again if
    // a block with their number returns.
    while (int(m_blocks.size()) <= index)
        m_blocks.push_back(QAccessible::registerAccessibleInterface(
            new BlockAccessible(view(), int(m_blocks.size()))));
    return QAccessible::accessibleInterface(m_blocks[index]);
}

int HistoryAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Searches only the items made so far and makes none. An item whose number is past the present
    // count answers -1, in step with child().
    for (size_t i = 0; i < m_blocks.size(); ++i)
        if (QAccessible::accessibleInterface(m_blocks[i]) == child)
            return int(i) < childCount() ? int(i) : -1;
    return -1;
}

QAccessibleInterface *HistoryAccessible::childAt(int x, int y) const
{
    for (int i = 0; i < childCount(); ++i)
        if (QAccessibleInterface *block = child(i); block->rect().contains(x, y))
            return block;
    return nullptr;
}

int HistoryAccessible::currentBlock() const
{
    const int count = childCount();
    // Both -1 and a number left over from a longer history fall back to the last block. With no
    // blocks this gives -1, which callers must check for.
    return m_current >= 0 && m_current < count ? m_current : count - 1;
}

void HistoryAccessible::setCurrentBlock(int block)
{
    m_current = block;
}

QAccessibleInterface *HistoryAccessible::focusChild() const
{
    const int current = currentBlock();
    return view()->hasFocus() && current >= 0 ? child(current) : nullptr;
}

QString HistoryAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Description)
        return QStringLiteral("%1 blocks").arg(childCount());
    return QAccessibleWidget::text(t);
}

BlockAccessible::BlockAccessible(HistoryView *view, int block) : m_view(view), m_block(block) {}

bool BlockAccessible::isValid() const
{
    return commandBlock() != nullptr;
}

const CommandBlock *BlockAccessible::commandBlock() const
{
    const SorrelTerminalInstance *instance = m_view ? m_view->shownInstance() : nullptr;
    // The item may outlive its block or the view, so both are checked on each call. The pointer
    // returned is for use at once and is not to be kept.
    if (!instance || m_block >= m_view->blockCount() || m_block >= instance->blocks.size())
        return nullptr;
    return &instance->blocks.at(m_block);
}

QWindow *BlockAccessible::window() const
{
    return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface *BlockAccessible::parent() const
{
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString BlockAccessible::text(QAccessible::Text t) const
{
    const CommandBlock *block = commandBlock();
    if (!block)
        return {};
    const SorrelTerminalInstance &instance = *m_view->shownInstance();
    switch (t) {
    case QAccessible::Name:
        return spokenName(*block);
    case QAccessible::Description:
        // A block with no directory of its own is described with the instance's current one.
        return spokenDescription(*block, isRunningBlock(instance, m_block),
                                 block->directory() ? *block->directory() : instance.cwd);
    case QAccessible::Value:
        return lastShownLine(currentText());
    default:
        return {};
    }
}

QRect BlockAccessible::rect() const
{
    if (!isValid())
        return {};
    // Content coordinates, moved by the scroll, into the screen's.
    const QRectF content = m_view->blockRect(m_block);
    // A block at 500 in the content with the view scrolled by 480 lands 20 below the viewport's
    // top. The aligned rectangle rounds outwards, so fractional edges stay covered.
    const QRect shown = content.translated(0, -m_view->scrollPosition()).toAlignedRect();
    return QRect(m_view->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QAccessible::State BlockAccessible::state() const
{
    QAccessible::State state;
    state.focusable = true;
    state.selectable = true;
    state.readOnly = true;
    state.multiLine = true;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const QRect shown = rect();
    const QRect viewport(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
    state.offscreen = !shown.intersects(viewport);
    // The cast gives null when the view is gone or its interface is of another type, and the item
    // is then neither selected nor focused.
    if (auto *list = dynamic_cast<HistoryAccessible *>(parent());
        list && list->currentBlock() == m_block) {
        state.selected = true;
        state.focused = m_view->hasFocus();
    }
    return state;
}

// The cast to the text interface must come before the conversion to void*: with two base classes
// the address of that part differs from the object's own.
void *BlockAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return nullptr;
}

QString BlockAccessible::currentText() const
{
    return isValid() ? m_view->shownOutput(m_block) : QString();
}

void BlockAccessible::caretMoved(int position)
{
    // The event is built from the interface, as an item has no QObject to name.
    QAccessibleTextCursorEvent event(this, position);
    QAccessible::updateAccessibility(&event);
}

void focusHistoryBlock(HistoryView *view, int block)
{
    if (!view)
        return;
    auto *list = dynamic_cast<HistoryAccessible *>(QAccessible::queryAccessibleInterface(view));
    if (!list)
        return;
    // Stored even when no event follows, so that focusChild() and the items' state are right once
    // the history gains the focus.
    list->setCurrentBlock(block);
    if (!QAccessible::isActive() || !view->hasFocus())
        return;
    // Asks for currentBlock() rather than using the argument, so -1 or a number out of range leads
    // to the last block.
    if (QAccessibleInterface *item = list->child(list->currentBlock())) {
        QAccessibleEvent event(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace sorrel::ui
