// The keyboard's way around the window: F6 and Shift+F6 go from pane to pane (command
// line, sidebar, history), Escape comes back to the command line, Ctrl+Shift+B folds the
// sidebar, and in the history Up, Down, Home and End move from block to block, each block
// reached being told to assistive technology. Tab in the command line stays completion's.
#pragma once

#include <QKeyEvent>

namespace sorrel {
class SorrelTerminalState;
}

namespace sorrel::ui {

class Sidebar;
class TerminalArea;

class KeyboardPanes
{
public:
    // A screen reader follows the selected block, however it was selected.
    KeyboardPanes(SorrelTerminalState &state, Sidebar *sidebar, TerminalArea *area);

    // True when the key was one of these and was acted on.
    bool handleKey(QKeyEvent *event);
    // Moves the focus to the next pane shown (or the one before), wrapping around.
    void cyclePanes(bool forward);
    // The block the history's keys are on; -1 while they have not moved.
    int currentBlock() const;

private:
    enum class Pane
    {
        Line,
        Sidebar,
        History,
    };
    Pane focusedPane() const;
    void focusPane(Pane pane);
    bool handleHistoryKey(int key);
    void moveToBlock(int block);

    SorrelTerminalState &m_state;
    Sidebar *m_sidebar;
    TerminalArea *m_area;
};

} // namespace sorrel::ui
