/*
 * Paints a full-screen program's grid of character cells and sends keys, mouse and size back to
 * the program. The screen belongs to the active instance; m_painted remembers which one was last
 * drawn, so that a switch drops the selection and repaints the whole view. Font, cell size and
 * margins turn pixels into cells, so applyFont has to run before reportSize, cellAt or a paint.
 * Output arrives through onDrawn, which repaints only the damaged band. A mouse press settles
 * whether the program or the selection gets the mouse.
 */
#include "ui/screen_view.h"

#include "core/workspace/terminal_state.h"
#include "ui/clipboard.h"
#include "ui/theme.h"
#include "ui/ui_style.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace sorrel::ui {

namespace {

const QColor kForeground = theme::screenText();
// Room between the area's edges and the grid, so the first column does not touch the
// sidebar's edge.
constexpr qreal kMarginX = 8;
constexpr qreal kMarginY = 4;
const QColor kBackground = theme::page();

QColor toColor(const std::optional<ScreenRgb> &rgb, const QColor &fallback)
{
    return rgb ? QColor(rgb->red, rgb->green, rgb->blue) : fallback;
}

// How a run of cells is drawn; cells that share one are drawn with one call.
struct CellStyle
{
    QColor foreground;
    QColor background;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool strike = false;
    bool operator==(const CellStyle &) const = default;
};

// Faint text: halfway between its colour and its background's, as xterm draws it.
QColor faint(const QColor &foreground, const QColor &background)
{
    // Each channel is averaged on its own: a red of 200 over a background red of 40 becomes 120.
    return QColor((foreground.red() + background.red()) / 2,
                  (foreground.green() + background.green()) / 2,
                  (foreground.blue() + background.blue()) / 2);
}

// Reverse swaps the colours before dim mixes them, so faint text moves toward the background it is
// really painted on. The other way round, the mixed colour would end up as the background.
CellStyle styleOf(const ScreenCell &cell)
{
    CellStyle style{toColor(cell.foreground, kForeground),
                    toColor(cell.background, kBackground),
                    cell.bold,
                    cell.underline,
                    cell.italic,
                    cell.strike};
    if (cell.reverse)
        std::swap(style.foreground, style.background);
    if (cell.dim)
        style.foreground = faint(style.foreground, style.background);
    return style;
}

// The cells' background where it is not the page's, and their underline.
void paintBackground(QPainter &painter, const CellStyle &style, const QRectF &area, qreal underline)
{
    if (style.background != kBackground)
        painter.fillRect(area, style.background);
    if (style.underline) {
        painter.setPen(style.foreground);
        painter.drawLine(QPointF(area.left(), underline), QPointF(area.right(), underline));
    }
}

// A strike through the cells, over their text.
void paintStrike(QPainter &painter, const CellStyle &style, const QRectF &area)
{
    if (!style.strike)
        return;
    painter.setPen(style.foreground);
    const qreal middle = area.top() + area.height() * 0.55;
    painter.drawLine(QPointF(area.left(), middle), QPointF(area.right(), middle));
}

// Compares the cells' own attributes, so no style has to be built for each neighbour. An attribute
// added to styleOf belongs here too, or a run would paint it with its first cell's look.
bool looksAlike(const ScreenCell &a, const ScreenCell &b)
{
    return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold &&
           a.dim == b.dim && a.underline == b.underline && a.italic == b.italic &&
           a.reverse == b.reverse && a.strike == b.strike;
}

std::optional<MouseButton> mouseButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    case Qt::RightButton:
        return MouseButton::Right;
    default:
        return std::nullopt;
    }
}

// A cell that can join a run: one column and one character of the font's own grid.
bool runsOn(const ScreenCell &cell)
{
    // An empty cell counts as a space. The bound below 0x7F matches the glyph table that applyFont
    // fills; other characters go through drawText, which can fall back to another font.
    return cell.width == 1 &&
           (cell.text.isEmpty() || (cell.text.size() == 1 && cell.text.at(0).unicode() < 0x7F));
}

