// One shell in its pseudo-terminal, with its command history, the output its last block
// has taken and its live text, and the pipelines its output goes through: the prompt
// rules, the marks of an integrated shell, and full-screen programs.
#pragma once

#include "core/full_screen/full_screen_router.h"
#include "core/input/command_history.h"
#include "core/output/block_output.h"
#include "core/output/live_output.h"
#include "core/output/prompt_rule_blocks.h"
#include "core/output/utf8_decoder.h"
#include "core/shell/marked_blocks.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/broadcast_channel.h"
#include "core/workspace/command_block.h"
#include "core/workspace/instance_host.h"
#include "core/workspace/output_budget.h"
#include "pty/pty.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace sorrel {

class SorrelTerminalInstance
{
public:
    // Without a process when the shell failed to start. A nonce says the shell runs with
    // integration: its output is split by its marks.
    SorrelTerminalInstance(std::unique_ptr<PtyProcess> process, InstanceHost &host,
                           const QString &nonce = {});
    ~SorrelTerminalInstance();
    SorrelTerminalInstance(const SorrelTerminalInstance &) = delete;
    SorrelTerminalInstance &operator=(const SorrelTerminalInstance &) = delete;

    // Asks the shell to end, closes the live channel and lets go of the process.
    void kill();
    // Shown or not: only the shown instance's output is watched (the others' is taken in
    // a shared turn) and rendered aside of the views' thread.
    void setWatched(bool watched);

    // A chunk of the shell's output, through the pipelines.
    void receive(const QString &chunk);
    // The shell ended on its own: its running block is completed with what it printed.
    void shellEnded();
    // A line submitted for the shell: its input, or a new block. Blank lines are the
    // caller's to drop.
    void submit(const QString &line, const QString &command);

    // For the budget for held output: the running output gives way to what it keeps of
    // it (the old one is handed back, to be let go of elsewhere), and characters [from,
    // to) of a block's output to the line that says what went, a line of its own. A cut
    // past blockSettledLength() takes the rest of the output along: the last block may
    // run again, and what later output may still change is kept only as it came.
    LiveOutput replaceRunningOutput(LiveOutput kept);
    void elideBlockOutput(qsizetype index, qsizetype from, qsizetype to, const QString &line);
    qsizetype blockSettledLength(qsizetype index) const;
    // What the running output holds, with the text kept beside it (two bytes a character).
    qint64 runningBytes() const;
    // The lines and UTF-8 bytes of the running output's text, from running totals.
    Elided runningExtent() const;
    // An allocation for output failed: the running output, whose state is not to be
    // trusted then, goes whole, one line saying what went, and the workspace makes room.
    // Never throws.
    void allocationFailed();

    PromptRuleBlocks &promptBlocks() { return m_promptBlocks; }
    // Present when the shell runs with integration (its launch had a nonce).
    MarkedBlocks *marked() const { return m_marked.get(); }
    FullScreenRouter &screens() { return m_screens; }
    // A full-screen program's screen, while one runs; output then goes there.
    FullScreenSession *fullScreen() const { return m_screens.session(); }
    // The pipelines' timers and workers' results are bound to this: none comes back once
    // the instance has been killed.
    QObject *pendingWork() const { return m_pendingWork.get(); }

    std::unique_ptr<PtyProcess> pty;
    QString startError;       // why the shell did not start ("Failed to create PTY: ...")
    bool writeFailed = false; // a write did not reach the shell (it had gone)
    QList<CommandBlock> blocks;
    QString currentCommand;  // trimmed command awaiting its prompt; "" when none
    LiveOutput outputBuffer; // output the last block has not settled
    // An integrated shell's running command's output as a terminal lays it out.
    std::unique_ptr<BlockOutput> blockOutput;
    QString cwd; // directory named by the last recognised prompt
    BroadcastChannel<LiveText> outputStream;
    bool shellExited = false;  // the shell ended on its own
    Utf8StreamDecoder decoder; // completes characters split between chunks
    // The terminal reads a line without echoing it (a password prompt): what is typed
    // goes to the program and nowhere else.
    bool readsSecret = false;
    // The terminal's mode as last read (none where the platform keeps it to itself).
    std::optional<PtyInputMode> inputMode;
    // What the shell saved before it started, then the commands typed here.
    CommandHistory history;
    // Ctrl+L: the blocks before this one are scrolled out of the view (-1: none).
    qsizetype viewClearedAt = -1;
    // The shell's line editor has bracketed paste on (the last switch it printed).
    bool bracketedPaste = false;
    // The bytes that enter a line for the shell: a line of several lines goes as one
    // bracketed paste where the editor has it on.
    QByteArray lineBytes(const QString &text) const;
    // The shell as it was started, for completion: its kind, its program, the user's own
    // environment (without the integration's variables) and where it started.
    ShellKind shellKind = ShellKind::Other;
    QString shellProgram;
    QProcessEnvironment shellEnvironment;
    QString startDirectory;
    QString shellNamesFile; // its aliases and functions, when it is integrated

    // The block whose text the live channel carries, or -1: the running command's, the
    // one taking output at an integrated shell's prompt, else the last while a command
    // awaits its prompt.
    qsizetype liveBlock() const;
    // A command runs: an integrated shell said so by its marks; otherwise a block awaits
    // its prompt.
    bool commandRunning() const;
    // An integrated shell's command runs: a line sent now is that command's input.
    bool commandTakesInput() const
    {
        return m_marked && m_marked->active() && m_marked->runningBlock() >= 0;
    }

private:
    // Output a screen does not take goes to whichever blocks stand now.
    void toBlocks(const QString &text);
    void trackBracketedPaste(QStringView chunk);
    // Runs one step of the pipelines; an allocation that fails in it ends the step.
    template <typename Step> void survive(Step step);

    InstanceHost &m_host;
    std::unique_ptr<QObject> m_pendingWork = std::make_unique<QObject>();
    PromptRuleBlocks m_promptBlocks;
    std::unique_ptr<MarkedBlocks> m_marked;
    FullScreenRouter m_screens;
    QString m_pasteSwitchTail; // the start of a bracketed-paste switch the last chunk cut
};

} // namespace sorrel
