/*
 * Splits instance shortcuts into two steps: instanceKeyOf() classifies an event without touching
 * any state, and runInstanceKey() applies the result to the workspace. A caller can therefore
 * recognise a key first and decide separately whether to act on it.
 */
#include "ui/window/instance_keys.h"

#include "core/workspace/terminal_state.h"

namespace sorrel::ui {

InstanceKey instanceKeyOf(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress)
        return InstanceKey::None;
    // Only these four modifiers count, so a flag such as the keypad's does not spoil the exact
    // matches below.
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool control = modifiers == Qt::ControlModifier;
    const bool controlShift = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    switch (event.key()) {
    case Qt::Key_T:
        return controlShift ? InstanceKey::Open : InstanceKey::None;
    case Qt::Key_W:
        return controlShift ? InstanceKey::Close : InstanceKey::None;
    case Qt::Key_Tab:
        // Some platforms report Ctrl+Shift+Tab as Tab with Shift rather than as Backtab.
        return control        ? InstanceKey::Next
               : controlShift ? InstanceKey::Previous
                              : InstanceKey::None;
    case Qt::Key_Backtab:
        return controlShift ? InstanceKey::Previous : InstanceKey::None;
    case Qt::Key_PageDown:
        return control ? InstanceKey::Next : InstanceKey::None;
    case Qt::Key_PageUp:
        return control ? InstanceKey::Previous : InstanceKey::None;
    default:
        return InstanceKey::None;
    }
}

// True means the key is used up, even when there was nothing to switch to or close.
bool runInstanceKey(SorrelTerminalState &state, InstanceKey key)
{
    const qint64 count = state._terminals.size();
    switch (key) {
    case InstanceKey::None:
        return false;
    case InstanceKey::Open:
        state._createNewTerminal(true);
        return true;
    case InstanceKey::Next:
    case InstanceKey::Previous:
        // With one instance there is nowhere to go, and with none the modulo would divide by zero.
        if (count > 1) {
            // Going back is written as count - 1 forward so that the sum never turns negative:
            // with 3 instances at index 0, (0 + 2) % 3 gives 2, the last one.
            const qint64 step = key == InstanceKey::Next ? 1 : count - 1;
            state._switchToTerminal((state._activeIndex + step) % count);
        }
        return true;
    case InstanceKey::Close:
        if (count > 0)
            state._closeTerminal(state._activeIndex);
        return true;
    }
    return false;
}

} // namespace sorrel::ui
