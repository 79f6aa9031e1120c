/*
 * Translates key presses into scrolling of the history view or opening of its find bar, and
 * reports whether the key was taken. handleFindFieldKey() filters the keys typed in the find field
 * and hands the paging ones to handleHistoryKey(), so both places share one set of rules.
 */
#include "ui/window/history_keys.h"

#include "ui/history/history_find.h"
#include "ui/history/history_view.h"
#include "ui/terminal_area.h"

#include <QKeyEvent>
#include <algorithm>

namespace sorrel::ui {

namespace {

// A 600 px viewport with 20 px lines moves by 580. The minimum of 1 keeps the step positive when
// the viewport is no taller than a line, and the clamp stops at either end of the history.
void scrollByPage(HistoryView &view, int direction)
{
    // A line of the page before stays in view, to read on from.
    const double step =
        std::max(1.0, view.viewport()->height() - view.layout().metrics().lineHeight);
    view.jumpTo(std::clamp(view.scrollPosition() + direction * step, 0.0, view.maxScrollExtent()));
}

} // namespace

bool handleHistoryKey(const QKeyEvent &event, TerminalArea &area, bool listOpen)
{
    HistoryView *view = area.history();
    if (event.type() != QEvent::KeyPress || !view)
        return false;
    // Keys on the numeric pad carry an extra modifier, which would make the exact comparisons
    // below fail.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool control = modifiers == Qt::ControlModifier;
    if (event.key() == Qt::Key_F &&
        (control || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        area.historyFind()->open();
        return true;
    }
    const bool shift = modifiers == Qt::ShiftModifier;
    const bool plain = modifiers == Qt::NoModifier;
    switch (event.key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Shift pages even over an open list; the bare key does so only without one. Other
        // combinations, such as Ctrl+PageUp, are left to the caller.
        if (!shift && !(plain && !listOpen))
            return false;
        scrollByPage(*view, event.key() == Qt::Key_PageUp ? -1 : 1);
        return true;
    case Qt::Key_Home:
        if (!control)
            return false;
        view->jumpTo(0);
        return true;
    case Qt::Key_End:
        if (!control)
            return false;
        view->jumpTo(view->maxScrollExtent());
        return true;
    default:
        return false;
    }
}

bool handleFindFieldKey(const QKeyEvent &event, TerminalArea &area)
{
    if (event.type() != QEvent::KeyPress)
        return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    switch (event.key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // No list competes for the keys here, hence false. Home and End without Control come back
        // untaken, so they still move the cursor in the field.
        return handleHistoryKey(event, area, false);
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Left to the field, they would go on to the window unhandled.
        return modifiers == Qt::ControlModifier;
    default:
        return false;
    }
}

} // namespace sorrel::ui
