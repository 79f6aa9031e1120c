// What keys, text, pastes and wheel steps send to the program: libvterm's encoders, run
// with their output caught apart from the answers to queries.

#include "vt/screen_private.h"

#include <algorithm>

namespace sorrel {
namespace {

VTermModifier toVterm(KeyModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers.testFlag(KeyModifier::Shift))
        mod |= VTERM_MOD_SHIFT;
    if (modifiers.testFlag(KeyModifier::Alt))
        mod |= VTERM_MOD_ALT;
    if (modifiers.testFlag(KeyModifier::Control))
        mod |= VTERM_MOD_CTRL;
    return VTermModifier(mod);
}

VTermKey toVterm(TerminalKey key)
{
    switch (key) {
    case TerminalKey::Enter:
        return VTERM_KEY_ENTER;
    case TerminalKey::Tab:
        return VTERM_KEY_TAB;
    case TerminalKey::Backspace:
        return VTERM_KEY_BACKSPACE;
    case TerminalKey::Escape:
        return VTERM_KEY_ESCAPE;
    case TerminalKey::Up:
        return VTERM_KEY_UP;
    case TerminalKey::Down:
        return VTERM_KEY_DOWN;
    case TerminalKey::Left:
        return VTERM_KEY_LEFT;
    case TerminalKey::Right:
        return VTERM_KEY_RIGHT;
    case TerminalKey::Insert:
        return VTERM_KEY_INS;
    case TerminalKey::Delete:
        return VTERM_KEY_DEL;
    case TerminalKey::Home:
        return VTERM_KEY_HOME;
    case TerminalKey::End:
        return VTERM_KEY_END;
    case TerminalKey::PageUp:
        return VTERM_KEY_PAGEUP;
    case TerminalKey::PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        return VTermKey(VTERM_KEY_FUNCTION_0 + 1 + (int(key) - int(TerminalKey::F1)));
    }
}

// libvterm 0.1 writes the urxvt form (1015) with the bare button code, where urxvt and
// xterm add 32 as in the classic form: "CSI 32;x;y M" for a left press.
QByteArray mendMouseReports(const QByteArray &reports)
{
    QByteArray out;
    qsizetype at = 0;
    while (at < reports.size()) {
        const qsizetype end = reports.indexOf('M', at);
        const bool urxvt = reports.mid(at, 2) == "\x1b[" && at + 2 < reports.size() &&
                           reports.at(at + 2) >= '0' && reports.at(at + 2) <= '9' && end > at;
        if (!urxvt) {
            out += reports.mid(at);
            break;
        }
        const qsizetype semicolon = reports.indexOf(';', at);
        out += "\x1b[" + QByteArray::number(reports.mid(at + 2, semicolon - at - 2).toInt() + 32) +
               reports.mid(semicolon, end + 1 - semicolon);
        at = end + 1;
    }
    return out;
}

} // namespace

bool TerminalScreen::bracketedPasteRequested() const
{
    // libvterm keeps the mode to itself; its paste start says it all.
    return !d->capture([this] { vterm_keyboard_start_paste(d->vt); }).isEmpty();
}

QByteArray TerminalScreen::encodeKey(TerminalKey key, KeyModifiers modifiers) const
{
    return d->capture([&] { vterm_keyboard_key(d->vt, toVterm(key), toVterm(modifiers)); });
}

QByteArray TerminalScreen::encodeText(const QString &text, KeyModifiers modifiers) const
{
    const VTermModifier mod = toVterm(modifiers);
    return d->capture([&] {
        for (char32_t c : text.toUcs4()) {
            if (mod & VTERM_MOD_CTRL) {
                // Control with a letter means the same key whatever Shift does; and the
                // four control characters that libvterm would send as CSI u go as the
                // plain bytes that editors and pagers read (Tab, LF, CR, Esc).
                if (c >= 'A' && c <= 'Z')
                    c += 'a' - 'A';
                if (c == 'i' || c == 'j' || c == 'm' || c == '[') {
                    if (mod & VTERM_MOD_ALT)
                        vterm_keyboard_unichar(d->vt, 0x1B, VTERM_MOD_NONE);
                    vterm_keyboard_unichar(d->vt, c & 0x1F, VTERM_MOD_NONE);
                    continue;
                }
            }
            vterm_keyboard_unichar(d->vt, c, mod);
        }
    });
}

QByteArray TerminalScreen::encodePaste(const QString &text) const
{
    return d->capture([&] {
        vterm_keyboard_start_paste(d->vt);
        const QByteArray utf8 = text.toUtf8();
        Private::onOutput(utf8.constData(), size_t(utf8.size()), d.get());
        vterm_keyboard_end_paste(d->vt);
    });
}

QByteArray TerminalScreen::encodeWheel(int row, int column, bool up, KeyModifiers modifiers) const
{
    if (d->mouse == MouseMode::None)
        return {};
    row = std::clamp(row, 0, rows() - 1);
    column = std::clamp(column, 0, columns() - 1);
    const VTermModifier mod = toVterm(modifiers);
    // Only the wheel step is reported: a motion report from the move would be news to
    // the program about a pointer that did not move.
    d->capture([&] { vterm_mouse_move(d->vt, row, column, mod); });
    return mendMouseReports(d->capture([&] { vterm_mouse_button(d->vt, up ? 4 : 5, true, mod); }));
}

QByteArray TerminalScreen::encodeMouseButton(int row, int column, MouseButton button, bool pressed,
                                             KeyModifiers modifiers)
{
    if (d->mouse == MouseMode::None)
        return {};
    row = std::clamp(row, 0, rows() - 1);
    column = std::clamp(column, 0, columns() - 1);
    const VTermModifier mod = toVterm(modifiers);
    // The pointer's way there is news to a program that hears of moves (drags too).
    QByteArray bytes = d->capture([&] { vterm_mouse_move(d->vt, row, column, mod); });
    bytes += d->capture([&] { vterm_mouse_button(d->vt, int(button), pressed, mod); });
    return mendMouseReports(bytes);
}

QByteArray TerminalScreen::encodeMouseMove(int row, int column, KeyModifiers modifiers)
{
    if (d->mouse == MouseMode::None)
        return {};
    row = std::clamp(row, 0, rows() - 1);
    column = std::clamp(column, 0, columns() - 1);
    return mendMouseReports(
        d->capture([&] { vterm_mouse_move(d->vt, row, column, toVterm(modifiers)); }));
}

} // namespace sorrel
