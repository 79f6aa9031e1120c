// Keyboard helpers of the screen: Qt key events in the workspace's terms, and the set of
// keys held, which the Shift+E binding and the Control+wheel zoom look at.
#pragma once

#include "core/input/key_event.h"

#include <QKeyEvent>
#include <optional>
#include <vector>

namespace sorrel::ui {

// The workspace's view of a key event; none for an auto-repeated release, which is half
// of a repeat and not a real release.
std::optional<KeyEvent> toKeyEvent(const QKeyEvent &event);

// Keys held down, by physical key where the platform reports one (left and right Shift
// and Control then count separately), otherwise by Qt key.
//
// A key whose release is never seen would stay held for good and block the Shift+E
// binding, which wants no other key. So the set is fed every key event of the
// application, whichever widget or popup it goes to, and it is emptied whenever the
// releases may go elsewhere: on a focus change and when the window loses focus.
class HeldKeys
{
public:
    // Updates the set from a press or release; auto-repeats change nothing. Any key event
    // that is not itself a modifier's also tells which modifiers are down: a modifier key
    // whose release went unseen (taken by a grab of the desktop) is let go then.
    void update(const QKeyEvent &event);
    void clear() { m_keys.clear(); }

    bool isHeld(int qtKey) const;
    bool controlHeld() const { return isHeld(Qt::Key_Control); }
    // Exactly E and one or both Shift keys, and nothing else. `modifiers` are those of a
    // key event that is not a modifier's: a Shift they report counts as held.
    bool onlyShiftAndE(Qt::KeyboardModifiers modifiers = {}) const;
    int count() const { return int(m_keys.size()); }

private:
    struct Key
    {
        quint32 identity;
        int qtKey;
    };
    static quint32 identityOf(const QKeyEvent &event);
    std::vector<Key> m_keys;
};

} // namespace sorrel::ui
