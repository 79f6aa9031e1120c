// One shell in its pseudo-terminal, with its command history, the output its last block
// has taken, and the live text of its running block.
#pragma once

#include "core/full_screen/full_screen.h"
#include "core/output/escape_filter.h"
#include "core/output/live_output.h"
#include "core/output/utf8_decoder.h"
#include "core/shell/shell_marks.h"
#include "core/workspace/broadcast_channel.h"
#include "core/workspace/command_block.h"
#include "pty/pty.h"

#include <QList>
#include <QString>
#include <memory>

namespace sorrel {

// A completion being made on a worker. Should the block's output end before it is ready
// (at a submission or when the shell ends), what came meanwhile is handed over here.
struct CleaningJob
{
    bool clearsScreen = false;
    bool closed = false;
    LiveOutput late;
};

// Everything the shell prints from one submission to the next belongs to the block of
// the first of them, also what follows a prompt that completed it: the block then runs
// again until the next prompt or submission (the workspace holds the rules).
struct LastBlockOutput
{
    enum Owner : quint8
    {
        None,      // nothing submitted yet: output only gathers
        Running,   // the last block is running and takes the output
        Cleaning,  // its completed text is being made on a worker; output waits
        Completed, // it is complete; output that adds text makes it run again
    };
    Owner owner = None;
    bool reopened = false;       // running again after it completed
    bool completionDue = false;  // the last chunk ended like a prompt; completion waits
    qsizetype reopenedAt = 0;    // running again: the buffer's size before what came since
    qint64 lastChunkAt = 0;      // the workspace's clock (ms) at the last chunk
    qsizetype settledLength = 0; // Completed: its output up to here stays, whatever follows
    QString unsettled;           // Completed: the stripped output after that point
    std::shared_ptr<CleaningJob> cleaning;
};

// How an integrated shell's blocks stand, told by its marks. Once the first mark has come,
// blocks start and end by the marks alone: output can no longer end a block or change the
// directory, and the prompt and the echoed command line show nowhere.
struct MarkedShell
{
    enum Phase : quint8
    {
        Starting, // before the first prompt, or between a command's end and the next
        Prompt,   // the shell prints its prompt
        Input,    // the prompt is shown; the shell reads a line
        Output,   // a command line runs; what it prints is its block's
    };
    struct Pending
    {
        qsizetype block = -1;
        bool atPrompt = false; // the shell was reading a line when it was sent
        qint64 sentAt = 0;     // the workspace's clock (ms)
    };

    explicit MarkedShell(const QString &nonce) : scanner(nonce) {}

    ShellMarkScanner scanner;
    bool active = false; // a mark has come
    Phase phase = Starting;
    QList<Pending> pending;     // blocks sent and not yet run, oldest first
    qsizetype running = -1;     // the block whose command runs (between its C and D)
    qint64 startedAt = 0;       // when it started: sent, or the one before it ended
    qint64 lastEndAt = 0;       // the workspace's clock (ms) at the last command's end
    EscapeStringFilter strings; // titles and the like in the running command's output
    QString input;              // Input: what the shell printed since the oldest pending block
};

class SorrelTerminalInstance
{
public:
    // Without a process when the shell failed to start.
    explicit SorrelTerminalInstance(std::unique_ptr<PtyProcess> process);
    ~SorrelTerminalInstance();

    // Asks the shell to end, closes the live channel and lets go of the process.
    void kill();

    std::unique_ptr<PtyProcess> pty;
    QList<CommandBlock> blocks;
    QString currentCommand;    // trimmed command awaiting its prompt; "" when none
    LiveOutput outputBuffer;   // output the last block has not settled (see LastBlockOutput)
    LastBlockOutput lastBlock; // how that output stands towards the last block
    QString cwd;               // directory named by the last recognised prompt
    BroadcastChannel<LiveText> outputStream;
    bool shellExited = false;  // the shell ended on its own
    Utf8StreamDecoder decoder; // completes characters split between chunks
    // Present when the shell runs with integration (its launch had a nonce).
    std::unique_ptr<MarkedShell> marked;
    // The terminal reads a line without echoing it (a password prompt): what is typed
    // goes to the program and nowhere else.
    bool readsSecret = false;
    // The terminal's mode as last read (none where the platform keeps it to itself).
    std::optional<PtyInputMode> inputMode;
    // A full-screen program's screen, while one runs; output then goes there.
    std::unique_ptr<FullScreenSession> fullScreen;
    ScreenSwitchScanner screenSwitches;

    // A command runs: an integrated shell said so by its marks; otherwise a block awaits
    // its prompt.
    bool commandRunning() const;
    // An integrated shell's command runs: a line sent now is that command's input.
    bool commandTakesInput() const { return marked && marked->active && marked->running >= 0; }
};

} // namespace sorrel
