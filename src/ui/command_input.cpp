#include "ui/command_input.h"

#include "core/input/completion/completion_types.h"
#include "core/workspace/terminal_state.h"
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

CommandInput::CommandInput(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTabChangesFocus(false);
    document()->setDocumentMargin(2);
    const auto note = [this] { m_changed = true; };
    connect(this, &QPlainTextEdit::textChanged, this, note);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, note);
    // Wrapping changes the count of lines as well as editing does.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &CommandInput::fitToLines);
}

QString CommandInput::text() const
{
    return toPlainText();
}

void CommandInput::setCursorPosition(int position)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(std::clamp(position, 0, document()->characterCount() - 1));
    setTextCursor(cursor);
}

QString CommandInput::selectedText() const
{
    // The document keeps a line break as a paragraph separator.
    QString text = textCursor().selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void CommandInput::setEchoMode(QLineEdit::EchoMode mode)
{
    m_echoMode = mode;
    // Masked, the editor holds dots alone: no undo steps, no drags of the secret's length.
    setUndoRedoEnabled(mode == QLineEdit::Normal);
    setAcceptDrops(mode == QLineEdit::Normal);
    setContextMenuPolicy(mode == QLineEdit::Normal ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void CommandInput::setGhostText(const QString &ghost)
{
    if (m_ghost == ghost)
        return;
    m_ghost = ghost;
    viewport()->update();
}

void CommandInput::fitToLines()
{
    // The plain-text layout counts its size in lines. Up to the limit all of them show,
    // with no scroll bar; past it, the input scrolls.
    const int all = std::max(1, int(document()->size().height()));
    setVerticalScrollBarPolicy(all > kMaxVisibleLines ? Qt::ScrollBarAsNeeded
                                                      : Qt::ScrollBarAlwaysOff);
    const int lines = std::min(all, kMaxVisibleLines);
    if (lines == m_lines)
        return;
    m_lines = lines;
    updateGeometry();
}

QSize CommandInput::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // A line of the layout is the font's line spacing, rounded up, plus a pixel of slack.
    const int line = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    const int height = m_lines * line + int(2 * document()->documentMargin()) + margins.top() +
                       margins.bottom() + 2 * frameWidth() + 1;
    return {QPlainTextEdit::sizeHint().width(), height};
}

bool CommandInput::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() && m_echoMode == QLineEdit::Normal;
}

void CommandInput::insertFromMimeData(const QMimeData *source)
{
    // Every paste and drop lands here; the model takes it, the editor shows the outcome.
    if (source->hasText() && !isReadOnly())
        emit pasteRequested(source->text());
}

void CommandInput::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(modifiers & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    // A Tab left to the editor would only become a space; the line stays as it is.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->accept();
        return;
    }
    // A terminal's paste key pastes here as it does in a program's screen; the editor
    // itself knows only Ctrl+V and Shift+Insert.
    const bool terminalPaste =
        event->key() == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (terminalPaste && m_echoMode == QLineEdit::Normal) {
        event->accept();
        if (!isReadOnly())
            paste();
        return;
    }
    if (m_echoMode != QLineEdit::Normal) {
        event->accept();
        if (event->matches(QKeySequence::Paste) || terminalPaste) {
            if (const QMimeData *data = QGuiApplication::clipboard()->mimeData())
                emit pasteRequested(data->text());
            return;
        }
        switch (event->key()) {
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            emit maskedKey(event->key(), QString());
            return;
        default:
            if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                !event->text().isEmpty())
                emit maskedKey(0, event->text());
            return;
        }
    }
    m_changed = false;
    if (enter) {
        // Shift+Enter: a new line of the same command, as a plain line break.
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
    // The typed character goes to the screen now, in a frame of its own: the rebuild
    // that follows may lay the panel out again (suggestions shown or hidden) and repaint
    // the history above, which costs milliseconds the keystroke need not wait for.
    if (m_changed)
        viewport()->repaint();
}

void CommandInput::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    if (m_ghost.isEmpty() || m_echoMode != QLineEdit::Normal)
        return;
    // Only the ghost's first line: the rest would sit over the lines below.
    const qsizetype lineEnd = m_ghost.indexOf(u'\n');
    QString shown = lineEnd < 0 ? m_ghost : m_ghost.first(lineEnd) + QStringLiteral(" \u2026");
    const QRect caret = cursorRect();
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(theme::mutedText());
    const QFontMetrics metrics(font());
    const int x = caret.left() + 1;
    shown = metrics.elidedText(shown, Qt::ElideRight, std::max(0, viewport()->width() - x));
    painter.drawText(
        QPointF(x, caret.top() + metrics.ascent() + (caret.height() - metrics.height()) / 2.0),
        shown);
}

} // namespace sorrel::ui
