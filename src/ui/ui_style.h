// Colours, fonts and sizes shared by the views of the screen. Every text of the screen
// is drawn in the bundled "NerdFont" family.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWheelEvent;

namespace sorrel::ui {

inline const QString kFontFamily = QStringLiteral("NerdFont");

// The theme's accent, also the colour of the highlighted selection.
inline QColor accent()
{
    return QColor(0x40, 0xC4, 0xFF);
}
// Material palette tones used by the block header and the input arrow.
inline QColor lightBlue()
{
    return QColor(0x03, 0xA9, 0xF4);
}
inline QColor cyan()
{
    return QColor(0x00, 0xBC, 0xD4);
}
inline QColor white(double opacity = 1.0)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// A command's exit status: success and failure.
inline QColor green()
{
    return QColor(0x66, 0xBB, 0x6A);
}

inline QColor red()
{
    return QColor(0xEF, 0x53, 0x50);
}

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
