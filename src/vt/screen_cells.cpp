// Reading the screen: each cell's text, width, colours and attributes as libvterm keeps
// them, and the visible text.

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

} // namespace sorrel
