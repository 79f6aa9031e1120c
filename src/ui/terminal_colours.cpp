/*
 * Turns the colours a program asked for into QColor values. colourOf sorts by the kind of colour
 * and sends palette entries on to paletteColour; an unset colour becomes the caller's fallback.
 */
#include "ui/terminal_colours.h"

#include <array>

namespace sorrel::ui {

QColor paletteColour(int index)
{
    // Bright colours are lighter than their base ones, so blue and bright blue differ.
    static constexpr std::array<QRgb, 16> base = {
        0x000000, 0xCD3131, 0x0DBC79, 0xE5E510, 0x2472C8, 0xBC3FBC, 0x11A8CD, 0xE5E5E5,
        0x666666, 0xF14C4C, 0x23D18B, 0xF5F543, 0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF,
    };
    // Out-of-range numbers take the nearest end, which keeps the table lookup within bounds.
    index = std::clamp(index, 0, 255);
    if (index < 16)
        return QColor(base[size_t(index)]);
    if (index < 232) {
        // The offset is a three-digit number in base 6, one digit per channel. Index 208 gives
        // 192, with digits 5, 2 and 0, so the colour is 255, 135, 0.
        const int i = index - 16;
        const auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
        return QColor(level(i / 36), level(i / 6 % 6), level(i % 6));
    }
    // Runs from 8 at index 232 to 238 at 255.
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

QColor colourOf(const BlockColour &colour, const QColor &fallback)
{
    switch (colour.kind) {
    case BlockColour::Palette:
        return paletteColour(colour.index);
    case BlockColour::Rgb:
        return QColor(colour.red, colour.green, colour.blue);
    default:
        return fallback;
    }
}

} // namespace sorrel::ui
