// TerminalScreen over libvterm: the screen layer keeps the cells, its callbacks feed the
// damage record and the modes, and its output callback carries both the answers to
// queries and the encoded keys (told apart by where the sink points at the time).

#include "vt/terminal_screen.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <vterm.h>

namespace sorrel {
namespace {

// The stream is mended before libvterm 0.1 sees it, for gaps and faults of its own:
// - it knows DECSET 1047 and 1049 but not 47, the oldest switch to the alternate screen,
//   which some programs still send: 1047 is fed after it;
// - its string parser overruns a buffer on some device control strings, and it formats a
//   null string for status requests (DCS $ q) it does not know. It has no use for any
//   of those strings beyond status answers, so every DCS, SOS, PM and APC string is
//   cancelled as it opens and its body dropped, as xterm drops what it does not know;
//   status requests go unanswered;
// - it writes past its list of control sequence parameters when sub-parameters (:) run
//   long: parameters after the first dozen are dropped, as xterm ignores them; and it
//   overflows a parameter of many digits: each is capped at 65535, more than any
//   screen needs;
// - its UTF-8 decoders keep an unfinished sequence across controls, sequences and feeds,
//   and when a character then cuts it short they write one code point more than their
//   buffer holds; and they print C1 controls that come UTF-8 encoded (C2 80 to C2 9F) as
//   characters of width -1, which walk the cursor off the left edge, where inserting then
//   moves memory from outside the grid. So a multi-byte sequence is passed on only once
//   it is whole, a C1 control among them as U+00A0 (a blank), and one cut short as U+FFFD,
//   as the decoder shows it;
// - it restores a cursor saved before the screen shrank (DECRC) without fitting it to
//   the new size, and the next character is then written outside the grid. The guard
//   marks where in the stream a cursor may have been restored, so the screen can put it
//   back on the grid there;
// - a lone combining mark leaves it repeating a character of width 0, and a repeat
//   request (REP, CSI b) then loops for ever. Programs repeat plain ASCII characters
//   (ncurses sends the character itself first), so a repeat goes through only when the
//   last text the guard passed on was one; otherwise it is cancelled.
// Sequences may be split anywhere between feeds.
class StreamGuard
{
public:
    // refits: offsets in out after which the cursor may be off the grid.
    void filter(QByteArrayView bytes, QByteArray &out, QList<qsizetype> &refits)
    {
        out.reserve(out.size() + bytes.size());
        m_refits = &refits;
        for (const char c : bytes)
            step(c, out);
        m_refits = nullptr;
    }

private:
    static constexpr int MaxSeparators = 12;
    static constexpr int MaxParameter = 65535;

    enum class State
    {
        Ground,
        Escape,
        Csi,          // after ESC [
        Osc,          // an operating system command's body: no text
        String,       // a dropped string's body
        StringEscape, // an ESC inside it: ST, or the start of the next sequence
    };

    void step(char c, QByteArray &out)
    {
        if (m_state == State::String || m_state == State::StringEscape) {
            if (c == 0x18 || c == 0x1a) { // CAN and SUB end any string
                m_state = State::Ground;
            } else if (m_state == State::StringEscape && c != '\\') {
                out.append('\x1b'); // a new sequence ends the string as well
                m_state = State::Escape;
                forward(c, out); // NUL, DEL and controls leave libvterm in the escape
            } else {
                m_state = c == '\x1b' ? State::StringEscape : State::String;
                if (c == '\\')
                    m_state = State::Ground; // ST
            }
            return;
        }
        if (m_missing > 0) {
            if (uchar(c) >= 0x80 && uchar(c) <= 0xBF) {
                m_sequence[m_length++] = c;
                if (--m_missing == 0) {
                    if (uchar(m_sequence[0]) == 0xC2 && uchar(c) <= 0x9F)
                        m_sequence[1] = char(0xA0);
                    for (int i = 0; i < m_length; ++i)
                        forward(m_sequence[i], out);
                    m_length = 0;
                }
                return;
            }
            m_missing = 0;
            m_length = 0;
            for (const char b : {'\xEF', '\xBF', '\xBD'})
                forward(b, out);
        }
        if (const int missing = continuationsAfter(uchar(c)); missing > 0) {
            m_sequence[0] = c;
            m_length = 1;
            m_missing = missing;
            return;
        }
        forward(c, out);
    }

