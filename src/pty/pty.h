// The pseudo-terminal seam: the workspace starts shells through a PtyLauncher and
// talks to each one through a PtyProcess. One backend per OS implements it; tests
// use a fake. Everything here runs on the UI thread.
#pragma once

#include "pty/terminal_defaults.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace sorrel {

struct PtyStartOptions
{
    QString executable;                      // path or bare name, looked up on PATH
    QStringList arguments;                   // full argv: the executable string first
    QProcessEnvironment environment;         // the whole environment handed to the shell
    std::optional<QString> workingDirectory; // none: the backend's default
    int rows = kDefaultTerminalSize.rows;
    int columns = kDefaultTerminalSize.columns;
};

// How the terminal's line discipline treats what is typed, where the platform can tell.
struct PtyInputMode
{
    bool echo = true;      // typed characters are echoed
    bool canonical = true; // input is read a line at a time
    // A program the shell started has the terminal (its own process group is in front),
    // so the modes above are that program's, not the shell's own line editor's.
    bool programInFront = false;
    bool signalKeys = true;      // the interrupt and suspend keys signal
    bool outputProcessed = true; // output is post-processed (LF made CR LF)
};

// One running shell. Output arrives as byte chunks, in order, on the UI thread.
class PtyProcess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PtyProcess() override = default;

    virtual qint64 processId() const = 0;

    // Queues the bytes for the shell; never blocks. Returns false when they cannot be
    // delivered (the shell has gone).
    virtual bool write(const QByteArray &bytes) = 0;

    // Asks the shell to end (SIGTERM or the platform's equivalent) and makes sure it
    // really ends and leaves nothing behind. Safe to call more than once. No signal is
    // emitted after kill() returns.
    virtual void kill() = 0;

    // The terminal's input mode now; none where the platform cannot read it (Windows'
    // pseudo console keeps it to itself).
    virtual std::optional<PtyInputMode> inputMode() const { return std::nullopt; }

    // Gives the terminal a new size; the program in front hears of it (SIGWINCH or the
    // console's own event). False where the size cannot be changed or the shell has gone.
    virtual bool resize(int rows, int columns)
    {
        Q_UNUSED(rows);
        Q_UNUSED(columns);
        return false;
    }

    // Whether the shell's output is being watched (its instance is on screen). Backends
    // that can hold output back take that of unwatched shells more slowly, so that many
    // floods out of sight do not slow down the one in view or the typing. Nothing is lost
    // or reordered either way. Shells start watched.
    virtual void setWatched(bool watched) { Q_UNUSED(watched); }

    // Destroying a process object implies kill(). The owner may destroy it at once after
    // kill(); the backend finishes reaping the shell on its own, leaking no process and
    // no descriptor or handle.

signals:
    void outputReceived(const QByteArray &chunk);
    // The shell's output has ended and its process is gone. Emitted once.
    void exited();
};

// The step of starting a shell that failed.
enum class PtyStartStep
{
    FindProgram,           // the executable is missing, not runnable or a directory
    CheckWorkingDirectory, // the working directory asked for is missing or not one
    OpenTerminal,          // the pseudo terminal could not be opened or set up
    OpenReportPipe,        // the pipe the child reports its own failures through
    Fork,                  // no child process could be made
    SetUpChild,            // the child could not take the terminal (session, streams)
    ChangeDirectory,       // the child could not enter the working directory
    Exec,                  // the program was found but could not be run
    StartReading,          // no thread could be started to read the terminal
    StartSession,          // the platform's pseudo console or process (Windows)
};

struct PtyStartFailure
{
    PtyStartStep step = PtyStartStep::FindProgram;
    int code = 0; // errno on POSIX; 0 where the platform gives only the text in `error`
};

struct PtyStartResult
{
    PtyStartResult() = default;
    // Not an aggregate, so that a launcher with no structured failure to give (a test
    // double) can return {process, error} without a missing-initializer warning.
    PtyStartResult(std::unique_ptr<PtyProcess> started, QString message,
                   std::optional<PtyStartFailure> failed = std::nullopt)
        : process(std::move(started)), error(std::move(message)), failure(failed)
    {}

    std::unique_ptr<PtyProcess> process;    // null on failure
    QString error;                          // "Failed to create PTY: ..." on failure
    std::optional<PtyStartFailure> failure; // with every failure of the system launchers
};

class PtyLauncher
{
public:
    virtual ~PtyLauncher() = default;
    virtual PtyStartResult start(const PtyStartOptions &options) = 0;

    // How the last start() that failed went wrong; none while every start succeeded.
    // Kept for diagnostics after the result itself has been dropped.
    virtual std::optional<PtyStartFailure> lastFailure() const { return std::nullopt; }
};

// The launcher of the OS the program was built for.
std::unique_ptr<PtyLauncher> createSystemPtyLauncher();

} // namespace sorrel
