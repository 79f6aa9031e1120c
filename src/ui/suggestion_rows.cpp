/*
 * Paints the suggestion and history-search rows and the line under an unknown command word, and
 * turns clicks on suggestions into calls on the state. A SuggestionRow can be refilled in place:
 * setEntry and setCompletion both go through setLook, then set the text and the highlight, and a
 * later click reports the stored index. SearchRow and UnknownCommandMark keep a range of character
 * positions and work out its pixels while painting. The setters compare new values with the held
 * ones, so a call that changes nothing causes no repaint.
 */
#include "ui/suggestion_rows.h"

#include "core/input/completion/completion_types.h"
#include "core/workspace/terminal_state.h"
#include "ui/accessibility/view_accessibles.h"
#include "ui/command_input.h"
#include "ui/glyphs.h"
#include "ui/theme.h"
#include "ui/ui_style.h"
#include "ui/widgets.h"
#include "ui/window/keyboard.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <limits>

namespace sorrel::ui {

namespace {

// The shell's completions: a column for the kind before the text, and the description
// after it, kept apart by a gap.
constexpr int kKindColumn = 58;
constexpr int kDescriptionGap = 24;

QString kindText(CompletionKind kind)
{
    switch (kind) {
    case CompletionKind::Folder:
        return QStringLiteral("folder");
    case CompletionKind::File:
        return QStringLiteral("file");
    case CompletionKind::Command:
        return QStringLiteral("command");
    case CompletionKind::Option:
        return QStringLiteral("option");
    case CompletionKind::Branch:
        return QStringLiteral("branch");
    // Has no word of its own: the empty string below leaves the row's kind column blank.
    case CompletionKind::Other:
        break;
    }
    return {};
}

} // namespace

SearchRow::SearchRow(QWidget *parent) : QWidget(parent)
{
    setFont(nerdFont(14));
    setContentsMargins(10, 5, 10, 5);
    setFocusPolicy(Qt::NoFocus);
}

// The start and length count characters of the whole match, line breaks included; paintEvent turns
// them into positions within each line.
void SearchRow::setMatch(const QString &match, qsizetype start, qsizetype length)
{
    if (m_match == match && m_start == start && m_length == length)
        return;
    // Has to be worked out before m_match is replaced. Despite the name it is also true when the
    // new match has fewer lines; the height depends on the line count alone, so other changes need
    // only a repaint.
    const bool taller = match.count(u'\n') != m_match.count(u'\n');
    m_match = match;
    m_start = start;
    m_length = length;
    if (taller)
        updateGeometry();
    update();
}

// An empty match still counts as one line, which leaves room for the message. With a line spacing
// of 18, three visible lines give 3 * 18 + 5 + 5 = 64 pixels.
QSize SearchRow::sizeHint() const
{
    const int lines = std::clamp(int(m_match.count(u'\n')) + 1, 1, CommandInput::kMaxVisibleLines);
    const QMargins margins = contentsMargins();
    return {100, lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void SearchRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetricsF metrics(font());
    const QRectF area = contentsRect();
    if (m_match.isEmpty()) {
        painter.setPen(theme::mutedText());
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("No command in the history has this text"));
        return;
    }
    // Each line as it is, plain text; the searched text gets the highlight behind it.
    const QStringList lines = m_match.split(u'\n');
    // Position in the whole match where the current line starts. For "ls\ncd src" with start 6 and
    // length 3, the first line clamps both ends to 2 and marks nothing; the second starts at 3, so
    // its range is 3 to 6, "src".
    qsizetype offset = 0;
    for (int i = 0; i < lines.size() && i < CommandInput::kMaxVisibleLines; ++i) {
        const QString &line = lines[i];
        const double top = area.top() + i * metrics.lineSpacing();
        const qsizetype from = std::clamp(m_start - offset, qsizetype(0), line.size());
        const qsizetype to = std::clamp(m_start + m_length - offset, qsizetype(0), line.size());
        if (to > from) {
            const double left = area.left() + metrics.horizontalAdvance(line.first(from));
            const double width = metrics.horizontalAdvance(line.sliced(from, to - from));
            // The fill comes before the text, which would otherwise be covered by it.
            painter.fillRect(QRectF(left, top, width, metrics.lineSpacing()), theme::selection());
        }
        painter.setPen(theme::text());
        painter.drawText(QPointF(area.left(), top + metrics.ascent()),
                         metrics.elidedText(line, Qt::ElideRight, area.width()));
        // The extra one is the line break that split() took out; without it the highlight would
        // drift by one character per line.
        offset += line.size() + 1;
    }
}

SuggestionRow::SuggestionRow(SorrelTerminalState &state, QWidget *parent)
    : QLabel(parent), m_state(state)
{
    setTextFormat(Qt::PlainText);
    setFont(nerdFont(14));
    setTextColor(this, theme::text());
    setContentsMargins(10, 5, 10, 5);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

// QLabel draws its text inside the margins, so a left margin of 10 + 58 = 68 is what opens the
// kind column. Both callers pass through here, so a row that held a completion loses its kind,
// description and wide margin when it becomes an entry.
void SuggestionRow::setLook(bool completion, const QString &kind, const QString &description)
{
    if (m_completion != completion) {
        m_completion = completion;
        setContentsMargins(completion ? 10 + kKindColumn : 10, 5, 10, 5);
    }
    if (m_kind != kind || m_description != description) {
        m_kind = kind;
        m_description = description;
        update();
    }
}

void SuggestionRow::setCompletion(int index, const CompletionCandidate &candidate, bool highlighted)
{
    setLook(true, kindText(candidate.kind), candidate.description);
    m_index = index;
    // Files and folders by their names: the folder they are in is on the line already.
    QString shown = candidate.text;
    if (candidate.kind == CompletionKind::Folder || candidate.kind == CompletionKind::File) {
        // A folder's own trailing slash is skipped by searching from the last but one character:
        // "src/ui/" is cut at index 3 and shows "ui/", while "src/main.c" shows "main.c". Text
        // without an earlier slash stays whole.
        const qsizetype cut = shown.lastIndexOf(u'/', shown.endsWith(u'/') ? -2 : -1);
        if (cut >= 0 && cut + 1 < shown.size())
            shown = shown.sliced(cut + 1);
    }
    if (text() != shown)
        setText(shown);
    // Announced only when the row becomes highlighted, not on each refresh, and after setText, so
    // the label already holds the new text by then.
    if (m_highlighted != highlighted) {
        m_highlighted = highlighted;
        update();
        if (highlighted)
            announceHighlightedSuggestion(this);
    }
}

// Shows the text unshortened. The index is stored on every call, even when the text is the same,
// because a click reports the index and not the text.
void SuggestionRow::setEntry(int index, const QString &text, bool highlighted)
{
    setLook(false, QString(), QString());
    m_index = index;
    if (this->text() != text)
        setText(text);
    if (m_highlighted != highlighted) {
        m_highlighted = highlighted;
        update();
        if (highlighted)
            announceHighlightedSuggestion(this);
    }
}

void SuggestionRow::paintEvent(QPaintEvent *event)
{
    if (m_highlighted) {
        // This painter lives only in this block: it must end before QLabel::paintEvent opens its
        // own on the same widget. The fill is also drawn first so that the text lands on top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::highlightedRow());
        painter.drawRoundedRect(rect(), 4, 4);
    }
    QLabel::paintEvent(event);
    if (!m_completion)
        return;
    // The kind in its column, the description after the text: both muted, the
    // description cut to what is left of the row.
    QPainter painter(this);
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.8);
    painter.setFont(small);
    painter.setPen(theme::mutedText());
    const QRect inner = rect().adjusted(10, 0, -10, 0);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, m_kind);
    if (m_description.isEmpty())
        return;
    // In a row 400 wide whose text takes 100, the text ends at 68 + 100 = 168, so the description
    // starts at 192 and gets 389 - 168 - 24 = 197 pixels. When nothing is left, it is not drawn.
    const int textEnd = contentsMargins().left() + fontMetrics().horizontalAdvance(text());
    const QRect room(textEnd + kDescriptionGap, 0, inner.right() - textEnd - kDescriptionGap,
                     height());
    if (room.width() <= 0)
        return;
    const QString shown =
        QFontMetrics(small).elidedText(m_description, Qt::ElideRight, room.width());
    painter.drawText(room, Qt::AlignRight | Qt::AlignVCenter, shown);
}

