/*
 * Shows the terminals as a column of rows, wide with titles and statuses or narrow with icons
 * alone, and turns clicks and keys into calls on the shared SorrelTerminalState. The sidebar keeps
 * no terminal data of its own: _buildSidebar reads the state's instances, active index and
 * expanded flag and makes the row widgets match. A row knows its terminal only by the index last
 * passed to setContent, so _buildSidebar has to run after the list changes, or a click would act
 * on the wrong position. The click handlers leave the widgets alone; what they change shows once
 * _buildSidebar runs again.
 */
#include "ui/sidebar.h"

#include "core/workspace/terminal_state.h"
#include "ui/glyphs.h"
#include "ui/theme.h"
#include "ui/ui_style.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace sorrel::ui {

// Builds the widgets only; title and status stay empty until the first setContent, which also
// supplies the index that clicks use.
SidebarRow::SidebarRow(SorrelTerminalState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab (and F6), never taken by a click, which leaves the focus in the line.
    setFocusPolicy(Qt::TabFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(10);

    m_icon = new QLabel(QString(QChar(glyphs::kTerminal)), this);
    m_icon->setTextFormat(Qt::PlainText);
    m_icon->setFont(nerdFont(18));
    m_icon->setAlignment(Qt::AlignCenter);
    setTextColor(m_icon, theme::secondaryText());
    layout->addWidget(m_icon);

    // Title and status share one container, so setContent folds both away with a single
    // setVisible; the stretch of 1 gives them the width that the icon and button leave.
    m_text = new QWidget(this);
    auto *column = new QVBoxLayout(m_text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(m_text);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(nerdFontDefaultSize());
    setTextColor(m_title, theme::text());
    m_status = new ElidedLabel(QString(), m_text);
    m_status->setFont(nerdFont(12));
    setTextColor(m_status, theme::secondaryText());
    column->addWidget(m_title);
    column->addWidget(m_status);
    layout->addWidget(m_text, 1);

    m_close = makeGlyphButton(glyphs::kCross, 18, this);
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setFocusPolicy(Qt::TabFocus);
    // m_index is read at the moment of the click, not when connecting, so a row that was given
    // another position closes the terminal it shows now.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (!windowDragged(this))
            m_state._closeTerminal(m_index);
    });
    layout->addWidget(m_close);
}

// Binds the row to a position in the list and refreshes what differs, so repeated calls with the
// same values leave the labels alone. The index counts from 0 and the title from 1: index 0 reads
// "Terminal 1". Titles follow position, so when the middle one of three entries goes, the former
// "Terminal 3" reads "Terminal 2".
void SidebarRow::setContent(int index, const QString &status, bool active, bool expanded)
{
    m_index = index;
    const QString title = QStringLiteral("Terminal %1").arg(index + 1);
    if (m_title->text() != title)
        m_title->setText(title);
    if (m_status->text() != status)
        m_status->setText(status);
    if (m_active != active) {
        m_active = active;
        update();
    }
    m_text->setVisible(expanded);
    m_close->setVisible(expanded);
    // The cast holds because the constructor installs a QHBoxLayout. Folded, the side margins drop
    // to 0 so that the centred icon has the row's whole width.
    auto *layout = static_cast<QHBoxLayout *>(this->layout());
    layout->setContentsMargins(expanded ? 12 : 0, 8, expanded ? 8 : 0, 8);
}

QString SidebarRow::title() const
{
    return m_title->text();
}
QString SidebarRow::status() const
{
    return m_status->text();
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_active ? theme::activeRow() : theme::inactiveRow());
    painter.drawRoundedRect(rect(), 8, 8);
    // The ring is inset by 1 because a 1.5 wide pen reaches 0.75 beyond its path; without the
    // inset the widget's edge would clip it.
    if (hasFocus()) {
        painter.setPen(QPen(theme::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

void SidebarRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressGlobal = event->globalPosition();
    }
}

// Switches on release, and only if the left press began on this row and ends inside it, so sliding
// off cancels. The flag is cleared before those checks, so an abandoned press cannot count towards
// a later release.
void SidebarRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    // A drag moved the window instead; only a click switches.
    if (windowDragged(this) || !rect().contains(event->position().toPoint()))
        return;
    activate();
}

void SidebarRow::activate()
{
    m_state._switchToTerminal(m_index);
}

void SidebarRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate();
        return;
    // Up and Down walk the window's focus chain as Shift+Tab and Tab do, so they are not confined
    // to rows.
    case Qt::Key_Up:
    case Qt::Key_Down:
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SidebarRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SidebarRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