    // How many continuation bytes libvterm's decoder waits for after this byte.
    static int continuationsAfter(uchar u)
    {
        if (u < 0xC0 || u >= 0xFE)
            return 0;
        return u < 0xE0 ? 1 : u < 0xF0 ? 2 : u < 0xF8 ? 3 : u < 0xFC ? 4 : 5;
    }

    // One byte of the mended stream.
    void forward(char c, QByteArray &out)
    {
        if (c == '\0' || c == '\x7f') { // libvterm passes over them in any sequence
            out.append(c);
            return;
        }
        if (c == '\x1b') {
            m_state = State::Escape;
            out.append(c);
            return;
        }
        if (c == 0x18 || c == 0x1a) {
            m_state = State::Ground;
            out.append(c);
            return;
        }
        switch (m_state) {
        case State::Escape:
            escape(c, out);
            return;
        case State::Csi:
            csi(c, out);
            return;
        case State::Osc:
            if (c == '\a')
                m_state = State::Ground;
            if (uchar(c) >= 0x80)
                m_repeatable = false; // in case libvterm took it as text after all
            out.append(c);
            return;
        default:
            if (uchar(c) >= 0x20 && uchar(c) < 0x7F)
                m_repeatable = true;
            else if (uchar(c) >= 0x80)
                m_repeatable = false;
            out.append(c);
            return;
        }
    }

    // The byte after an ESC (the ESC is written).
    void escape(char c, QByteArray &out)
    {
        out.append(c);
        if (uchar(c) >= 0x80)
            m_repeatable = false;
        // Controls act inside the sequence, intermediates (space to /) add to it, and
        // libvterm passes over bytes above ASCII there: the sequence goes on, and a [
        // after any of them still opens a control sequence for libvterm.
        if (uchar(c) <= 0x2F || uchar(c) >= 0x80)
            return;
        if (c == ']') {
            m_state = State::Osc;
        } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
            out.append('\x18'); // libvterm drops the string it was about to read
            m_state = State::String;
        } else if (c == '[') {
            m_state = State::Csi;
            m_csi = CsiPart::Leader;
            m_private = false;
            m_separators = 0;
            m_parameter = 0;
            m_digits = false;
            m_has47 = false;
        } else {
            m_state = c == '\x1b' ? State::Escape : State::Ground;
            if (c == '8') // DECRC (or an alignment test after #: no harm)
                m_refits->append(out.size());
        }
    }

    // libvterm reads a control sequence as leader bytes (< to ?), then parameters (digits,
    // : and ;), then intermediates (space to /) and a final byte (@ to ~); any other byte
    // ends it unfinished, and is swallowed. The guard follows the same steps, so that it
    // never takes for a sequence what libvterm already left, or the other way round.
    void csi(char c, QByteArray &out)
    {
        const auto u = uchar(c);
        if (u < 0x20) {
            out.append(c); // controls act inside a sequence without ending it
            return;
        }
        if (m_csi == CsiPart::Leader) {
            if (u >= 0x3C && u <= 0x3F) {
                m_private = m_private || c == '?';
                out.append(c);
                return;
            }
            m_csi = CsiPart::Parameters;
        }
        if (m_csi == CsiPart::Parameters) {
            if (c >= '0' && c <= '9') {
                // Held back as a number, capped; a dropped parameter's digits go nowhere.
                if (m_separators <= MaxSeparators) {
                    m_parameter = std::min(m_parameter * 10 + (c - '0'), MaxParameter);
                    m_digits = true;
                }
                return;
            }
            endParameter(out);
            if (c == ';' || c == ':') {
                if (++m_separators <= MaxSeparators)
                    out.append(c);
                return;
            }
            m_csi = CsiPart::Intermediates;
        }
        if (u >= 0x20 && u <= 0x2F) {
            out.append(c);
            return;
        }
        m_state = State::Ground;
        if (u >= 0x40 && u <= 0x7E) { // the final byte
            out.append(c == 'b' && !m_repeatable ? '\x18' : c);
            if (m_private && m_has47 && (c == 'h' || c == 'l'))
                out.append(c == 'h' ? "\x1b[?1047h" : "\x1b[?1047l");
            return;
        }
        out.append(c); // ends the sequence unfinished for libvterm too
    }

