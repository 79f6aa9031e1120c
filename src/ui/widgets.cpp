/*
 * Small shared widgets, and a flag that tells click handlers whether the window was dragged. The
 * flag is a property on the top-level window, so widgets can read it without knowing who sets it.
 */
#include "ui/widgets.h"

#include "ui/theme.h"
#include "ui/ui_style.h"

#include <QPainter>

namespace sorrel::ui {

namespace {
constexpr const char *kDraggedProperty = "sorrelWindowDragged";
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    // Together with the zero minimum width below, this lets a layout make the label narrower than
    // its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

// Shortens the text for each paint only; text() still returns it whole.
void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}

QToolButton *makeGlyphButton(char16_t glyph, double pixels, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(QString(QChar(glyph)));
    button->setFont(nerdFont(pixels));
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    setTextColor(button, theme::secondaryText());
    return button;
}

// Pass the top-level window: windowDragged reads the property from there, and a window where it
// was never set counts as not dragged.
void setWindowDragged(QWidget *window, bool dragged)
{
    if (window)
        window->setProperty(kDraggedProperty, dragged);
}

bool windowDragged(const QWidget *widget)
{
    return widget && widget->window()->property(kDraggedProperty).toBool();
}

} // namespace sorrel::ui
