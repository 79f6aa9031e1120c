// Small widgets shared by the screen's views: a one-line label cut with an ellipsis, a
// flat glyph button, and the mark a window drag leaves so that it does not end as a click.
#pragma once

#include <QLabel>
#include <QToolButton>

namespace sorrel::ui {

// A plain-text label kept to one line; text that does not fit ends in an ellipsis.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A borderless button showing one NerdFont glyph; it never takes the keyboard focus.
QToolButton *makeGlyphButton(char16_t glyph, double pixels, QWidget *parent);

// Set while the current mouse press has turned into a window drag.
void setWindowDragged(QWidget *window, bool dragged);
bool windowDragged(const QWidget *widget);

} // namespace sorrel::ui
