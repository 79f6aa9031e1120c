// Keyboard helpers of the screen: Qt key events in the workspace's terms, and the set of
// keys held, which the Shift+E binding and the Control+wheel zoom look at.
#pragma once

#include "handles.h"

#include <QKeyEvent>
#include <optional>
#include <vector>

namespace sorrel::ui {

// The workspace's view of a key event; none for an auto-repeated release, which is half
// of a repeat and not a real release.
std::optional<KeyEvent> toKeyEvent(const QKeyEvent &event);

// Keys held down, by physical key where the platform reports one (left and right Shift
// and Control then count separately), otherwise by Qt key.
class HeldKeys
{
public:
    // Updates the set from a press or release; auto-repeats change nothing.
    void update(const QKeyEvent &event);
    void clear() { m_keys.clear(); }

    bool isHeld(int qtKey) const;
    bool controlHeld() const { return isHeld(Qt::Key_Control); }
    // Exactly E and one or both Shift keys, and nothing else.
    bool onlyShiftAndE() const;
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
