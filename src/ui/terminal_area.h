// The terminal area: "No terminal" when there is no instance, otherwise the active
// instance's command history above the command input panel.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QStackedLayout;
class QStackedWidget;

namespace sorrel {
class SorrelTerminalState;
}

namespace sorrel::ui {

class FindBar;
class HistoryFind;
class HistoryView;
class InputPanel;
class ScreenView;

class TerminalArea : public QWidget
{
    Q_OBJECT
public:
    TerminalArea(SorrelTerminalState &state, std::function<bool(QKeyEvent *)> screenKeys,
                 QWidget *parent = nullptr);

    void _buildTerminalArea(); // brings the area in line with the workspace

    HistoryView *history() const { return m_history; }
    InputPanel *inputPanel() const { return m_input; }
    // The find bar over the history, and what finds its matches.
    FindBar *findBar() const { return m_findBar; }
    HistoryFind *historyFind() const { return m_find; }
    // The active instance's full-screen program, in place of the history and the input.
    ScreenView *screenView() const { return m_screen; }
    // The empty states, shown or hidden.
    QLabel *noTerminalLabel() const { return m_noTerminal; }
    QLabel *noCommandsLabel() const { return m_noCommands; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _buildCommandHistory();

    SorrelTerminalState &m_state;
    QStackedLayout *m_pages = nullptr;
    QLabel *m_noTerminal = nullptr;
    QWidget *m_workspace = nullptr;
    QStackedWidget *m_historyPages = nullptr;
    QLabel *m_noCommands = nullptr;
    HistoryView *m_history = nullptr;
    FindBar *m_findBar = nullptr;
    HistoryFind *m_find = nullptr;
    InputPanel *m_input = nullptr;
    ScreenView *m_screen = nullptr;
};

} // namespace sorrel::ui