    // The parameter being read ends: its digits go on, capped.
    void endParameter(QByteArray &out)
    {
        if (m_digits)
            out.append(QByteArray::number(m_parameter));
        m_has47 = m_has47 || (m_digits && m_parameter == 47);
        m_digits = false;
        m_parameter = 0;
    }

    enum class CsiPart
    {
        Leader,
        Parameters,
        Intermediates,
    };

    State m_state = State::Ground;
    CsiPart m_csi = CsiPart::Leader;
    bool m_private = false;
    int m_separators = 0;
    int m_parameter = 0;
    bool m_digits = false; // the parameter's digits, held back as m_parameter
    bool m_has47 = false;
    bool m_repeatable = true; // libvterm's last character is surely one of ASCII
    QList<qsizetype> *m_refits = nullptr;
    char m_sequence[6] = {}; // an unfinished UTF-8 sequence, held back
    int m_length = 0;
    int m_missing = 0; // its continuation bytes still to come
};

} // namespace

struct TerminalScreen::Private
{
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
    QByteArray output;          // answers waiting for takeOutput()
    QByteArray *sink = &output; // where libvterm's output goes right now
    std::vector<bool> damaged;  // one flag per row
    StreamGuard guard;
    bool altScreen = false;
    bool cursorVisible = true;
    MouseMode mouse = MouseMode::None;

    void damageRows(int from, int to) // [from, to)
    {
        from = std::max(from, 0);
        to = std::min(to, int(damaged.size()));
        for (int row = from; row < to; ++row)
            damaged[size_t(row)] = true;
    }

    void damageAll() { std::fill(damaged.begin(), damaged.end(), true); }

    // libvterm 0.1 restores a cursor saved before a resize without fitting it to the new
    // size; it is put back on the grid.
    void fitCursor()
    {
        VTermPos cursor = {};
        vterm_state_get_cursorpos(state, &cursor);
        int rowCount = 0;
        int columnCount = 0;
        vterm_get_size(vt, &rowCount, &columnCount);
        if (cursor.row >= 0 && cursor.row < rowCount && cursor.col >= 0 && cursor.col < columnCount)
            return;
        const QByteArray home =
            "\x1b[" + QByteArray::number(std::clamp(cursor.row, 0, rowCount - 1) + 1) + ';' +
            QByteArray::number(std::clamp(cursor.col, 0, columnCount - 1) + 1) + 'H';
        vterm_input_write(vt, home.constData(), size_t(home.size()));
    }

    // Runs one of libvterm's encoders and returns what it wrote, leaving the answers alone.
    template <typename Encode> QByteArray capture(Encode encode)
    {
        QByteArray bytes;
        sink = &bytes;
        encode();
        sink = &output;
        return bytes;
    }

    static int onDamage(VTermRect rect, void *user)
    {
        static_cast<Private *>(user)->damageRows(rect.start_row, rect.end_row);
        return 1;
    }

    static int onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void *user)
    {
        auto *p = static_cast<Private *>(user);
        // The cursor is painted over a cell, so both rows it touched need a repaint.
        p->damageRows(oldPos.row, oldPos.row + 1);
        p->damageRows(pos.row, pos.row + 1);
        p->cursorVisible = visible != 0;
        return 1;
    }

    static int onTermProp(VTermProp prop, VTermValue *value, void *user)
    {
        auto *p = static_cast<Private *>(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN:
            p->altScreen = value->boolean != 0;
            p->damageAll();
            break;
        case VTERM_PROP_CURSORVISIBLE:
            p->cursorVisible = value->boolean != 0;
            p->damageAll(); // cheap enough, and the old cursor cell must lose its mark
            break;
        case VTERM_PROP_MOUSE:
            switch (value->number) {
            case VTERM_PROP_MOUSE_CLICK:
                p->mouse = MouseMode::Click;
                break;
            case VTERM_PROP_MOUSE_DRAG:
                p->mouse = MouseMode::Drag;
                break;
            case VTERM_PROP_MOUSE_MOVE:
                p->mouse = MouseMode::Move;
                break;
            default:
                p->mouse = MouseMode::None;
                break;
            }
            break;
        default:
            break;
        }
        return 1;
    }

    static void onOutput(const char *bytes, size_t length, void *user)
    {
        static_cast<Private *>(user)->sink->append(bytes, qsizetype(length));
    }
};