std::optional<TerminalKey> terminalKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TerminalKey::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return TerminalKey::Tab;
    case Qt::Key_Backspace:
        return TerminalKey::Backspace;
    case Qt::Key_Escape:
        return TerminalKey::Escape;
    case Qt::Key_Up:
        return TerminalKey::Up;
    case Qt::Key_Down:
        return TerminalKey::Down;
    case Qt::Key_Left:
        return TerminalKey::Left;
    case Qt::Key_Right:
        return TerminalKey::Right;
    case Qt::Key_Insert:
        return TerminalKey::Insert;
    case Qt::Key_Delete:
        return TerminalKey::Delete;
    case Qt::Key_Home:
        return TerminalKey::Home;
    case Qt::Key_End:
        return TerminalKey::End;
    case Qt::Key_PageUp:
        return TerminalKey::PageUp;
    case Qt::Key_PageDown:
        return TerminalKey::PageDown;
    default:
        // Adds the distance from F1, so F5 becomes the fourth key after TerminalKey::F1. This
        // needs F1 to F12 to be consecutive in both enums.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return TerminalKey(int(TerminalKey::F1) + (key - Qt::Key_F1));
        return std::nullopt;
    }
}

KeyModifiers toModifiers(Qt::KeyboardModifiers modifiers)
{
    KeyModifiers out;
    if (modifiers & Qt::ShiftModifier)
        out |= KeyModifier::Shift;
    if (modifiers & Qt::AltModifier)
        out |= KeyModifier::Alt;
    if (modifiers & Qt::ControlModifier)
        out |= KeyModifier::Control;
    return out;
}

} // namespace

ScreenView::ScreenView(SorrelTerminalState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt then clears nothing before a paint, so paintEvent has to fill the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setMouseTracking(true); // a program may ask for every move of the pointer
    connect(&m_state, &SorrelTerminalState::fullScreenDrawn, this, &ScreenView::onDrawn);
    applyFont();
}

const TerminalScreen *ScreenView::screen() const
{
    const SorrelTerminalInstance *active = m_state.activeInstance();
    return active && active->fullScreen() ? &active->fullScreen()->screen : nullptr;
}

void ScreenView::sync()
{
    if (m_state._fontScale != m_scale)
        applyFont();
    // Hidden under the history, the view hears of its size only once shown; the layout
    // has given it already, and the first program must start at it.
    // (The stacked layout sizes only the page it shows; this view fills the area.)
    if (parentWidget() && parentWidget()->testAttribute(Qt::WA_Resized))
        reportSize(parentWidget()->size());
    if (screen() != m_painted)
        update();
}

// Prepares what depends on the scale: two fonts for drawText, two raw faces with a glyph index for
// each character from 0x20 to 0x7E, and the cell's size. Looking the indexes up once lets paintRow
// draw runs without shaping text on every paint.
void ScreenView::applyFont()
{
    m_scale = m_state._fontScale;
    m_font = nerdFont(kOutputPixels * m_scale);
    m_boldFont = m_font;
    m_boldFont.setBold(true);
    for (auto [face, font] : {std::pair{&m_regular, &m_font}, std::pair{&m_bold, &m_boldFont}}) {
        face->font = QRawFont::fromFont(*font);
        for (char16_t c = 0x20; c < 0x7F; ++c) {
            const QList<quint32> indexes = face->font.glyphIndexesForString(QString(QChar(c)));
            face->glyphs[c] = indexes.isEmpty() ? 0 : indexes.constFirst();
        }
    }
    const QFontMetricsF metrics(m_font);
    // The regular face alone sets the grid, and bold glyphs are placed on the same columns. The
    // floor of 1 keeps reportSize and cellAt from dividing by zero.
    m_cellWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_cellHeight = std::max<qreal>(1, std::ceil(metrics.height()));
    m_ascent = metrics.ascent();
    update();
}

// The program gets whole cells only. A view of 800 by 600 with cells of 9 by 20 gives (600 - 8) /
// 20 = 29 rows and (800 - 16) / 9 = 87 columns; the rest stays in the page's colour.
void ScreenView::reportSize(QSize size)
{
    m_state.fullScreens().resize(int((size.height() - 2 * kMarginY) / m_cellHeight),
                                 int((size.width() - 2 * kMarginX) / m_cellWidth));
}

// Returns the column as x and the row as y, while the calls on fullScreens() take the row first. A
// point outside the grid, as in a drag past the edge, lands on the nearest cell. At a cell width
// of 9, x = 25 gives 17 / 9 = column 1.
QPoint ScreenView::cellAt(const QPointF &point) const
{
    const TerminalScreen *shown = screen();
    const int rows = shown ? shown->rows() : m_state.fullScreens().rows();
    const int columns = shown ? shown->columns() : m_state.fullScreens().columns();
    return {std::clamp(int((point.x() - kMarginX) / m_cellWidth), 0, columns - 1),
            std::clamp(int((point.y() - kMarginY) / m_cellHeight), 0, rows - 1)};
}

