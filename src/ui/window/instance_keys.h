// The keys that open, switch and close instances from the main screen: Ctrl+Shift+T,
// Ctrl+Tab / Ctrl+PageDown and Ctrl+Shift+Tab / Ctrl+PageUp (wrapping), Ctrl+Shift+W.
// A full-screen program never sees them taken: its screen gets every key.
#pragma once

#include <QKeyEvent>

namespace sorrel {
class SorrelTerminalState;
}

namespace sorrel::ui {

enum class InstanceKey
{
    None,
    Open,
    Next,
    Previous,
    Close,
};

InstanceKey instanceKeyOf(const QKeyEvent &event);
// Carries the key out on the workspace; false for InstanceKey::None.
bool runInstanceKey(SorrelTerminalState &state, InstanceKey key);

} // namespace sorrel::ui