namespace {

const VTermScreenCallbacks screenCallbacks = {
    &TerminalScreen::Private::onDamage,
    nullptr, // moverect: scrolled regions come back as damage
    &TerminalScreen::Private::onMoveCursor,
    &TerminalScreen::Private::onTermProp,
    nullptr, // bell
    nullptr, // resize
    nullptr, // sb_pushline: no scrollback is kept here
    nullptr, // sb_popline
};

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

std::optional<ScreenRgb> toRgb(const VTermScreen *screen, VTermColor color, bool isDefault)
{
    if (isDefault)
        return std::nullopt;
    vterm_screen_convert_color_to_rgb(screen, &color);
    return ScreenRgb{color.rgb.red, color.rgb.green, color.rgb.blue};
}

// libvterm 0.1 crashes writing a wide character on a one-column screen, so a screen is
// never narrower than one wide character.
constexpr int MinColumns = 2;

// libvterm marks the right half of a wide character with this value.
constexpr uint32_t WideContinuation = 0xFFFFFFFF;

QString cellText(const VTermScreenCell &cell)
{
    // Most cells hold one character of the basic plane.
    if (cell.chars[1] == 0 && cell.chars[0] < 0xD800)
        return cell.chars[0] == 0 ? QString() : QString(QChar(char16_t(cell.chars[0])));
    QString text;
    for (uint32_t c : cell.chars) {
        if (c == 0)
            break;
        // Only scalar values become text; anything else the parser let through is dropped.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        const char32_t code = c;
        text += QString::fromUcs4(&code, 1);
    }
    return text;
}

} // namespace

TerminalScreen::TerminalScreen(int rows, int columns) : d(std::make_unique<Private>())
{
    rows = std::max(rows, 1);
    columns = std::max(columns, MinColumns);
    d->vt = vterm_new(rows, columns);
    vterm_set_utf8(d->vt, 1);
    vterm_output_set_callback(d->vt, &Private::onOutput, d.get());
    d->state = vterm_obtain_state(d->vt);
    d->screen = vterm_obtain_screen(d->vt);
    vterm_screen_enable_altscreen(d->screen, 1);
    vterm_screen_set_callbacks(d->screen, &screenCallbacks, d.get());
    // Merged per row and flushed after each feed: one callback per touched row, not per cell.
    vterm_screen_set_damage_merge(d->screen, VTERM_DAMAGE_ROW);
    vterm_screen_reset(d->screen, 1);
    // libvterm's own sixteen colours are the old VGA ones, whose blue and red are barely
    // readable on the black page; these are as bright as today's terminals make them.
    static constexpr quint8 palette[16][3] = {
        {0x00, 0x00, 0x00}, {0xCD, 0x31, 0x31}, {0x0D, 0xBC, 0x79}, {0xE5, 0xE5, 0x10},
        {0x3B, 0x8E, 0xEA}, {0xBC, 0x3F, 0xBC}, {0x11, 0xA8, 0xCD}, {0xE5, 0xE5, 0xE5},
        {0x66, 0x66, 0x66}, {0xF1, 0x4C, 0x4C}, {0x23, 0xD1, 0x8B}, {0xF5, 0xF5, 0x43},
        {0x3B, 0x8E, 0xEA}, {0xD6, 0x70, 0xD6}, {0x29, 0xB8, 0xDB}, {0xFF, 0xFF, 0xFF},
    };
    for (int index = 0; index < 16; ++index) {
        VTermColor color;
        vterm_color_rgb(&color, palette[index][0], palette[index][1], palette[index][2]);
        vterm_state_set_palette_color(d->state, index, &color);
    }
    // libvterm 0.1 loops for ever on a repeat request (CSI b) before any character was
    // printed: one is printed and erased at once, so there always is one.
    static constexpr char prime[] = " \r\x1b[K";
    vterm_input_write(d->vt, prime, sizeof prime - 1);
    vterm_screen_flush_damage(d->screen);
    d->damaged.assign(size_t(rows), true);
}

TerminalScreen::~TerminalScreen()
{
    vterm_free(d->vt);
}

