/*
 * Keeps one selected block of the history and turns keys, clicks and menu choices into selecting,
 * copying or rerunning it. Block indexes come from the view's layout and are checked against the
 * active instance before its commands are read, so a stale index yields nothing. Mouse events
 * arrive through an event filter on the viewport, where a press on a header is remembered and the
 * release decides whether it was a click. Because the selection and the pending press are plain
 * indexes, reset() has to drop both when another instance is shown.
 */
#include "ui/history/block_actions.h"

#include "core/workspace/terminal_state.h"
#include "ui/clipboard.h"
#include "ui/history/history_view.h"
#include "ui/history/sticky_header.h"
#include "ui/inert_text.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

namespace sorrel::ui {

namespace {

constexpr auto kControlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Arrow keys can carry the keypad modifier on some platforms. The exact comparisons in
// isBlockKey() would then fail, so it is masked out.
Qt::KeyboardModifiers modifiersOf(const QKeyEvent &event)
{
    return event.modifiers() & ~Qt::KeypadModifier;
}

// A command as a tooltip shows it: its lines, each painted inert, and never taken for
// rich text, whatever tags it holds.
QString toolTipOf(const QString &command)
{
    // Splitting first keeps the line breaks out of printable(); they are put back by the join.
    QStringList lines = command.split(u'\n');
    for (QString &line : lines)
        line = printable(line);
    const QString text = lines.join(u'\n');
    // QToolTip makes the same guess about its text, and would render a command such as "echo
    // <b>hi</b>" without its tags. Such text is escaped and wrapped in markup of our own, whose
    // "pre" style keeps spaces and line breaks.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace

bool isBlockKey(const QKeyEvent &event)
{
    if (event.type() != QEvent::KeyPress)
        return false;
    // Modifiers must match exactly: Ctrl+Shift+Up, for example, is not a block key.
    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        return modifiers == Qt::ControlModifier;
    case Qt::Key_R:
        return modifiers == kControlShift;
    case Qt::Key_Escape:
        return modifiers == Qt::NoModifier;
    default:
        return false;
    }
}

BlockActions::BlockActions(SorrelTerminalState &state, HistoryView &view)
    : m_state(state), m_view(view)
{
    view.viewport()->installEventFilter(this);
}

bool BlockActions::isBlock(int block) const
{
    return commandBlock(block) != nullptr;
}

// The index must fit both the view's layout and the instance's list, since the two are counted
// separately. The pointer refers into the instance's own list, so use it at once rather than keep
// it across a change of blocks.
const CommandBlock *BlockActions::commandBlock(int block) const
{
    const SorrelTerminalInstance *instance = m_state.activeInstance();
    if (!instance || block < 0 || block >= m_view.blockCount() || block >= instance->blocks.size())
        return nullptr;
    return &instance->blocks.at(block);
}

void BlockActions::select(int block)
{
    // An index that names no block counts as -1, so a bad one clears the selection.
    block = isBlock(block) ? block : -1;
    if (block == m_selected)
        return;
    m_selected = block;
    m_view.viewport()->update();
    emit selectionChanged(block);
}

void BlockActions::reset()
{
    // Set directly rather than through select(), which would repaint and emit selectionChanged.
    // The pending press goes too, or its release could act on a block of the new instance.
    m_selected = -1;
    m_pressedHeader = -1;
}

void BlockActions::step(int delta)
{
    const int count = m_view.blockCount();
    if (count == 0)
        return;
    // With three blocks and none selected, Up gives 2, while Down gives -1 and so still selects
    // none. From block 2, Down gives 3, which becomes -1 below; from block 0, Up gives -1, which
    // is held at 0.
    int next = m_selected < 0 ? (delta < 0 ? count - 1 : -1) : m_selected + delta;
    if (next < 0 && m_selected >= 0)
        next = 0; // Up at the first block stays there
    if (next >= count)
        next = -1; // Down past the last one: back to the line alone
    select(next);
    if (m_selected >= 0)
        reveal(m_selected);
}

bool BlockActions::handleKey(const QKeyEvent &event)
{
    if (!isBlockKey(event))
        return false;
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        step(event.key() == Qt::Key_Up ? -1 : 1);
        return true;
    case Qt::Key_R:
        // False tells the caller that the key was not used, although isBlockKey() accepts it
        // whatever the selection.
        if (m_selected < 0)
            return false;
        rerun(m_selected);
        return true;
    case Qt::Key_Escape:
        if (m_selected < 0)
            return false;
        select(-1);
        return true;
    default:
        return false;
    }
}

// Scrolls no further than needed. With a page of 400 scrolled to 1000, a block ending at 1500
// moves the view to 1100, while one starting above 1000 is brought to the top edge. A block taller
// than the page is aligned by its top, as both ends cannot show.
void BlockActions::reveal(int block)
{
    const HistoryLayout &layout = m_view.layout();
    const double top = std::max(0.0, layout.top(block) - layout.metrics().topMargin);
    const double bottom = layout.top(block + 1);
    const double page = m_view.viewport()->height();
    const double at = m_view.scrollPosition();
    if (top < at || bottom - top > page)
        m_view.jumpTo(top);
    else if (bottom > at + page)
        m_view.jumpTo(bottom - page);
}

QString BlockActions::command(int block) const
{
    const CommandBlock *found = commandBlock(block);
    return found ? found->command() : QString();
}

QString BlockActions::output(int block) const
{
    // The layout is asked for this entry below, so the index has to be valid first.
    if (!isBlock(block))
        return {};
    const HistoryLayout &layout = m_view.layout();
    return layout.shownText(layout.entry(block), 0, layout.entry(block).length());
}

void BlockActions::copyCommand(int block) const
{
    // An empty command leaves the clipboard as it was.
    if (const QString text = command(block); !text.isEmpty())
        copyToClipboard(text);
}

void BlockActions::copyOutput(int block) const
{
    if (isBlock(block))
        copyToClipboard(output(block));
}

void BlockActions::copyBoth(int block) const
{
    if (!isBlock(block))
        return;
    const QString out = output(block);
    const QString cmd = command(block);
    // The line break goes in only between two non-empty parts: "ls" with output "a" gives "ls", a
    // break and "a", while either one alone is copied without a break.
    copyToClipboard(cmd.isEmpty() ? out : out.isEmpty() ? cmd : cmd + u'\n' + out);
}

void BlockActions::rerun(int block)
{
    const QString text = command(block);
    if (text.isEmpty())
        return;
    // Only fills the line, replacing what was typed there; nothing is submitted here. The caret is
    // placed by the model's own text, so it lands at the end of what the model actually holds.
    InputModel &line = *m_state._commandController;
    line.setText(text);
    line.setCaret(int(line.text().size()));
    m_state._inputFocusNode->requestFocus();
    select(-1);
}

void BlockActions::addActions(QMenu &menu, int block)
{
    if (!isBlock(block))
        return;
    const bool hasCommand = !command(block).isEmpty();
    // The actions capture the index, not the block. Each looks it up again when triggered, so an
    // index that has gone out of range by then does nothing.
    menu.addAction(tr("Copy Command"), this, [this, block] { copyCommand(block); })
        ->setEnabled(hasCommand);
    menu.addAction(tr("Copy Output"), this, [this, block] { copyOutput(block); });
    menu.addAction(tr("Copy Command and Output"), this, [this, block] { copyBoth(block); });
    menu.addAction(tr("Run Again"), this, [this, block] { rerun(block); })->setEnabled(hasCommand);
}

void BlockActions::showMenu(const QPoint &viewportPos, const QPoint &globalPos)
{
    QMenu menu(&m_view);
    menu.addAction(tr("Copy"), &m_view, &HistoryView::copySelection)
        ->setEnabled(!m_view.selectedText().isEmpty());
    const int block = blockAt(viewportPos);
    menu.addSeparator();
    // Away from any block the selected one is used; if that is -1 as well, addActions() adds
    // nothing.
    addActions(menu, block >= 0 ? block : m_selected);
    menu.exec(globalPos);
}

int BlockActions::headerAt(const QPointF &pos) const
{
    const HistoryLayout &layout = m_view.layout();
    if (layout.isEmpty())
        return -1;
    // The pinned header lies over the scrolled content, so it has to be tested before the block
    // beneath it.
    if (const PinnedHeader pinned = pinnedHeader(layout, m_view.scrollPosition());
        pinned.covers(pos))
        return pinned.block;
    // Viewport to layout coordinates: a point at 30 with the view scrolled to 500 is at 530, which
    // hits a header 24 high whose block starts at 510.
    const double y = pos.y() + m_view.scrollPosition();
    const int block = layout.blockAt(y);
    if (block < 0 || block >= layout.count() ||
        y >= layout.top(block) + layout.headerHeightOf(layout.entry(block)))
        return -1;
    return block;
}

int BlockActions::blockAt(const QPointF &pos) const
{
    if (const int header = headerAt(pos); header >= 0)
        return header;
    const HistoryLayout &layout = m_view.layout();
    const double y = pos.y() + m_view.scrollPosition();
    const int block = layout.isEmpty() ? -1 : layout.blockAt(y);
    // The upper bound rules out the empty area below the last block.
    return block >= 0 && block < layout.count() && y < layout.top(block + 1) ? block : -1;
}

void BlockActions::headerPress(const QPointF &pos, const QPoint &global)
{
    // Forgets an earlier press first, so that the early returns below leave none pending.
    m_pressedHeader = -1;
    if (m_view.copyButtonAt(pos) >= 0)
        return; // the view's own button
    const int block = headerAt(pos);
    if (block < 0)
        return;
    m_pressedHeader = block;
    m_pressGlobal = global;
    const HistoryLayout &layout = m_view.layout();
    // Recorded at the press, because the view may scroll before the release and the header may no
    // longer be pinned then.
    m_pressedPinned = pinnedHeader(layout, m_view.scrollPosition()).covers(pos);
}

void BlockActions::headerRelease(const QPointF &pos, const QPoint &global)
{
    // Taken and cleared in one step, so a press yields at most one click whichever way this
    // returns.
    const int pressed = std::exchange(m_pressedHeader, -1);
    // A window drag moves the pointer away from where it was pressed on the screen.
    if (pressed < 0 ||
        (global - m_pressGlobal).manhattanLength() >= QApplication::startDragDistance() ||
        headerAt(pos) != pressed)
        return;
    if (m_pressedPinned) {
        const HistoryLayout &layout = m_view.layout();
        // The pinned header's click only scrolls; the selection stays as it is.
        m_view.jumpTo(std::max(0.0, layout.top(pressed) - layout.metrics().topMargin));
    } else {
        select(pressed);
    }
}

void BlockActions::pastePrimary()
{
    const QString text = primarySelection();
    if (text.isEmpty())
        return;
    m_state._commandController->paste(text);
    m_state._inputFocusNode->requestFocus();
}

// Returning false lets the view handle the event too. Left presses and releases are only observed,
// so the view still gets them; the middle press and the tooltip are consumed here.
bool BlockActions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view.viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::MiddleButton) {
            pastePrimary();
            return true;
        }
        if (mouse->button() == Qt::LeftButton)
            headerPress(mouse->position(), mouse->globalPosition().toPoint());
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            headerRelease(mouse->position(), mouse->globalPosition().toPoint());
        return false;
    }
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        // Off any header this is command(-1), which is empty, so a tooltip still showing is
        // hidden.
        const QString text = command(headerAt(help->pos()));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), toolTipOf(text), m_view.viewport());
        return true;
    }
    default:
        return false;
    }
}

} // namespace sorrel::ui
