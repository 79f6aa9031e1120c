// One shell in its pseudo-terminal, with its command history, the output its last block
// has taken and its live text, and the pipelines its output goes through: the prompt
// rules, the marks of an integrated shell, and full-screen programs.
#pragma once

#include "core/full_screen/full_screen_router.h"
#include "core/output/live_output.h"
#include "core/output/prompt_rule_blocks.h"
#include "core/output/utf8_decoder.h"
#include "core/shell/marked_blocks.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/broadcast_channel.h"
#include "core/workspace/command_block.h"
#include "core/workspace/instance_host.h"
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

    // A chunk of the shell's output, through the pipelines.
    void receive(const QString &chunk);
    // The shell ended on its own: its running block is completed with what it printed.
    void shellEnded();
    // A line submitted for the shell: its input, or a new block. Blank lines are the
    // caller's to drop.
    void submit(const QString &line, const QString &command);

    // For the budget for held output: the running output gives way to what it keeps of
    // it (the old one is handed back, to be let go of elsewhere), and a block's output
    // to the line that says what went.
    LiveOutput replaceRunningOutput(LiveOutput kept);
    void elideBlockOutput(qsizetype index, const QString &line);
    // What the running output holds, with the text kept beside it (two bytes a character).
    qint64 runningBytes() const;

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
    QString cwd;             // directory named by the last recognised prompt
    BroadcastChannel<LiveText> outputStream;
    bool shellExited = false;  // the shell ended on its own
    Utf8StreamDecoder decoder; // completes characters split between chunks
    // The terminal reads a line without echoing it (a password prompt): what is typed
    // goes to the program and nowhere else.
    bool readsSecret = false;
    // The terminal's mode as last read (none where the platform keeps it to itself).
    std::optional<PtyInputMode> inputMode;
    // The shell as it was started, for completion: its kind, its program, the user's own
    // environment (without the integration's variables) and where it started.
    ShellKind shellKind = ShellKind::Other;
    QString shellProgram;
    QProcessEnvironment shellEnvironment;
    QString startDirectory;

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

    InstanceHost &m_host;
    std::unique_ptr<QObject> m_pendingWork = std::make_unique<QObject>();
    PromptRuleBlocks m_promptBlocks;
    std::unique_ptr<MarkedBlocks> m_marked;
    FullScreenRouter m_screens;
};

} // namespace sorrel