void TerminalScreen::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    QByteArray mended;
    QList<qsizetype> refits;
    d->guard.filter(bytes, mended, refits);
    refits.append(mended.size());
    qsizetype from = 0;
    for (const qsizetype to : refits) {
        vterm_input_write(d->vt, mended.constData() + from, size_t(to - from));
        d->fitCursor();
        from = to;
    }
    vterm_screen_flush_damage(d->screen);
}

void TerminalScreen::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, MinColumns);
    vterm_set_size(d->vt, rows, columns);
    // Scroll margins go back to the whole screen, as xterm does on a resize. libvterm keeps
    // them, and a top margin below the new bottom makes its next scroll move a negative
    // number of bytes. Resetting them homes the cursor, so it is put back.
    VTermPos cursor = {};
    vterm_state_get_cursorpos(d->state, &cursor);
    const QByteArray reset = "\x1b[r\x1b[" + QByteArray::number(cursor.row + 1) + ';' +
                             QByteArray::number(cursor.col + 1) + 'H';
    vterm_input_write(d->vt, reset.constData(), size_t(reset.size()));
    vterm_screen_flush_damage(d->screen);
    d->damaged.assign(size_t(rows), true);
}

int TerminalScreen::rows() const
{
    int rows = 0;
    int columns = 0;
    vterm_get_size(d->vt, &rows, &columns);
    return rows;
}

int TerminalScreen::columns() const
{
    int rows = 0;
    int columns = 0;
    vterm_get_size(d->vt, &rows, &columns);
    return columns;
}

ScreenCell TerminalScreen::cell(int row, int column) const
{
    ScreenCell out;
    int rowCount = 0;
    int columnCount = 0;
    vterm_get_size(d->vt, &rowCount, &columnCount);
    if (row < 0 || column < 0 || row >= rowCount || column >= columnCount)
        return out;
    VTermScreenCell cell = {};
    if (!vterm_screen_get_cell(d->screen, VTermPos{row, column}, &cell))
        return out;
    if (cell.chars[0] == WideContinuation) {
        out.width = 0;
    } else {
        out.text = cellText(cell);
        out.width = cell.width == 2 ? 2 : 1;
    }
    out.foreground = toRgb(d->screen, cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    out.background = toRgb(d->screen, cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    out.bold = cell.attrs.bold;
    out.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
    out.italic = cell.attrs.italic;
    out.reverse = cell.attrs.reverse;
    return out;
}

int TerminalScreen::cursorRow() const
{
    VTermPos pos = {};
    vterm_state_get_cursorpos(d->state, &pos);
    return pos.row;
}

int TerminalScreen::cursorColumn() const
{
    VTermPos pos = {};
    vterm_state_get_cursorpos(d->state, &pos);
    return pos.col;
}

bool TerminalScreen::cursorVisible() const
{
    return d->cursorVisible;
}

bool TerminalScreen::altScreenActive() const
{
    return d->altScreen;
}

MouseMode TerminalScreen::mouseMode() const
{
    return d->mouse;
}

bool TerminalScreen::bracketedPasteRequested() const
{
    // libvterm keeps the mode to itself; its paste start says it all.
    return !d->capture([this] { vterm_keyboard_start_paste(d->vt); }).isEmpty();
}

QList<int> TerminalScreen::takeDamagedRows()
{
    QList<int> rows;
    for (size_t row = 0; row < d->damaged.size(); ++row) {
        if (d->damaged[row])
            rows.append(int(row));
    }
    std::fill(d->damaged.begin(), d->damaged.end(), false);
    return rows;
}

QByteArray TerminalScreen::takeOutput()
{
    return std::exchange(d->output, {});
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
    return d->capture([&] { vterm_mouse_button(d->vt, up ? 4 : 5, true, mod); });
}

QString TerminalScreen::screenText() const
{
    QStringList lines;
    const int rowCount = rows();
    const int columnCount = columns();
    for (int row = 0; row < rowCount; ++row) {
        QString line;
        for (int column = 0; column < columnCount; ++column) {
            const ScreenCell c = cell(row, column);
            if (c.width == 0)
                continue;
            line += c.text.isEmpty() ? QStringLiteral(" ") : c.text;
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        lines.append(line);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

} // namespace sorrel
