// Blocks of an integrated shell, made by its marks: a block holds exactly what its command
// printed between its output-start and end marks; what is printed at the prompt (a
// background job, a job notice) gets a block with no command. One per integrated
// instance, reaching the workspace only through its InstanceHost.
#pragma once

#include "core/output/escape_filter.h"
#include "core/shell/shell_marks.h"
#include "core/workspace/instance_host.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace sorrel {

class SorrelTerminalInstance;
class BlockLook;
class BlockOutput;

class MarkedBlocks
{
public:
    MarkedBlocks(SorrelTerminalInstance &instance, InstanceHost &host, const QString &nonce);
    MarkedBlocks(const MarkedBlocks &) = delete;
    MarkedBlocks &operator=(const MarkedBlocks &) = delete;

    // A chunk of the shell's output. Until the first mark comes (and if none ever does)
    // it goes through the prompt rules like any other shell's.
    void feed(const QString &chunk);
    // A line typed for this shell: the running command's input, or else a new block. A new
    // block's line is written once the shell shows its prompt (its end mark), one line per
    // prompt: a command's end alone proves nothing, a program may have printed it. False,
    // and nothing done, until the first mark has come.
    bool send(const QString &text, const QString &command);
    // Output for the running command's block (none is taken while no command runs).
    void appendOutput(const QString &text);
    // The shell is gone (`exit`, or it was killed): what it printed stays, and no block
    // waits any longer.
    void shellEnded();
    // The instance is shown: its output is rendered aside of the views' thread. Others
    // take their turns on it as before, so that many floods out of sight load no more
    // of the machine than that thread's share.
    void setWatched(bool watched);

    // Once the first mark has come, blocks start and end by the marks alone: output can
    // no longer end a block or change the directory.
    bool active() const { return m_active; }
    // The block whose command runs (between its output-start and end marks), or -1.
    qsizetype runningBlock() const { return m_running; }
    // The block with no command that takes what is printed at the prompt, while it does;
    // or -1.
    qsizetype promptOutputBlock() const { return m_loose; }

private:
    enum Phase : quint8
    {
        Starting, // before the first prompt, or between a command's end and the next
        Closing,  // after a command's end, the prompt's hooks run until the directory mark
        Prompt,   // the shell prints its prompt
        Input,    // the prompt is shown; the shell reads a line
        Output,   // a command line runs; what it prints is its block's
    };
    struct Pending
    {
        qsizetype block = -1;
        bool atPrompt = false; // the shell was reading a line when it was sent
        qint64 sentAt = 0;     // the host's clock (ms)
        int breaks = 0;        // line breaks in the command: its echo has as many more
        QByteArray held;       // the line, until the shell's prompt is there to read it
    };

    void start();
    void onMark(const ShellSegment &mark);
    void onText(const QString &text);
    void complete(qsizetype index, std::optional<int> status, qint64 durationMs);
    void settle(qsizetype index, const QString &text, std::optional<int> status, qint64 durationMs,
                std::shared_ptr<const BlockLook> look);
    void completeUnran();
    void atPromptText(const QString &text);
    // The running output, made on first need.
    BlockOutput &output();
    // What the running output shows now goes to the views.
    void showOutput();
    void closePromptOutput();
    void releaseClosing();
    void nestedShellEnded(int status);
    void giveWay();

    SorrelTerminalInstance &m_instance;
    InstanceHost &m_host;
    ShellMarkScanner m_scanner;
    bool m_active = false; // a mark has come
    bool m_watched = true;
    Phase m_phase = Starting;
    QList<Pending> m_pending;     // blocks sent and not yet run, oldest first
    qsizetype m_running = -1;     // the block whose command runs (between its C and D)
    qint64 m_startedAt = 0;       // when it started: sent, or the one before it ended
    qint64 m_lastEndAt = 0;       // the host's clock (ms) at the last command's end
    EscapeStringFilter m_strings; // titles and the like in the running command's output
    QString m_input;              // Input: what the shell printed since the oldest pending block
    qsizetype m_loose = -1;       // the block taking output at the prompt, or -1
    EscapeStringFilter m_looseStrings;
    QString m_blank;   // at the prompt, with no block for it yet: nothing visible so far
    QString m_closing; // Closing: what came after the end mark, the hooks' unless another end comes
    // Commands that started a shell of ours (a nested bash, `exec zsh`), innermost last:
    // their blocks end when that shell's first prompt comes, and take their status when
    // it ends and the shell before it marks the end (-1: a line no block stands for).
    struct Nested
    {
        qsizetype block = -1;
        qint64 startedAt = 0;
    };
    QList<Nested> m_nested;
};

} // namespace sorrel
