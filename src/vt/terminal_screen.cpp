// TerminalScreen over libvterm: the screen layer keeps the cells, its callbacks
// (screen_callbacks.cpp) feed the damage record and the modes, and its output callback
// carries both the answers to queries and the encoded keys (key_encoding.cpp), told apart
// by where the sink points at the time. Here: setting it up, feeding and resizing it.

#include "vt/terminal_screen.h"

#include "vt/screen_private.h"

#include <algorithm>
#include <utility>

namespace sorrel {
namespace {

// libvterm 0.1 crashes writing a wide character on a one-column screen, so a screen is
// never narrower than one wide character.
constexpr int MinColumns = 2;

} // namespace

TerminalScreen::TerminalScreen(int rows, int columns) : d(std::make_unique<Private>())
{
    rows = std::max(rows, 1);
    columns = std::max(columns, MinColumns);
    d->vt = vterm_new(rows, columns);
    vterm_set_utf8(d->vt, 1);
    vterm_output_set_callback(d->vt, &Private::onOutput, d.get());
    d->state = vterm_obtain_state(d->vt);
    d->guard.setClusters(&d->clusters);
    d->screen = vterm_obtain_screen(d->vt);
    vterm_screen_enable_altscreen(d->screen, 1);
    vterm_screen_set_callbacks(d->screen, &Private::screenCallbacks, d.get());
    vterm_screen_set_unrecognised_fallbacks(d->screen, &Private::fallbacks, d.get());
    // Merged per row and flushed after each feed: one callback per touched row, not per cell.
    vterm_screen_set_damage_merge(d->screen, VTERM_DAMAGE_ROW);
    vterm_screen_reset(d->screen, 1);
    // libvterm's own sixteen colours are the old VGA ones, whose blue and red are barely
    // readable on the black page; these are as bright as today's terminals make them, and
    // each bright one differs from its normal one.
    static constexpr quint8 palette[16][3] = {
        {0x00, 0x00, 0x00}, {0xCD, 0x31, 0x31}, {0x0D, 0xBC, 0x79}, {0xE5, 0xE5, 0x10},
        {0x24, 0x72, 0xC8}, {0xBC, 0x3F, 0xBC}, {0x11, 0xA8, 0xCD}, {0xE5, 0xE5, 0xE5},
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
    QList<StreamGuard::Cut> cuts;
    d->guard.filter(bytes, mended, cuts);
    cuts.append({mended.size(), StreamGuard::Cut::Refit});
    const qsizetype trailing = d->clusters.trailingAt();
    const QList<ScreenClusters::Widen> widens = d->clusters.takeWidens();
    qsizetype nextWiden = 0;
    qsizetype from = 0;
    for (const StreamGuard::Cut &cut : cuts) {
        // The command that ends at the cut is the only one libvterm finishes in this part.
        d->oscBel = cut.kind == StreamGuard::Cut::OscBel;
        d->writeText(mended, from, cut.at, widens, nextWiden, trailing);
        if (cut.kind == StreamGuard::Cut::Refit && d->fitCursor())
            d->clusters.forget();
        from = cut.at;
    }
    vterm_screen_flush_damage(d->screen);
    if (d->clusters.wantsSweep())
        d->sweepClusters();
}

bool TerminalScreen::Private::fitCursor()
{
    VTermPos cursor = {};
    vterm_state_get_cursorpos(state, &cursor);
    int rowCount = 0;
    int columnCount = 0;
    vterm_get_size(vt, &rowCount, &columnCount);
    if (cursor.row >= 0 && cursor.row < rowCount && cursor.col >= 0 && cursor.col < columnCount)
        return false;
    const QByteArray home =
        "\x1b[" + QByteArray::number(std::clamp(cursor.row, 0, rowCount - 1) + 1) + ';' +
        QByteArray::number(std::clamp(cursor.col, 0, columnCount - 1) + 1) + 'H';
    vterm_input_write(vt, home.constData(), size_t(home.size()));
    return true;
}

void TerminalScreen::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, MinColumns);
    vterm_set_size(d->vt, rows, columns);
    d->clusters.forget(); // the last cluster may have moved: it is not written again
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

} // namespace sorrel