Sidebar::Sidebar(SorrelTerminalState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setFixedWidth(kExpandedWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 10); // the gap of 10 at the bottom
    layout->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    m_toggle = makeGlyphButton(glyphs::kChevronLeft, 16, this);
    m_toggle->setFixedSize(38, 34);
    m_toggle->setFocusPolicy(Qt::TabFocus);
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        if (!windowDragged(this))
            m_state.toggleSidebar();
    });
    m_title = new ElidedLabel(QStringLiteral("Terminals"), this);
    m_title->setFont(nerdFontDefaultSize());
    setTextColor(m_title, theme::secondaryText());
    m_addCircle = makeGlyphButton(glyphs::kPlusCircle, 18, this);
    m_addCircle->setToolTip(tr("New terminal"));
    header->addWidget(m_toggle);
    header->addWidget(m_title, 1);
    header->addWidget(m_addCircle);
    layout->addLayout(header);

    m_preview = new ElidedLabel(QStringLiteral(" Preview : 0.1"), this);
    m_preview->setFont(nerdFontDefaultSize());
    setTextColor(m_preview, theme::versionText());
    layout->addWidget(m_preview);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    styleScrollBar(m_scroll->verticalScrollBar());
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(list);
    m_rowsLayout->setContentsMargins(0, 8, 0, 0);
    m_rowsLayout->setSpacing(6);
    // The stretch stays the last item and keeps a short list at the top; _buildSidebar inserts
    // rows before it.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(list);
    list->setAutoFillBackground(false); // setWidget turns it on
    layout->addWidget(m_scroll, 1);

    m_addPlain = makeGlyphButton(glyphs::kPlus, 18, this);
    m_addPlain->setToolTip(tr("New terminal"));
    m_addPlain->setFixedSize(38, 34);
    layout->addWidget(m_addPlain, 0, Qt::AlignHCenter);

    // Both add buttons do the same; setForm shows one at a time, the circle when expanded and the
    // plain one when folded.
    for (QToolButton *add : {m_addCircle, m_addPlain}) {
        add->setAccessibleName(tr("New terminal"));
        add->setFocusPolicy(Qt::TabFocus);
        connect(add, &QToolButton::clicked, this, [this] {
            if (!windowDragged(this))
                m_state._createNewTerminal();
        });
    }

    m_animation.setDuration(kAnimationMs);
    // Each step sets a fixed width, so the layout around the sidebar gives or takes the space as
    // it moves.
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setFixedWidth(value.toInt()); });
    // Comes last because setForm touches the buttons, labels and animation set up above.
    setForm(true, false);
}

QToolButton *Sidebar::addButton() const
{
    return m_expanded ? m_addCircle : m_addPlain;
}

// Applies one of the two forms, either at once or with the width animated. The rows are not
// touched here; they learn the form through setContent.
void Sidebar::setForm(bool expanded, bool animate)
{
    m_expanded = expanded;
    // The contents switch at once; only the width moves.
    m_toggle->setText(QString(QChar(expanded ? glyphs::kChevronLeft : glyphs::kChevronRight)));
    m_toggle->setAccessibleName(expanded ? tr("Fold the sidebar") : tr("Unfold the sidebar"));
    m_title->setVisible(expanded);
    m_addCircle->setVisible(expanded);
    m_preview->setVisible(expanded);
    m_addPlain->setVisible(!expanded);
    const int target = expanded ? kExpandedWidth : kCollapsedWidth;
    // Stopped in both cases: a running animation would otherwise go on overwriting the fixed width
    // set below.
    m_animation.stop();
    if (!animate) {
        setFixedWidth(target);
        return;
    }
    // From the width shown now, so a toggle during an animation turns it around.
    m_animation.setStartValue(width());
    m_animation.setEndValue(target);
    m_animation.start();
}

// Brings form and rows in line with the state; calling it again without a change is harmless. The
// first call sets the form without animation, since m_built is still false, and later ones animate
// only when the expanded flag differs.
void Sidebar::_buildSidebar()
{
    if (!m_built || m_expanded != m_state._sidebarExpanded)
        setForm(m_state._sidebarExpanded, m_built);
    m_built = true;

    const auto &terminals = m_state._terminals;
    // Surplus rows go from the end whichever terminal closed, because the loop below rebinds every
    // remaining row to its position.
    while (m_rows.size() > terminals.size())
        delete m_rows.takeLast();
    while (m_rows.size() < terminals.size()) {
        auto *row = new SidebarRow(m_state, m_scroll->widget());
        // The row count is also the stretch's index: with two rows the stretch is item 2, so the
        // new row takes 2 and pushes it to 3.
        m_rowsLayout->insertWidget(int(m_rows.size()), row);
        m_rows.append(row);
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        const auto &instance = *terminals[i];
        // The first match wins: an exited shell reads "Exited" even if its pty is still set, and
        // "Connected" means a pty with no command running.
        const QString status = instance.shellExited        ? QStringLiteral("Exited")
                               : instance.commandRunning() ? QStringLiteral("Running")
                               : instance.pty              ? QStringLiteral("Connected")
                                                           : QStringLiteral("No PTY");
        m_rows[i]->setContent(i, status, i == m_state._activeIndex, m_expanded);
    }
}

// Paints the last pixel column, x = 199 at a width of 200; the layout's right margin of 8 keeps
// the child widgets off it.
void Sidebar::paintEvent(QPaintEvent *)
{
    // A hairline between the sidebar and the terminal area.
    QPainter painter(this);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), theme::sidebarEdge());
}

} // namespace sorrel::ui
