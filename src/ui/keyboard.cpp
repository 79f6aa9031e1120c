/*
 * Turns Qt key events into the workspace's and keeps the set of keys held down. The two are
 * independent: toKeyEvent keeps no state, while HeldKeys has to see both presses and releases to
 * stay right.
 */
#include "keyboard.h"

#include <algorithm>

namespace sorrel::ui {

namespace {

// Scan codes of the right-hand modifier keys: X11 keycodes, then Windows set-1 codes.
bool isRightHandKey(quint32 scanCode)
{
    switch (scanCode) {
    case 62:   // X11 Shift_R
    case 105:  // X11 Control_R
    case 0x36: // Windows right Shift
        return true;
    default:
        // Windows reports the right Control as an extended 0x1D.
        return scanCode == 0xE01D || scanCode == 0x11D;
    }
}

} // namespace

std::optional<KeyEvent> toKeyEvent(const QKeyEvent &event)
{
    KeyEvent out;
    if (event.type() == QEvent::KeyPress)
        out.type = event.isAutoRepeat() ? KeyEventType::Repeat : KeyEventType::Down;
    else if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat())
        out.type = KeyEventType::Up;
    else
        return std::nullopt;

    // Only Shift and Control use this, as Qt gives both sides of the keyboard one key code.
    const bool right = isRightHandKey(event.nativeScanCode());
    switch (event.key()) {
    case Qt::Key_Up:
        out.key = LogicalKey::ArrowUp;
        break;
    case Qt::Key_Down:
        out.key = LogicalKey::ArrowDown;
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift+Tab acts as Tab
        out.key = LogicalKey::Tab;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        out.key = LogicalKey::Enter;
        break;
    case Qt::Key_E:
        out.key = LogicalKey::KeyE;
        break;
    case Qt::Key_Shift:
        out.key = right ? LogicalKey::ShiftRight : LogicalKey::ShiftLeft;
        break;
    case Qt::Key_Control:
        out.key = right ? LogicalKey::ControlRight : LogicalKey::ControlLeft;
        break;
    default:
        out.key = LogicalKey::Other;
        break;
    }
    return out;
}

quint32 HeldKeys::identityOf(const QKeyEvent &event)
{
    // Physical key when known; otherwise the Qt key, kept apart from scan codes.
    if (event.nativeScanCode() != 0)
        return event.nativeScanCode();
    // The top bit marks the fallback: E without a scan code becomes 0x80000045.
    return 0x80000000u | quint32(event.key() & 0x7fffffff);
}

// Press and release are matched by identity because one physical key can report two Qt keys: with
// Shift let go in between, a key pressed as ! is released as 1. Matching on the Qt key would leave
// it in the set.
void HeldKeys::update(const QKeyEvent &event)
{
    if (event.isAutoRepeat() || event.key() == 0 || event.key() == Qt::Key_unknown)
        return;
    const quint32 id = identityOf(event);
    auto it = std::find_if(m_keys.begin(), m_keys.end(),
                           [id](const Key &key) { return key.identity == id; });
    if (event.type() == QEvent::KeyPress) {
        // A second press without a release adds no duplicate, so one release is enough to clear
        // the key.
        if (it == m_keys.end())
            m_keys.push_back({id, event.key()});
    } else if (event.type() == QEvent::KeyRelease && it != m_keys.end()) {
        m_keys.erase(it);
    }
}

bool HeldKeys::isHeld(int qtKey) const
{
    return std::any_of(m_keys.begin(), m_keys.end(),
                       [qtKey](const Key &key) { return key.qtKey == qtKey; });
}

// An empty set gives false, since both flags must have been seen.
bool HeldKeys::onlyShiftAndE() const
{
    bool shift = false, e = false;
    for (const Key &key : m_keys) {
        if (key.qtKey == Qt::Key_Shift)
            shift = true;
        else if (key.qtKey == Qt::Key_E)
            e = true;
        else
            return false;
    }
    return shift && e;
}

} // namespace sorrel::ui