// The widget that got the press also gets the release, even outside its bounds, hence the check of
// the position. A release that ends a window drag takes nothing. The index means a different list
// for each look, so m_completion chooses who receives it.
void SuggestionRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        !windowDragged(this)) {
        if (m_completion)
            m_state.lineEditor().completion().tap(m_index);
        else
            m_state._tapSuggestion(m_index);
    }
}

// A child laid over the whole input, so its coordinates are the input's own. It lets the mouse
// through to the line edit, and stays hidden until setRange gets a non-empty range.
UnknownCommandMark::UnknownCommandMark(CommandInput *input) : QWidget(input), m_input(input)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(input->rect());
    input->installEventFilter(this);
    hide();
}

void UnknownCommandMark::setRange(int start, int end)
{
    if (start == m_start && end == m_end)
        return;
    m_start = start;
    m_end = end;
    setVisible(start >= 0 && end > start);
    update();
}

// A child does not follow its parent's size by itself, so the input's resizes are watched here.
// Returning false lets the input handle every event as usual.
bool UnknownCommandMark::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input && event->type() == QEvent::Resize)
        setGeometry(m_input->rect());
    return false;
}

void UnknownCommandMark::paintEvent(QPaintEvent *)
{
    const QString text = m_input->text();
    // The text may have become shorter since the range was set, and masked text has other widths
    // than the characters measured here; neither gets a line.
    if (m_end > text.size() || m_input->echoMode() != QLineEdit::Normal)
        return;
    // The line edit tells where its caret is; the word's ends are measured from there,
    // which holds however far the text is scrolled.
    const QRect caret = m_input->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int cursor = m_input->cursorPosition();
    const QFontMetricsF metrics(m_input->font());
    // Measures the text between the caret and the position, to the left or to the right. With
    // characters 8 wide and the caret at position 5 and x 100, position 0 lies at 100 - 40 = 60
    // and position 7 at 100 + 16 = 116.
    const auto xOf = [&](int position) {
        const qreal caretX = caret.center().x();
        if (position <= cursor)
            return caretX - metrics.horizontalAdvance(text.mid(position, cursor - position));
        return caretX + metrics.horizontalAdvance(text.mid(cursor, position - cursor));
    };
    const qreal y = caret.bottom() - 1;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::failure());
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.drawLine(QPointF(xOf(m_start), y), QPointF(xOf(m_end), y));
}

} // namespace sorrel::ui
