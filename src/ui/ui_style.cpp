/*
 * Helpers that give the views their font, text colour, scroll bar look and wheel distance. Each
 * works on its arguments, the theme's colours and the application's settings, and keeps no state
 * of its own.
 */
#include "ui/ui_style.h"

#include "ui/theme.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>

namespace sorrel::ui {

QFont nerdFont(double pixels, QFont::Weight weight, int logicalDpi)
{
    QFont font(kFontFamily);
    // The tolerance catches whole sizes that scaling left a hair off. Others become points: 14.3
    // pixels at 96 dpi are 14.3 * 72 / 96 = 10.725 points. A dpi of zero or less counts as 96.
    if (std::abs(pixels - std::round(pixels)) < 1e-9)
        font.setPixelSize(int(std::round(pixels)));
    else
        font.setPointSizeF(pixels * 72.0 / (logicalDpi > 0 ? logicalDpi : 96));
    font.setWeight(weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont nerdFontDefaultSize()
{
    QFont font = QApplication::font();
    font.setFamily(kFontFamily);
    return font;
}

// Sets three roles because labels draw with WindowText and buttons with ButtonText. The colour
// holds for the disabled state too.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

namespace {

QString cssColor(const QColor &color)
{
    // The alpha is written as 0 to 255, which Qt style sheets accept, not as the fraction used in
    // web CSS.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

void styleScrollBar(QWidget *scrollBar)
{
    scrollBar->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
            " min-height: 24px; margin: 0 1px; }"
            "QScrollBar::handle:vertical:hover { background: %2; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(cssColor(theme::scrollHandle()), cssColor(theme::scrollHandleHover())));
}

double wheelScrollPixels(const QWheelEvent *event)
{
    if (!event->pixelDelta().isNull())
        return -double(event->pixelDelta().y());
    // Qt reports turning the wheel away from the user as positive, so the sign is flipped. Half a
    // notch towards the user, -60, gives 0.5 * 3 * 33.3 = 50 pixels down at three lines per notch.
    const double notches = event->angleDelta().y() / 120.0;
    return -notches * QApplication::wheelScrollLines() * (100.0 / 3.0);
}

} // namespace sorrel::ui