void ScreenView::onDrawn()
{
    SorrelTerminalInstance *active = m_state.activeInstance();
    if (!active || !active->fullScreen() || !isVisible())
        return;
    TerminalScreen &shown = active->fullScreen()->screen;
    if (&shown != m_painted) {
        // The whole view is about to be painted, so the damage gathered so far is taken and
        // dropped; otherwise the next call would paint those rows again.
        shown.takeDamagedRows();
        update();
        return;
    }
    // Only the rows the program changed are painted again.
    const QList<int> rows = shown.takeDamagedRows();
    if (rows.isEmpty())
        return;
    // One band covers the first to the last changed row, which needs the list in ascending order.
    // Rows 3 and 7 at a cell height of 20 give top 4 + 60 = 64 and bottom 4 + 160 = 164, and the
    // rows between are painted with them.
    const int top = int(std::floor(kMarginY + rows.constFirst() * m_cellHeight));
    const int bottom = int(std::ceil(kMarginY + (rows.constLast() + 1) * m_cellHeight));
    update(0, top, width(), bottom - top);
}

void ScreenView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), kBackground);
    const TerminalScreen *shown = screen();
    if (shown != m_painted)
        clearSelection(); // it was another screen's
    m_painted = shown;
    if (!shown)
        return;
    // From here on the grid's corner is the origin, so the painting methods use plain column and
    // row products. The exposed area is shifted the same way to find the rows it touches.
    painter.translate(kMarginX, kMarginY);
    const QRectF area = QRectF(event->rect()).translated(-kMarginX, -kMarginY);
    const int first = std::max(0, int(area.top() / m_cellHeight));
    const int last = std::min(shown->rows() - 1, int(area.bottom() / m_cellHeight));
    for (int row = first; row <= last; ++row)
        paintRow(painter, *shown, row);
    paintCursor(painter, *shown);
    paintSelection(painter, *shown);
}

// Selections run from the earlier cell to the later one, whichever was the anchor.
static std::pair<QPoint, QPoint> ordered(QPoint a, QPoint b)
{
    if (std::pair(a.y(), a.x()) > std::pair(b.y(), b.x()))
        std::swap(a, b);
    return {a, b};
}

// The first row is painted from the start cell, the last up to the end cell and the rows between
// in full; both ends are included, hence the + 1. The bound on the row covers a screen that has
// shrunk since the selection was made.
void ScreenView::paintSelection(QPainter &painter, const TerminalScreen &screen) const
{
    if (!m_hasSelection)
        return;
    const auto [from, to] = ordered(m_selectionAnchor, m_selectionEnd);
    for (int row = from.y(); row <= std::min(to.y(), screen.rows() - 1); ++row) {
        const int first = row == from.y() ? from.x() : 0;
        const int last = row == to.y() ? to.x() : screen.columns() - 1;
        painter.fillRect(QRectF(first * m_cellWidth, row * m_cellHeight,
                                (last - first + 1) * m_cellWidth, m_cellHeight),
                         theme::selection());
    }
}

QString ScreenView::selectedText() const
{
    const TerminalScreen *shown = screen();
    if (!m_hasSelection || !shown)
        return {};
    const auto [from, to] = ordered(m_selectionAnchor, m_selectionEnd);
    QStringList lines;
    for (int row = from.y(); row <= std::min(to.y(), shown->rows() - 1); ++row) {
        const int first = row == from.y() ? from.x() : 0;
        const int last = row == to.y() ? to.x() : shown->columns() - 1;
        QString line;
        for (int column = first; column <= last; ++column) {
            const ScreenCell cell = shown->cell(row, column);
            // A cell of width 0 adds nothing, whereas an empty cell with a width is a gap in the
            // row and becomes a space.
            if (cell.width != 0)
                line += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
        }
        // Blanks at the end of a row are dropped: ls followed by 78 blanks copies as ls. Spaces
        // the program printed there go with them.
        while (line.endsWith(u' '))
            line.chop(1);
        lines.append(line);
    }
    return lines.join(u'\n');
}

QString ScreenView::visibleText() const
{
    const TerminalScreen *shown = screen();
    return shown ? shown->screenText() : QString();
}

void ScreenView::clearSelection()
{
    if (std::exchange(m_hasSelection, false))
        update();
    m_selecting = false;
}

bool ScreenView::reportsMouse(Qt::KeyboardModifiers modifiers) const
{
    // Shift keeps the mouse here, to select, as in xterm.
    const TerminalScreen *shown = screen();
    return shown && shown->mouseMode() != MouseMode::None && !(modifiers & Qt::ShiftModifier);
}

