// The workspace: the terminal instances, the active one, the command input with its
// suggestions, and the view settings, with every operation the views call. It holds
// all state; views read it and rebuild when it announces a change.
#pragma once

#include "core/output/completed_output.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/handles.h"
#include "core/workspace/output_budget.h"
#include "core/workspace/terminal_instance.h"
#include "pty/pty.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

namespace sorrel {

class ShellIntegrationFiles;

class SorrelTerminalState : public QObject
{
    Q_OBJECT
public:
    static constexpr double kMinFontScale = 0.7;
    static constexpr double kMaxFontScale = 2.5;
    // Output up to this many characters is cleaned on the spot when its command
    // completes; more is cleaned on a worker thread, so the UI never waits for it.
    static constexpr qsizetype kInlineCleaningLimit = 512 * 1024;
    // A block that runs again (more output followed its prompt) is completed at its next
    // prompt at once when that is cheap next to the output it took since; otherwise once
    // its output has paused this long, so that a stream of prompt-like chunks does not
    // clean everything again for each of them.
    static constexpr qsizetype kCheapCompletion = 4096;
    static constexpr int kQuietMs = 50;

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
    void _processCommandBlocksForInstance(SorrelTerminalInstance &instance, QStringView chunk);

    // Running programs
    // A control character typed for the active instance's running command (ETX for
    // Ctrl+C, EOT, SUB, FS); false, and nothing sent, when no command runs there.
    bool _sendControlToActive(char byte);
    // Reads the active instance's terminal mode again (before a key is typed).
    void _refreshInputMode();

    // Full-screen programs (full_screen_sessions.cpp). The views say how many cells the
    // terminal area holds; the active instance's screen takes its keys, paste and wheel
    // (each false, and nothing sent, when it has no screen open).
    void _resizeFullScreens(int rows, int columns);
    bool _sendKeyToFullScreen(TerminalKey key, KeyModifiers modifiers = {});
    bool _sendTextToFullScreen(const QString &text, KeyModifiers modifiers = {});
    bool _pasteToFullScreen(const QString &text);
    bool _wheelOnFullScreen(int row, int column, bool up, KeyModifiers modifiers = {});
    int fullScreenRows() const { return m_screenRows; }
    int fullScreenColumns() const { return m_screenColumns; }

    // Command input
    void _updateAutocomplete();
    bool _handleInputKey(const KeyEvent &event);
    void _completeSelection();
    void _handleSubmit(const QString &text);
    void _tapSuggestion(qint64 index);

    // Held output: the budget for all instances together (injectable for tests).
    void setOutputLimits(const OutputLimits &limits) { m_outputBudget.setLimits(limits); }
    const OutputBudget &outputBudget() const { return m_outputBudget; }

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
    void takeEntry(const QString &entry);
    void completeLastBlock(SorrelTerminalInstance &instance);
    void settleBlock(SorrelTerminalInstance &instance, qsizetype index, CompletedOutput done);
    void finishCleaning(const std::weak_ptr<SorrelTerminalInstance> &weak, qsizetype index,
                        const std::shared_ptr<CleaningJob> &job, CompletedOutput done);
    void cleanAside(std::function<CompletedOutput()> work,
                    std::function<void(const CompletedOutput &)> then);
    void reopenLastBlock(SorrelTerminalInstance &instance);
    void handOverOutput(SorrelTerminalInstance &instance);
    void closeLastBlockOutput(SorrelTerminalInstance &instance);
    void completeWhenQuiet();
    std::weak_ptr<SorrelTerminalInstance>
    findInstance(const SorrelTerminalInstance &instance) const;
    void onShellExited(SorrelTerminalInstance &instance);
    ShellLaunch nextLaunch();

    // Output without marks, completed by the prompt rules.
    void onPlainOutput(const std::shared_ptr<SorrelTerminalInstance> &instance,
                       const QString &chunk);
    // An integrated shell's output, split by its marks (marked_blocks.cpp).
    void onMarkedOutput(const std::shared_ptr<SorrelTerminalInstance> &instance,
                        const QString &chunk);
    void startMarkedBlocks(SorrelTerminalInstance &instance);
    void onMark(SorrelTerminalInstance &instance, const ShellSegment &mark);
    void onMarkedText(SorrelTerminalInstance &instance, const QString &text);
    bool sendToMarkedShell(SorrelTerminalInstance &instance, const QString &text,
                           const QString &command);
    void completeMarkedBlock(SorrelTerminalInstance &instance, qsizetype index,
                             std::optional<int> status, qint64 durationMs);
    void completeUnranBlock(SorrelTerminalInstance &instance);
    void endMarkedShell(SorrelTerminalInstance &instance);
    void appendMarkedOutput(SorrelTerminalInstance &instance, const QString &text);

    // Output that may belong to a full-screen program: to its screen while one is open,
    // else to `toBlocks`.
    using OutputSink = std::function<void(const QString &)>;
    void routeOutput(SorrelTerminalInstance &instance, const QString &text,
                     const OutputSink &toBlocks);
    OutputSink blockSink(SorrelTerminalInstance &instance);
    bool programTakesKeys(const SorrelTerminalInstance &instance) const;
    void openFullScreen(SorrelTerminalInstance &instance, FullScreenSession::Trigger trigger);
    void retellScreenSize(const std::weak_ptr<SorrelTerminalInstance> &weak,
                          const FullScreenSession *session, int checksLeft);
    void feedFullScreen(SorrelTerminalInstance &instance, const QString &text);
    void closeFullScreen(SorrelTerminalInstance &instance, const OutputSink &toBlocks);
    void flashFullScreen(SorrelTerminalInstance &instance, const ScreenSwitchScanner::Piece &flash,
                         const OutputSink &toBlocks);
    qsizetype sessionBlock(const SorrelTerminalInstance &instance) const;
    QString sessionProgram(const SorrelTerminalInstance &instance, qsizetype block) const;
    bool writeToFullScreen(const QByteArray &bytes);
    void writeToShell(SorrelTerminalInstance &instance, const QString &text);
    // Only the shown instance's output is watched; the others' is taken in a shared turn.
    void watchActiveOnly();
    void refreshInputMode(SorrelTerminalInstance &instance);
    void sendSecret(SorrelTerminalInstance &instance);
    bool walkHistory(int step);

    PtyLauncher &m_launcher;
    FrameScheduler &m_frames;
    int m_inputListener = 0;
    bool m_disposed = false;
    bool m_scrollPending = false;
    QElapsedTimer m_clock;
    QTimer m_quietTimer;
    std::function<ShellLaunch()> m_launchPolicy;
    std::unique_ptr<ShellIntegrationFiles> m_integrationFiles; // written at the first launch
    // Up/Down through the active instance's commands: the block shown, or -1.
    qsizetype m_historyBlock = -1;
    bool m_recalling = false; // the input takes a recalled command
    OutputBudget m_outputBudget;
    // The cells the terminal area holds, as the views last said.
    int m_screenRows = kDefaultTerminalSize.rows;
    int m_screenColumns = kDefaultTerminalSize.columns;
};

} // namespace sorrel
