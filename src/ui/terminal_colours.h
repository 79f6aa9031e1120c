// The colours of program output: a dark palette whose 16 base colours all differ, the
// xterm 6x6x6 cube and grey ramp, and truecolor; a default colour stays the theme's.
#pragma once

#include "vt/block_screen.h"

#include <QColor>

namespace sorrel::ui {

// Palette entry 0-255.
QColor paletteColour(int index);
// A cell's colour; `fallback` for the default.
QColor colourOf(const BlockColour &colour, const QColor &fallback);

} // namespace sorrel::ui
