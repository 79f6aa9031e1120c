// Blocks as things of their own: one block at a time is selected (a click on its header,
// Ctrl+Up and Ctrl+Down from the command line), and a block's command, its output or both
// are copied whole, or its command put back on the line to run again. It also takes the
// history's pointer events that concern headers and the middle button: a click that
// selects, the pinned header's click that scrolls to its block's start, the whole command
// on hover, and the paste of the primary selection into the line.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QString>

class QKeyEvent;
class QMenu;

namespace sorrel {
class SorrelTerminalState;
class CommandBlock;
} // namespace sorrel

namespace sorrel::ui {

class HistoryView;

// Keys that act on blocks and so come before the command line's own: Ctrl+Up and
// Ctrl+Down (which would recall commands), and, with a block selected, Esc and Ctrl+Shift+R.
bool isBlockKey(const QKeyEvent &event);

class BlockActions : public QObject
{
    Q_OBJECT
public:
    // Watches `view`'s viewport; a member of the view.
    BlockActions(SorrelTerminalState &state, HistoryView &view);

    // The selected block, or -1.
    int selected() const { return m_selected; }
    // Selects `block` (-1: none) and repaints; the view is not scrolled.
    void select(int block);
    // The instance shown changed: nothing is selected, and nothing is painted yet.
    void reset();
    // Ctrl+Up (-1) and Ctrl+Down (+1): the block before or after the selected one, scrolled
    // into view. With none selected, Up takes the last block; Down past the last selects none.
    void step(int delta);
    // Acts on a key of isBlockKey(); true when it did.
    bool handleKey(const QKeyEvent &event);

    // The command whole (the header cuts a long one), the output as shown, and both.
    QString command(int block) const;
    QString output(int block) const;
    void copyCommand(int block) const;
    void copyOutput(int block) const;
    void copyBoth(int block) const;
    // Puts the command on the line, for Enter to run; the block is unselected.
    void rerun(int block);
    // These actions on `block`, for a context menu.
    void addActions(QMenu &menu, int block);
    // The history's context menu at a viewport point: copy the selected text, then the
    // actions on the block there (or on the selected one).
    void showMenu(const QPoint &viewportPos, const QPoint &globalPos);

    // The block whose header is at this viewport point, the pinned one first, or -1.
    int headerAt(const QPointF &viewportPos) const;
    // The block under this viewport point, its header or output or the space below it, or -1.
    int blockAt(const QPointF &viewportPos) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // Another block was selected (-1: none), for what follows the selection.
    void selectionChanged(int block);

private:
    const CommandBlock *commandBlock(int block) const;
    bool isBlock(int block) const;
    void reveal(int block);
    // A press on a header becomes a click once released where it began; a drag from a
    // header moves the window instead (from the pinned one, it selects the text beneath).
    void headerPress(const QPointF &pos, const QPoint &global);
    void headerRelease(const QPointF &pos, const QPoint &global);
    void pastePrimary();

    SorrelTerminalState &m_state;
    HistoryView &m_view;
    int m_selected = -1;
    int m_pressedHeader = -1;
    bool m_pressedPinned = false;
    QPoint m_pressGlobal;
};

} // namespace sorrel::ui