void ScreenView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint at = cellAt(event->position());
    // Once m_reporting is set, further buttons go to the program even if Shift is now down, so
    // that it also hears of the release of a button whose press it was told of.
    if (m_reporting || reportsMouse(event->modifiers())) {
        clearSelection();
        if (const std::optional<MouseButton> button = mouseButton(event->button())) {
            m_reporting = true;
            m_lastReported = at;
            m_state.fullScreens().mouseButton(at.y(), at.x(), *button, true,
                                              toModifiers(event->modifiers()));
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    clearSelection();
    m_selecting = true;
    m_selectionAnchor = m_selectionEnd = at;
}

void ScreenView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint at = cellAt(event->position());
    if (m_selecting) {
        m_selectionEnd = at;
        // A click that does not leave its cell selects nothing, and dragging back to the anchor
        // takes the selection away again.
        m_hasSelection = at != m_selectionAnchor;
        update();
        return;
    }
    // Moves go to the program while it has a button's press, or with no button down while its
    // mouse mode is on, and only when the pointer has entered another cell.
    if ((m_reporting || (event->buttons() == Qt::NoButton && reportsMouse(event->modifiers()))) &&
        at != m_lastReported) {
        m_lastReported = at;
        m_state.fullScreens().mouseMove(at.y(), at.x(), toModifiers(event->modifiers()));
    }
}

void ScreenView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const QPoint at = cellAt(event->position());
    if (m_reporting) {
        if (const std::optional<MouseButton> button = mouseButton(event->button()))
            m_state.fullScreens().mouseButton(at.y(), at.x(), *button, false,
                                              toModifiers(event->modifiers()));
        // With two buttons down, releasing one keeps the reports going until the other is up too.
        m_reporting = event->buttons() != Qt::NoButton;
        return;
    }
    if (m_selecting && event->button() == Qt::LeftButton)
        m_selecting = false;
}

// Walks the row in runs. Neighbours that pass runsOn and look alike share one background and one
// glyph run, so eighty cells of plain text take one call for their glyphs; another kind of cell is
// drawn alone with drawText. In both branches next ends up as the first cell not yet drawn.
void ScreenView::paintRow(QPainter &painter, const TerminalScreen &screen, int row) const
{
    const qreal y = row * m_cellHeight;
    const qreal baseline = y + m_ascent;
    const int columns = screen.columns();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    int column = 0;
    ScreenCell cell = screen.cell(row, 0);
    while (column < columns) {
        const CellStyle style = styleOf(cell);
        int span = std::max(cell.width, 1);
        ScreenCell next;
        // Italic is left out because applyFont prepares raw faces for regular and bold alone.
        if (runsOn(cell) && !style.italic) {
            // Cells that look alike on the font's grid go as one run of glyphs.
            const GlyphFace &face = style.bold ? m_bold : m_regular;
            glyphs.clear();
            positions.clear();
            // The first cell is compared with itself and passes, so span ends at 1 or more and the
            // outer loop moves on.
            span = 0;
            for (next = cell; column + span < columns && runsOn(next) && looksAlike(next, cell);) {
                if (!next.text.isEmpty() && next.text.at(0) != u' ') {
                    glyphs.append(face.glyphs[next.text.at(0).unicode()]);
                    // Each glyph is put at its own column rather than after the last one's
                    // advance, so rounding cannot drift the text off the grid.
                    positions.append(QPointF((column + span) * m_cellWidth, baseline));
                }
                ++span;
                next = screen.cell(row, column + span);
            }
            const QRectF area(column * m_cellWidth, y, span * m_cellWidth, m_cellHeight);
            paintBackground(painter, style, area, baseline + 1.5);
            if (!glyphs.isEmpty()) {
                QGlyphRun run;
                run.setRawFont(face.font);
                run.setGlyphIndexes(glyphs);
                run.setPositions(positions);
                painter.setPen(style.foreground);
                painter.drawGlyphRun(QPointF(), run);
            }
            paintStrike(painter, style, area);
        } else {
            const QRectF area(column * m_cellWidth, y, span * m_cellWidth, m_cellHeight);
            paintBackground(painter, style, area, baseline + 1.5);
            if (!cell.text.trimmed().isEmpty()) {
                QFont font = style.bold ? m_boldFont : m_font;
                font.setItalic(style.italic);
                painter.setFont(font);
                painter.setPen(style.foreground);
                painter.drawText(QPointF(column * m_cellWidth, baseline), cell.text);
            }
            paintStrike(painter, style, area);
            next = screen.cell(row, column + span);
        }
        column += span;
        cell = std::move(next);
    }
}

