/*
 * Lays out a row of widgets that collects a search query and reports what the user asks for; it
 * does no searching. A change of the text and a flip of either toggle raise the same signal
 * without arguments, so a listener reads the query back through the getters. Requests to step or
 * close come from the buttons, or from keys that an event filter catches in the field, and end in
 * the same signals either way. The outcome comes back through setCount(), as text that is already
 * formatted.
 */
#include "ui/history/find_bar.h"

#include "ui/glyphs.h"
#include "ui/theme.h"
#include "ui/ui_style.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace sorrel::ui {

namespace {

constexpr char16_t kChevronUp = u'\uF077';
constexpr char16_t kChevronDown = u'\uF078';

// A toggle drawn as its text, lit in the accent colour while on.
QToolButton *makeToggle(const QString &text, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // A click on a toggle leaves the keyboard focus where it was, so typing in the field can go
    // on.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(nerdFont(12, QFont::Medium));
    button->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; padding: 2px 5px; }"
                       "QToolButton:checked { color: %2; }")
            .arg(theme::mutedText().name(), theme::accent().name()));
    return button;
}

} // namespace

FindBar::FindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("findBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 12, 6);
    row->setSpacing(6);

    auto *icon = new QLabel(QString(QChar(glyphs::kSearch)), this);
    icon->setTextFormat(Qt::PlainText);
    icon->setFont(nerdFont(13));
    setTextColor(icon, theme::accent());
    row->addWidget(icon);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("findField"));
    m_field->setPlaceholderText(QStringLiteral("Find in the history..."));
    m_field->setFont(nerdFontDefaultSize());
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The field's own background is made transparent, so the page colour filled in paintEvent()
    // shows through it.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme::text());
    palette.setColor(QPalette::PlaceholderText, theme::mutedText());
    m_field->setPalette(palette);
    // The filter sees a key press before the field does, which lets Enter and Esc be taken from
    // it.
    m_field->installEventFilter(this);
    // The stretch of 1 gives the field the width the other widgets leave over.
    row->addWidget(m_field, 1);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("findCount"));
    // Without this the label would guess the format and could read a count containing markup as
    // rich text.
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(nerdFont(12));
    row->addWidget(m_count);

    m_case = makeToggle(QStringLiteral("Aa"), QStringLiteral("Match case"), this);
    m_regex = makeToggle(QStringLiteral(".*"), QStringLiteral("Regular expression"), this);
    row->addWidget(m_case);
    row->addWidget(m_regex);

    QToolButton *previous = makeGlyphButton(kChevronUp, 12, this);
    previous->setToolTip(QStringLiteral("Previous match (Shift+Enter)"));
    QToolButton *next = makeGlyphButton(kChevronDown, 12, this);
    next->setToolTip(QStringLiteral("Next match (Enter)"));
    QToolButton *close = makeGlyphButton(glyphs::kCross, 12, this);
    close->setToolTip(QStringLiteral("Close (Esc)"));
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(close);

    // textChanged also fires when code sets the text, not just on typing; its string argument is
    // dropped on the way to queryChanged.
    connect(m_field, &QLineEdit::textChanged, this, &FindBar::queryChanged);
    connect(m_case, &QToolButton::toggled, this, &FindBar::queryChanged);
    connect(m_regex, &QToolButton::toggled, this, &FindBar::queryChanged);
    connect(previous, &QToolButton::clicked, this, &FindBar::previousRequested);
    connect(next, &QToolButton::clicked, this, &FindBar::nextRequested);
    connect(close, &QToolButton::clicked, this, &FindBar::closeRequested);
    // Needs m_count to exist already; the bar starts with no count, in the muted colour.
    setCount({}, false);
}

QString FindBar::text() const
{
    return m_field->text();
}

bool FindBar::caseSensitive() const
{
    return m_case->isChecked();
}

bool FindBar::regularExpression() const
{
    return m_regex->isChecked();
}

void FindBar::setCount(const QString &count, bool failed)
{
    if (m_count->text() != count)
        m_count->setText(count);
    // Set even when the text is unchanged, as the same text can go from failed to not failed.
    setTextColor(m_count, failed ? theme::failure() : theme::mutedText());
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers & Qt::ShiftModifier)
            emit previousRequested();
        else
            emit nextRequested();
        // True ends the event here: neither the field nor its parents see the key.
        return true;
    case Qt::Key_Escape:
        emit closeRequested();
        return true;
    default:
        return false;
    }
}

void FindBar::paintEvent(QPaintEvent *)
{
    // A thin line between the bar and the history under it.
    QPainter painter(this);
    // The fill covers the whole bar, so it has to come before the line on the bottom pixel row.
    painter.fillRect(rect(), theme::page());
    painter.fillRect(QRect(0, height() - 1, width(), 1), theme::divider());
}

} // namespace sorrel::ui
