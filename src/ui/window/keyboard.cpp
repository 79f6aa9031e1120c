/*
 * Converts Qt key events to the workspace's KeyEvent and tracks which keys are down. The two
 * halves are independent: toKeyEvent() keeps no state, while HeldKeys builds its set from the
 * events given to update() and answers queries from it. That set is only as good as its input, so
 * update() needs presses and releases alike, and also uses the modifiers of ordinary keys to drop
 * entries whose release it missed.
 */
#include "ui/window/keyboard.h"

#include <algorithm>

namespace sorrel::ui {

namespace {

// Scan codes of the right-hand modifier keys: X11 keycodes, then Windows set-1 codes.
bool isRightHandKey(quint32 scanCode)
{
    // Codes of different platforms share one table, so a number may also belong to some unrelated
    // key elsewhere. That does no harm because toKeyEvent() uses the answer only for Shift and
    // Control.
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

bool isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<KeyEvent> toKeyEvent(const QKeyEvent &event)
{
    KeyEvent out;
    // A repeated release fits neither branch and yields nothing, so a key held down gives one
    // Down, then Repeats, and a single Up.
    if (event.type() == QEvent::KeyPress)
        out.type = event.isAutoRepeat() ? KeyEventType::Repeat : KeyEventType::Down;
    else if (event.type() == QEvent::KeyRelease && !event.isAutoRepeat())
        out.type = KeyEventType::Up;
    else
        return std::nullopt;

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
    case Qt::Key_Escape:
        out.key = LogicalKey::Escape;
        break;
    // E has a logical key of its own instead of Letter, but still fills in the letter as the
    // others do.
    case Qt::Key_E:
        out.key = LogicalKey::KeyE;
        out.letter = 'e';
        break;
    case Qt::Key_Left:
        out.key = LogicalKey::ArrowLeft;
        break;
    case Qt::Key_Right:
        out.key = LogicalKey::ArrowRight;
        break;
    case Qt::Key_Home:
        out.key = LogicalKey::Home;
        break;
    case Qt::Key_End:
        out.key = LogicalKey::End;
        break;
    case Qt::Key_Backspace:
        out.key = LogicalKey::Backspace;
        break;
    case Qt::Key_Shift:
        out.key = right ? LogicalKey::ShiftRight : LogicalKey::ShiftLeft;
        break;
    case Qt::Key_Control:
        out.key = right ? LogicalKey::ControlRight : LogicalKey::ControlLeft;
        break;
    default:
        // Relies on Qt's letter keys being consecutive: Key_C is Key_A + 2 and gives 'c'. The
        // letter is lower case whatever Shift says; that is in out.shift.
        if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z) {
            out.key = LogicalKey::Letter;
            out.letter = char('a' + (event.key() - Qt::Key_A));
        } else {
            out.key = LogicalKey::Other;
        }
        break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    out.shift = modifiers & Qt::ShiftModifier;
    out.control = modifiers & Qt::ControlModifier;
    out.alt = modifiers & Qt::AltModifier;
    return out;
}

quint32 HeldKeys::identityOf(const QKeyEvent &event)
{
    // Physical key when known; otherwise the Qt key, kept apart from scan codes.
    if (event.nativeScanCode() != 0)
        return event.nativeScanCode();
    // The top bit marks a Qt key: Key_Shift, 0x01000020, becomes 0x81000020. Without it, a Qt key
    // could equal another key's scan code and the two would share an entry.
    return 0x80000000u | quint32(event.key() & 0x7fffffff);
}

void HeldKeys::update(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease)
        return;
    // Comes before the auto-repeat check below, so even a repeated key corrects the modifiers.
    if (!isModifierKey(event.key())) {
        // Qt reports the modifiers of a modifier's own event as they are after it, which
        // some platforms get wrong; any other key's are the state at that moment.
        const Qt::KeyboardModifiers down = event.modifiers();
        // If Shift was let go unseen, the next E arrives without ShiftModifier and the Shift
        // entries go, left and right together since one flag covers both. Keys that are not listed
        // stay until their own release.
        std::erase_if(m_keys, [down](const Key &key) {
            switch (key.qtKey) {
            case Qt::Key_Shift:
                return !(down & Qt::ShiftModifier);
            case Qt::Key_Control:
                return !(down & Qt::ControlModifier);
            case Qt::Key_Alt:
                return !(down & Qt::AltModifier);
            case Qt::Key_Meta:
                return !(down & Qt::MetaModifier);
            default:
                return false;
            }
        });
    }
    // Repeats add nothing new, and an event without a usable key could not be matched to a later
    // release.
    if (event.isAutoRepeat() || event.key() == 0 || event.key() == Qt::Key_unknown)
        return;
    const quint32 id = identityOf(event);
    // Matched by identity because the Qt key may change while a key is down: on a US layout
    // Shift+2 is pressed as @ and, if Shift goes up first, released as 2.
    auto it = std::find_if(m_keys.begin(), m_keys.end(),
                           [id](const Key &key) { return key.identity == id; });
    // A second press of a held key adds no duplicate, so one release is enough to remove it. A
    // release whose press was never seen is ignored.
    if (event.type() == QEvent::KeyPress) {
        if (it == m_keys.end())
            m_keys.push_back({id, event.key()});
    } else if (it != m_keys.end()) {
        m_keys.erase(it);
    }
}

bool HeldKeys::isHeld(int qtKey) const
{
    return std::any_of(m_keys.begin(), m_keys.end(),
                       [qtKey](const Key &key) { return key.qtKey == qtKey; });
}

// Any third key fails at once: Shift, E and Control give false. Two Shift entries pass, and E
// alone passes if `modifiers` has Shift.
bool HeldKeys::onlyShiftAndE(Qt::KeyboardModifiers modifiers) const
{
    bool shift = modifiers & Qt::ShiftModifier;
    bool e = false;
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
