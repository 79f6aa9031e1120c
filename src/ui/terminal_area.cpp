/*
 * Shows one of three pages for the active instance: a notice when there are no terminals, the
 * history with the input below it, or a program's full screen. The constructor builds all the
 * pages once; _buildTerminalArea then picks the page from the state, syncs the views and moves the
 * keyboard focus when the full screen comes or goes. The history page has its own inner choice
 * between an empty notice and the list of blocks.
 */
#include "ui/terminal_area.h"

#include "core/workspace/terminal_state.h"
#include "ui/history/find_bar.h"
#include "ui/history/history_find.h"
#include "ui/history/history_view.h"
#include "ui/input_panel.h"
#include "ui/screen_view.h"
#include "ui/theme.h"
#include "ui/ui_style.h"

#include <QLabel>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace sorrel::ui {

TerminalArea::TerminalArea(SorrelTerminalState &state, std::function<bool(QKeyEvent *)> screenKeys,
                           QWidget *parent)
    : QWidget(parent), m_state(state)
{
    // A stacked layout shows the first widget added to it, so the notice is the page until
    // _buildTerminalArea chooses.
    m_pages = new QStackedLayout(this);

    m_noTerminal = new QLabel(QStringLiteral("No terminal"), this);
    m_noTerminal->setTextFormat(Qt::PlainText);
    m_noTerminal->setAlignment(Qt::AlignCenter);
    setTextColor(m_noTerminal, theme::noTerminalText());
    m_pages->addWidget(m_noTerminal);

    m_workspace = new QWidget(this);
    auto *column = new QVBoxLayout(m_workspace);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_historyPages = new QStackedWidget(m_workspace);
    m_noCommands = new QLabel(QStringLiteral("No commands executed yet"), m_historyPages);
    m_noCommands->setTextFormat(Qt::PlainText);
    m_noCommands->setAlignment(Qt::AlignCenter);
    m_noCommands->setFont(nerdFont(14));
    setTextColor(m_noCommands, theme::emptyHistoryText());
    m_history = new HistoryView(m_state, m_historyPages);
    m_historyPages->addWidget(m_noCommands);
    m_historyPages->addWidget(m_history);
    m_findBar = new FindBar(m_workspace);
    column->addWidget(m_findBar, 0);
    // Takes all the spare height, so the find bar and the input keep to what they need.
    column->addWidget(m_historyPages, 1);
    m_input = new InputPanel(m_state, std::move(screenKeys), m_workspace);
    column->addWidget(m_input, 0);
    // Works on the history view and the find bar by reference, so both have to be built first.
    m_find = new HistoryFind(*m_history, *m_findBar, this);
    connect(m_find, &HistoryFind::closed, this,
            [this] { m_input->input()->setFocus(Qt::OtherFocusReason); });
    m_pages->addWidget(m_workspace);
    // Must exist before the area's first resize event, since resizeEvent calls sync() on it.
    m_screen = new ScreenView(m_state, this);
    m_pages->addWidget(m_screen);
}

void TerminalArea::_buildTerminalArea()
{
    const bool any = !m_state._terminals.isEmpty();
    const SorrelTerminalInstance *active = m_state.activeInstance();
    // Terminals without an active instance count as not full screen, so the workspace page shows,
    // with its empty notice.
    const bool fullScreen = active && active->fullScreen();
    QWidget *page = !any         ? static_cast<QWidget *>(m_noTerminal)
                    : fullScreen ? static_cast<QWidget *>(m_screen)
                                 : m_workspace;
    // Read before the page changes: the input gets the focus only on the way back from a full
    // screen. Refreshes that stay on the workspace leave the focus where it is, in the find bar
    // for example.
    const bool wasScreen = m_pages->currentWidget() == m_screen;
    m_pages->setCurrentWidget(page);
    m_screen->sync();
    // The program takes the keys while its screen shows; the command input gets them back.
    if (fullScreen && !m_screen->hasFocus() && window()->isActiveWindow())
        m_screen->setFocus(Qt::OtherFocusReason);
    _buildCommandHistory();
    m_input->sync();
    if (wasScreen && page == m_workspace)
        m_input->input()->setFocus(Qt::OtherFocusReason);
}

void TerminalArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The screen's page hears of sizes only while it shows; the next program must start
    // at the size the area has now, not at one from before the window last changed.
    m_screen->sync();
}

// No active instance and an instance without blocks both show the notice. The find is told last,
// once the view it searches has been synced.
void TerminalArea::_buildCommandHistory()
{
    SorrelTerminalInstance *instance = m_state.activeInstance();
    const bool hasBlocks = instance && !instance->blocks.isEmpty();
    m_historyPages->setCurrentWidget(hasBlocks ? static_cast<QWidget *>(m_history) : m_noCommands);
    // Also with no blocks, so that views of another instance let go of its output.
    m_history->sync();
    m_find->historyChanged();
}

} // namespace sorrel::ui
