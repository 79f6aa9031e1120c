/*
 * Moves the keyboard focus between command line, sidebar and history, and moves the block
 * selection inside the history. No current pane or block is stored: each key press reads the focus
 * widget and the history's own selection, so mouse clicks and other shortcuts cannot put it out of
 * step. handleKey() tries the window-wide keys first, then those that depend on the focused pane.
 */
#include "ui/window/keyboard_panes.h"

#include "core/workspace/terminal_state.h"
#include "ui/accessibility/history_accessible.h"
#include "ui/history/history_view.h"
#include "ui/input_panel.h"
#include "ui/sidebar.h"
#include "ui/terminal_area.h"

#include <QApplication>
#include <QToolButton>

namespace sorrel::ui {

KeyboardPanes::KeyboardPanes(SorrelTerminalState &state, Sidebar *sidebar, TerminalArea *area)
    : m_state(state), m_sidebar(sidebar), m_area(area)
{
    HistoryView *history = area->history();
    // The history is both sender's owner and context, and the lambda captures only that view, not
    // this object, which is no QObject and could not end the connection by its own destruction.
    QObject::connect(&history->blocks(), &BlockActions::selectionChanged, history,
                     [history](int block) {
                         // A negative index means that no block is selected, so there is nothing
                         // to focus.
                         if (block >= 0)
                             focusHistoryBlock(history, block);
                     });
}

bool KeyboardPanes::handleKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_B && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        m_state.toggleSidebar();
        return true;
    }
    if (key == Qt::Key_F6 && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        cyclePanes(modifiers == Qt::NoModifier);
        return true;
    }
    const Pane pane = focusedPane();
    // From here on the keys belong to the sidebar or the history; in the command line they must
    // pass through untouched.
    if (pane == Pane::Line)
        return false;
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        focusPane(Pane::Line);
        return true;
    }
    if (pane == Pane::History && modifiers == Qt::NoModifier)
        return handleHistoryKey(key);
    // Only without selected text, so that an ordinary copy of a selection is left to other
    // handlers.
    if (pane == Pane::History && key == Qt::Key_C &&
        modifiers == (Qt::ControlModifier | Qt::ShiftModifier) &&
        m_area->history()->selectedText().isEmpty() && currentBlock() >= 0) {
        m_area->history()->copyOutput(currentBlock());
        return true;
    }
    return false;
}

// Focus on anything other than the sidebar, its children or the history counts as the command
// line, including no focus at all.
KeyboardPanes::Pane KeyboardPanes::focusedPane() const
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == m_sidebar || m_sidebar->isAncestorOf(focus)))
        return Pane::Sidebar;
    if (focus && focus == m_area->history())
        return Pane::History;
    return Pane::Line;
}

void KeyboardPanes::cyclePanes(bool forward)
{
    // Must list the panes in the order of the enum, because the focused pane's value is used as an
    // index.
    static constexpr Pane order[] = {Pane::Line, Pane::Sidebar, Pane::History};
    const bool historyShown = m_area->history()->isVisible() && m_area->history()->blockCount() > 0;
    int at = int(focusedPane());
    for (int step = 0; step < 3; ++step) {
        // Adding 2 modulo 3 is one step back. From the line (0) that gives the history (2); if it
        // is empty, the next step gives the sidebar (1). The line is never skipped, so three steps
        // always find a pane.
        at = (at + (forward ? 1 : 2)) % 3;
        if (order[at] == Pane::History && !historyShown)
            continue;
        if (order[at] == Pane::Sidebar && !m_sidebar->isVisible())
            continue;
        focusPane(order[at]);
        return;
    }
}

void KeyboardPanes::focusPane(Pane pane)
{
    switch (pane) {
    case Pane::Line:
        // A hidden input does not get the focus, which then stays where it is.
        if (CommandInput *input = m_area->inputPanel()->input(); input->isVisible())
            input->setFocus(Qt::OtherFocusReason);
        return;
    case Pane::Sidebar: {
        // The active instance's row, else the first control that takes the focus.
        const auto rows = m_sidebar->rows();
        const qint64 active = m_state._activeIndex;
        if (active >= 0 && active < rows.size()) {
            rows[active]->setFocus(Qt::TabFocusReason);
            return;
        }
        m_sidebar->addButton()->setFocus(Qt::TabFocusReason);
        return;
    }
    case Pane::History: {
        HistoryView *history = m_area->history();
        history->setFocus(Qt::OtherFocusReason);
        const int count = history->blockCount();
        const int block = currentBlock();
        // Without a valid selection it starts at the newest block. count - 1 is a real index
        // because cyclePanes() skips an empty history.
        moveToBlock(block >= 0 && block < count ? block : count - 1);
        return;
    }
    }
}

bool KeyboardPanes::handleHistoryKey(int key)
{
    const int count = m_area->history()->blockCount();
    if (count == 0)
        return false;
    const int block = currentBlock();
    // With 5 blocks and none selected the start is 4, so Up goes to 3. Up and Down stop at the
    // ends and do not wrap.
    const int at = block >= 0 && block < count ? block : count - 1;
    switch (key) {
    case Qt::Key_Up:
        moveToBlock(std::max(0, at - 1));
        return true;
    case Qt::Key_Down:
        moveToBlock(std::min(count - 1, at + 1));
        return true;
    case Qt::Key_Home:
        moveToBlock(0);
        return true;
    case Qt::Key_End:
        moveToBlock(count - 1);
        return true;
    default:
        return false;
    }
}

int KeyboardPanes::currentBlock() const
{
    return m_area->history()->blocks().selected();
}

// `block` must be a valid index; callers check for an empty history first.
void KeyboardPanes::moveToBlock(int block)
{
    HistoryView *history = m_area->history();
    // The same selection as Ctrl+Up and a click on a header: its actions and its outline.
    history->blocks().select(block);
    // The block's top in view, unless it is all in view already.
    const QRectF rect = history->blockRect(block);
    const double top = history->scrollPosition();
    const double height = history->viewport()->height();
    // With the view at 100 and 400 high, a block from 450 to 550 ends below 500, so the view jumps
    // to 450. A block taller than the view is shown from its top.
    if (rect.top() < top || rect.bottom() > top + height)
        history->jumpTo(std::max(0.0, rect.top()));
}

} // namespace sorrel::ui
