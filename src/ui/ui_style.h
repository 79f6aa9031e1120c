// Fonts and sizes shared by the views of the screen (their colours are in ui/theme.h).
// Every text of the screen is drawn in the bundled "NerdFont" family.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWheelEvent;

namespace sorrel::ui {

inline const QString kFontFamily = QStringLiteral("NerdFont");

// Text sizes of a command block at font scale 1.0, in logical pixels.
constexpr double kHeaderPixels = 14;
constexpr double kOutputPixels = 13;
constexpr double kTimePixels = 11;

// The family at a size in logical pixels; fractional sizes are kept (QFont's pixel size
// is whole, so they go through the point size at the device's logical dpi).
QFont nerdFont(double pixels, QFont::Weight weight = QFont::Normal, int logicalDpi = 96);
// The family at the application's default size.
QFont nerdFontDefaultSize();

// Sets the label's text colour.
void setTextColor(QWidget *widget, const QColor &color);

// A thin, dark scroll bar that suits the black page.
void styleScrollBar(QWidget *scrollBar);

// Vertical scroll of a wheel event in logical pixels, positive when scrolling down.
// Devices that report pixels (touchpads) are taken as they are; a wheel notch (120
// eighths of a degree) scrolls wheelScrollLines() "lines" of 100/3 px each, which makes
// the usual three lines per notch 100 px.
double wheelScrollPixels(const QWheelEvent *event);

} // namespace sorrel::ui
