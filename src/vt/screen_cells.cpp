// Reading the screen: each cell's text (the cluster behind a stand-in), width, colours and
// attributes as libvterm keeps them, and the visible text; and what the clusters need to
// know of the cells.

#include "vt/screen_private.h"

namespace sorrel {
namespace {

std::optional<ScreenRgb> toRgb(const VTermScreen *screen, VTermColor color, bool isDefault)
{
    if (isDefault)
        return std::nullopt;
    vterm_screen_convert_color_to_rgb(screen, &color);
    return ScreenRgb{color.rgb.red, color.rgb.green, color.rgb.blue};
}

// libvterm marks the right half of a wide character with this value.
constexpr uint32_t WideContinuation = 0xFFFFFFFF;

QString cellText(const VTermScreenCell &cell, const ScreenClusters &clusters)
{
    if (const QString *cluster = clusters.clusterOf(cell.chars[0]))
        return *cluster;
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
        out.text = cellText(cell, d->clusters);
        out.width = cell.width == 2 ? 2 : 1;
    }
    out.foreground = toRgb(d->screen, cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
    out.background = toRgb(d->screen, cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
    out.bold = cell.attrs.bold;
    out.dim = cell.attrs.font == 1; // faint rides on font 1 (see StreamGuard)
    out.strike = cell.attrs.strike;
    out.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
    out.italic = cell.attrs.italic;
    out.reverse = cell.attrs.reverse;
    return out;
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

qsizetype TerminalScreen::clusterStandIns() const
{
    return d->clusters.standInCount();
}

void TerminalScreen::Private::writeText(const QByteArray &bytes, qsizetype from, qsizetype to,
                                        const QList<ScreenClusters::Widen> &widens,
                                        qsizetype &nextWiden, qsizetype trailing)
{
    const char *data = bytes.constData();
    while (from < to) {
        const ScreenClusters::Widen *widen =
            nextWiden < widens.size() && widens[nextWiden].at < to ? &widens[nextWiden] : nullptr;
        const qsizetype at = widen ? widen->at : trailing >= from && trailing < to ? trailing : to;
        vterm_input_write(vt, data + from, size_t(at - from));
        if (at == to)
            return;
        const qsizetype end = widen ? widen->end : to;
        VTermPos before = {};
        vterm_state_get_cursorpos(state, &before);
        vterm_input_write(vt, data + at, size_t(end - at));
        if (widen) {
            ++nextWiden;
            VTermPos after = {};
            vterm_state_get_cursorpos(state, &after);
            // Room on the row: the cursor went on to the next cell, not to the next row.
            if (after.col == landingColumn(before, after, 1) + 1) {
                QByteArray wide = "\b";
                ScreenClusters::appendUtf8(wide, widen->wide);
                vterm_input_write(vt, wide.constData(), size_t(wide.size()));
                if (at == trailing)
                    clusters.widened();
            }
        }
        if (at == trailing)
            settleTrailing(before);
        from = end;
    }
}

int TerminalScreen::Private::landingColumn(VTermPos before, VTermPos after, int width) const
{
    int rowCount = 0;
    int columnCount = 0;
    vterm_get_size(vt, &rowCount, &columnCount);
    // Where the cursor was, unless it wrapped to the start of a row. At a row's end the
    // cursor stays where it was (the wrap waits for the next character).
    const bool inPlace = after.row == before.row && before.col + width <= columnCount &&
                         (after.col == before.col + width ||
                          (before.col + width == columnCount && after.col == before.col));
    return inPlace ? before.col : 0;
}

void TerminalScreen::Private::settleTrailing(VTermPos before)
{
    VTermPos after = {};
    vterm_state_get_cursorpos(state, &after);
    int rowCount = 0;
    int columnCount = 0;
    vterm_get_size(vt, &rowCount, &columnCount);
    const int column = landingColumn(before, after, clusters.trailingWidth());
    VTermScreenCell cell = {};
    if (after.row < 0 || after.row >= rowCount ||
        !vterm_screen_get_cell(screen, VTermPos{after.row, column}, &cell) ||
        cell.chars[0] != uint32_t(clusters.trailingGlyph())) {
        clusters.forget(); // not where it was thought to be: it is not written again
        return;
    }
    clusters.landed(column, column + 1 < columnCount);
}

void TerminalScreen::Private::sweepClusters()
{
    int rowCount = 0;
    int columnCount = 0;
    vterm_get_size(vt, &rowCount, &columnCount);
    for (int row = 0; row < rowCount; ++row) {
        for (int column = 0; column < columnCount; ++column) {
            VTermScreenCell cell = {};
            if (vterm_screen_get_cell(screen, VTermPos{row, column}, &cell))
                clusters.mark(cell.chars[0]);
        }
    }
    clusters.endSweep();
}

} // namespace sorrel