void ScreenView::paintCursor(QPainter &painter, const TerminalScreen &screen) const
{
    if (!screen.cursorVisible())
        return;
    const int row = screen.cursorRow();
    const int column = screen.cursorColumn();
    const ScreenCell cell = screen.cell(row, column);
    const CellStyle style = styleOf(cell);
    const QRectF area(column * m_cellWidth, row * m_cellHeight,
                      std::max(cell.width, 1) * m_cellWidth, m_cellHeight);
    // Without focus the cursor is an outline and the cell's text stays as paintRow drew it. The
    // half-pixel inset keeps the line inside the cell.
    if (!hasFocus()) {
        painter.setPen(style.foreground);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    // The block covers the text already painted, so the character is drawn again in the
    // background's colour.
    painter.fillRect(area, style.foreground);
    if (!cell.text.isEmpty()) {
        painter.setFont(cell.bold ? m_boldFont : m_font);
        painter.setPen(style.background);
        painter.drawText(QPointF(area.left(), area.top() + m_ascent), cell.text);
    }
}

void ScreenView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    reportSize(size());
}

// Tried in order: the view's own copy and paste keys, keys with a name in TerminalKey, Control
// with a letter, then plain text. Control+Shift+C without a selection is not taken as a copy and
// goes on to the program as c with Control.
void ScreenView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers qtModifiers = event->modifiers() & ~Qt::KeypadModifier;
    const KeyModifiers modifiers = toModifiers(qtModifiers);
    const bool control = qtModifiers & Qt::ControlModifier;
    const bool shift = qtModifiers & Qt::ShiftModifier;
    if (control && shift && event->key() == Qt::Key_C && m_hasSelection) {
        copyToClipboard(selectedText());
        return;
    }
    if ((control && shift && event->key() == Qt::Key_V) ||
        (shift && !control && event->key() == Qt::Key_Insert)) {
        // The router takes out what could act as keys and sends line ends as Enter.
        m_state.fullScreens().paste(QApplication::clipboard()->text());
        return;
    }
    if (const std::optional<TerminalKey> key = terminalKey(event->key())) {
        KeyModifiers keyModifiers = modifiers;
        // Qt reports Shift+Tab as Backtab, which terminalKey turns into Tab, so Shift is put back
        // to tell the two apart.
        if (event->key() == Qt::Key_Backtab)
            keyModifiers |= KeyModifier::Shift;
        m_state.fullScreens().sendKey(*key, keyModifiers);
        return;
    }
    if (control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
        // Built from the key code, because the event's text may hold a control character instead:
        // Key_C gives a + 2 = c, and Control goes along as a modifier.
        const QChar letter(u'a' + (event->key() - Qt::Key_A));
        m_state.fullScreens().sendText(letter, modifiers & ~KeyModifiers(KeyModifier::Shift));
        return;
    }
    const QString text = event->text();
    if (text.isEmpty())
        return; // a modifier alone, or a key with no text
    // The text already has Shift in it; a control character Qt made of Control and a key
    // (Ctrl+[, Ctrl+Space) goes as it is.
    KeyModifiers textModifiers = modifiers & ~KeyModifiers(KeyModifier::Shift);
    // With Control already in the character, keeping the modifier would apply it twice: Control+[
    // arrives as 0x1B.
    if (text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7F)
        textModifiers &= ~KeyModifiers(KeyModifier::Control);
    if (control && text == QLatin1String(" "))
        m_state.fullScreens().sendText(QString(QChar(u'\0')), {});
    else
        m_state.fullScreens().sendText(text, textModifiers);
}

void ScreenView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (event->modifiers() & Qt::ControlModifier)
        return; // the zoom gesture, taken by the window
    // A mouse notch is 120 units, but a touchpad may send less at a time: three deltas of 50 add
    // up to 150, which makes one step and leaves 30 for the next event. Division and remainder
    // both round toward zero, so the other direction behaves alike.
    m_wheelRemainder += event->angleDelta().y();
    const int steps = m_wheelRemainder / 120;
    m_wheelRemainder %= 120;
    const QPoint at = cellAt(event->position());
    for (int i = 0; i < std::abs(steps); ++i)
        m_state.fullScreens().wheel(at.y(), at.x(), steps > 0, toModifiers(event->modifiers()));
}

// QWidget asks this before it delivers Tab as a key press; the refusal lets the key go on to
// keyPressEvent.
bool ScreenView::focusNextPrevChild(bool)
{
    return false; // Tab and Shift+Tab are the program's
}

void ScreenView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update(); // the cursor turns solid
}

void ScreenView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace sorrel::ui
