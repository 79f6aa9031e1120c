// Underscore names (`_createNewTerminal`, `_terminals`, ...) are the names the system's design
// gives the workspace's operations and fields; C++ reserves `_Capital`, so the class drops its
// leading underscore. New code uses m_member and lowerCamel.
// The workspace: the instances, the active one, the command input with its suggestions and
// the view settings, with every operation the views call. It coordinates; each instance's
// pipelines own their state and reach it through an InstanceHost.
#pragma once

#include "core/full_screen/full_screen_area.h"
#include "core/input/input_model.h"
#include "core/input/key_event.h"
#include "core/input/line_editor.h"
#include "core/output/clean_aside.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/output_budget.h"
#include "core/workspace/terminal_instance.h"
#include "core/workspace/view_handles.h"
#include "pty/pty.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace sorrel {

class ShellIntegrationFiles;

class SorrelTerminalState : public QObject
{
    Q_OBJECT
public:
    static constexpr double kMinFontScale = 0.7;
    static constexpr double kMaxFontScale = 2.5;
    static constexpr qsizetype kInlineCleaningLimit = sorrel::kInlineCleaningLimit;

    SorrelTerminalState(PtyLauncher &launcher, FrameScheduler &frames, QObject *parent = nullptr);
    ~SorrelTerminalState() override;

    // What each new instance runs. By default the system's shell, with integration where
    // the scripts could be written; tests hand in their own.
    void setLaunchPolicy(std::function<ShellLaunch()> policy);

    // Set-up, once before the first frame: listens to the input and starts the first
    // instance after the first frame.
    void initState();
    // Tear-down, once: releases the handles and ends every shell.
    void dispose();

    // Runs the change, then asks for a rebuild on the next frame.
    void setState(const std::function<void()> &change = {});

    // Instances
    void _createNewTerminal(bool autoFocus = false);
    void _switchToTerminal(qint64 index);
    void _closeTerminal(qint64 index);
    SorrelTerminalInstance *activeInstance() const;

    // Commands and output
    void _sendCommandToActive(const QString &text);
    void _scrollToBottom();
    void _onShellOutput(const std::shared_ptr<SorrelTerminalInstance> &instance,
                        const QString &chunk);
    // The prompt rules on a chunk of an instance's output (its directory, and completion
    // when it ends like a prompt), without taking the chunk as output.
    void _processCommandBlocksForInstance(SorrelTerminalInstance &instance, QStringView chunk);

    // Running programs
    // A control character typed for the active instance's running command (ETX for
    // Ctrl+C, EOT, SUB, FS); false, and nothing sent, when no command runs there.
    bool _sendControlToActive(char byte);
    // Reads the terminal mode of an instance (by default the active one) again: before a
    // key is typed, and after its output.
    void _refreshInputMode(SorrelTerminalInstance *instance = nullptr);
    // Full-screen programs: the cells the terminal area holds, and the keys, paste and
    // wheel for the active instance's screen.
    FullScreenArea &fullScreens() { return m_fullScreens; }

    // Command input
    void _updateAutocomplete();
    bool _handleInputKey(const KeyEvent &event);
    // The line-editing keys, asked after _handleInputKey: readline's emacs keys, Ctrl+R
    // for the history search, Ctrl+L to clear the view, Right or End to take the ghost
    // suggestion. True when the key was taken.
    bool _handleLineEditKey(const KeyEvent &event);
    // The history walk and search, the kill buffer, the ghost suggestion and completion
    // from the shell.
    LineEditor &lineEditor() { return m_lineEditor; }
    // As `clear` would: the history scrolls so that the view starts empty below the
    // blocks there are; none is removed.
    void _clearView();
    void _completeSelection();
    void _handleSubmit(const QString &text);
    void _tapSuggestion(qint64 index);

    // Held output: the budget for all instances together (its limits injectable for tests).
    OutputBudget &outputBudget() { return m_outputBudget; }

    // View settings
    void toggleSidebar();
    void zoomBy(double scrollDeltaY);

    bool _sidebarExpanded = true;
    double _fontScale = 1.0;
    QList<std::shared_ptr<SorrelTerminalInstance>> _terminals;
    qint64 _activeIndex = 0;
    std::unique_ptr<InputModel> _commandController;
    std::unique_ptr<FocusHandle> _inputFocusNode;
    std::unique_ptr<ScrollHandle> _historyScrollController;
    QStringList _suggestions;
    qint64 _selectedSuggestion = 0;

signals:
    // A change that must be shown; the view rebuilds on the next frame.
    void stateChanged();
    // An instance's full-screen program drew; its screen says which rows changed.
    void fullScreenDrawn();

private:
    class Host; // what the instances' pipelines see of the workspace

    PtyLauncher &m_launcher;
    FrameScheduler &m_frames;
    std::unique_ptr<Host> m_host;
    int m_inputListener = 0;
    bool m_disposed = false;
    bool m_scrollPending = false;
    QElapsedTimer m_clock;
    std::function<ShellLaunch()> m_launchPolicy;
    std::unique_ptr<ShellIntegrationFiles> m_integrationFiles; // written at the first launch
    LineEditor m_lineEditor;
    OutputBudget m_outputBudget;
    FullScreenArea m_fullScreens;
};

} // namespace sorrel
