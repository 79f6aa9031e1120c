// The POSIX launcher: each shell runs on its own pseudo terminal (posix_openpt) as the
// leader of a new session, started with fork + execve. Output is read on a thread per
// terminal and handed to the UI thread; writes go through a socket notifier; ended shells
// are reaped by polling waitpid, never through a SIGCHLD handler.

#include "pty/pty.h"
#include "pty/pty_posix_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace sorrel {
namespace {

constexpr qint64 ReadChunkSize = 64 * 1024;
// The UI thread takes output a piece of at most about this size per event, so that other
// events come between the pieces of a flood (64 KiB of short lines keep the workspace
// busy for several milliseconds).
constexpr qsizetype TakeChunkSize = 64 * 1024;
constexpr int ReaperPollMs = 20;
constexpr int KillGraceMs = 2000;
constexpr int AlivePollMs = 500;  // notices a shell that ended while others hold its terminal
constexpr int ExitPollMs = 10;    // once the output has ended, the process is about to go
constexpr int LateOutputMs = 200; // output may still be in flight when the shell is reaped

QString failure(int error)
{
    return QStringLiteral("Failed to create PTY: ") + QString::fromLocal8Bit(std::strerror(error));
}

void closeQuietly(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Descriptors a new shell must leave free: with none left the program itself can open
// nothing (a file, a pipe, a sanitizer's memory probe) until a shell is closed.
constexpr int ReservedDescriptors = 16;

// True when `count` more descriptors could be opened; none is kept.
bool descriptorsFree(int count)
{
    std::vector<int> held;
    held.reserve(size_t(count));
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    while (fd >= 0) {
        held.push_back(fd);
        if (int(held.size()) == count)
            break;
        fd = ::fcntl(held.front(), F_DUPFD_CLOEXEC, 0);
    }
    const bool free = int(held.size()) == count;
    for (int &each : held)
        closeQuietly(each);
    return free;
}

bool setFdFlag(int fd, int getCmd, int setCmd, int flag)
{
    const int flags = ::fcntl(fd, getCmd);
    return flags >= 0 && ::fcntl(fd, setCmd, flags | flag) == 0;
}

// Writing to a terminal whose other side has gone must never end the program.
void ignoreSigpipeOnce()
{
    static const bool done = [] {
        struct sigaction current = {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
        return true;
    }();
    Q_UNUSED(done);
}

// Owns the ids of shells that were killed but may not have ended yet. It outlives every
// process object, polls waitpid without blocking, and escalates to SIGKILL after a grace
// period, so no zombie is left behind whoever drops the process object.
class ChildReaper : public QObject
{
public:
    static ChildReaper &instance()
    {
        static auto *reaper = new ChildReaper; // lives until the program ends
        return *reaper;
    }

    void adopt(pid_t pid)
    {
        if (reaped(pid))
            return;
        Pending pending{pid, {}, false};
        pending.since.start();
        m_pending.append(pending);
        if (!m_timer.isActive())
            m_timer.start();
    }

private:
    struct Pending
    {
        pid_t pid;
        QElapsedTimer since; // the grace period runs from adoption
        bool killed;
    };

    ChildReaper()
    {
        m_timer.setInterval(ReaperPollMs);
        connect(&m_timer, &QTimer::timeout, this, &ChildReaper::poll);
        if (auto *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, &ChildReaper::finishAll);
    }

    static bool reaped(pid_t pid)
    {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        return r == pid || (r < 0 && errno == ECHILD);
    }

    void poll()
    {
        for (qsizetype i = m_pending.size() - 1; i >= 0; --i) {
            Pending &p = m_pending[i];
            if (reaped(p.pid)) {
                m_pending.removeAt(i);
            } else if (!p.killed && p.since.hasExpired(KillGraceMs)) {
                ::kill(p.pid, SIGKILL);
                p.killed = true;
            }
        }
        if (m_pending.isEmpty())
            m_timer.stop();
    }

    void finishAll()
    {
        for (const Pending &p : std::as_const(m_pending)) {
            ::kill(p.pid, SIGKILL);
            while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pending.clear();
        m_timer.stop();
    }

    QList<Pending> m_pending;
    QTimer m_timer;
};

class PosixPtyProcess;

// The output of unwatched shells is taken in one shared turn: one piece at a time for
// one of them, round-robin, however many wait, and for at most a quarter of the UI
// thread's time. Twenty floods out of sight then cost the UI thread less than one in
// view, and since their readers stop at their limit, their programs wait on their
// terminals instead of competing with the UI thread and the display server for the
// processor.
class UnwatchedTurn : public QObject
{
public:
    static constexpr qint64 kWindowNs = 16'000'000; // about a frame
    static constexpr qint64 kShareNs = kWindowNs / 4;

    static UnwatchedTurn &instance()
    {
        static auto *turn = new UnwatchedTurn; // lives until the program ends
        return *turn;
    }

    // Queues the process for a take (once); it is told through takeInTurn().
    void request(PosixPtyProcess *process);
    void cancel(PosixPtyProcess *process);

private:
    UnwatchedTurn();
    void runOne();
    void schedule();

    std::deque<QPointer<PosixPtyProcess>> m_waiting;
    bool m_scheduled = false;
    QElapsedTimer m_clock;
    qint64 m_windowStart = 0;
    qint64 m_spent = 0; // in the window from m_windowStart
    QTimer m_nextWindow;
};

class PosixPtyProcess final : public PtyProcess
{
public:
    PosixPtyProcess(pid_t pid, int masterFd)
        : m_processId(pid), m_pid(pid), m_masterFd(masterFd), m_reader(masterFd)
    {
        m_writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
        m_writeNotifier->setEnabled(false);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &PosixPtyProcess::flush);
        m_reapTimer.setInterval(AlivePollMs);
        connect(&m_reapTimer, &QTimer::timeout, this, &PosixPtyProcess::pollProcess);
        m_reapTimer.start();
    }

    ~PosixPtyProcess() override
    {
        kill();
        UnwatchedTurn::instance().cancel(this);
    }

    // False (with errno) when the terminal cannot be read.
    bool startReading()
    {
        return m_reader.start([this] { postTakeOutput(); });
    }

    qint64 processId() const override { return m_processId; }

    std::optional<PtyInputMode> inputMode() const override
    {
        // The master reads the terminal's settings, which the program on the other side
        // sets: a password prompt turns echo off and keeps line input.
        termios mode{};
        if (m_finished || m_masterFd < 0 || ::tcgetattr(m_masterFd, &mode) != 0)
            return std::nullopt;
        // The shell leads its session, so its process group is its own process id.
        const pid_t front = ::tcgetpgrp(m_masterFd);
        return PtyInputMode{(mode.c_lflag & ECHO) != 0, (mode.c_lflag & ICANON) != 0,
                            front > 0 && front != m_pid};
    }

    bool resize(int rows, int columns) override
    {
        if (m_finished || m_masterFd < 0)
            return false;
        // Set on the master; the kernel signals the terminal's foreground process group,
        // but only when the size changes. The same size is told again by hand: a program
        // that was not yet listening the first time hears of it then.
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(qBound(1, rows, int(USHRT_MAX)));
        size.ws_col = static_cast<unsigned short>(qBound(1, columns, int(USHRT_MAX)));
        struct winsize now = {};
        if (::ioctl(m_masterFd, TIOCGWINSZ, &now) == 0 && now.ws_row == size.ws_row &&
            now.ws_col == size.ws_col) {
            const pid_t front = ::tcgetpgrp(m_masterFd);
            return front > 0 && ::kill(-front, SIGWINCH) == 0;
        }
        return ::ioctl(m_masterFd, TIOCSWINSZ, &size) == 0;
    }

    bool write(const QByteArray &bytes) override
    {
        if (m_finished || m_outputEnded || m_masterFd < 0)
            return false;
        if (bytes.isEmpty())
            return true;
        if (!m_pending.isEmpty()) {
            m_pending.append(bytes);
            return true; // the write notifier is on
        }
        // Straight from the caller's buffer: only what the terminal does not take now is
        // copied, so a caller that wipes its bytes (a password) leaves no copy here.
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_masterFd, bytes.constData() + done, bytes.size() - done);
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_pending = bytes.sliced(done);
                m_writeNotifier->setEnabled(true);
                return true;
            } else {
                return false; // the shell has gone; the reader notices and reports its end
            }
        }
        return true;
    }

    void setWatched(bool watched) override
    {
        if (m_watched == watched)
            return;
        m_watched = watched;
        if (watched && m_inTurn) {
            // What waits in the shared turn is taken now, as watched output is.
            UnwatchedTurn::instance().cancel(this);
            m_inTurn = false;
            postTakeOutput();
        }
    }

    // Called by the shared turn.
    void takeInTurn()
    {
        m_inTurn = false;
        if (!m_finished && !m_outputEnded)
            takePiece();
    }

    void kill() override
    {
        if (m_finished && m_pid <= 0)
            return;
        m_finished = true;
        m_reapTimer.stop();
        m_pending.clear();
        m_reader.stop();
        m_writeNotifier->setEnabled(false);
        if (m_pid > 0) {
            // Interactive shells ignore SIGTERM; the hang-up from closing the master ends
            // them, and the reaper escalates to SIGKILL for anything that lingers.
            ::kill(m_pid, SIGTERM);
            closeQuietly(m_masterFd);
            ChildReaper::instance().adopt(m_pid);
            m_pid = -1;
        } else {
            closeQuietly(m_masterFd);
        }
    }

private:
    // Runs on the reader's thread.
    void postTakeOutput()
    {
        QMetaObject::invokeMethod(this, &PosixPtyProcess::takeOutput, Qt::QueuedConnection);
    }

    // Queued from the reader, or after a piece when more waits: unwatched output waits
    // for the shared turn.
    void takeOutput()
    {
        if (m_finished || m_outputEnded || m_inTurn)
            return;
        if (!m_watched) {
            m_inTurn = true;
            UnwatchedTurn::instance().request(this);
            return;
        }
        takePiece();
    }

    void takePiece()
    {
        PosixTerminalReader::Taken taken = m_reader.take(TakeChunkSize);
        if (!taken.bytes.isEmpty()) {
            const QPointer<PosixPtyProcess> self(this);
            emit outputReceived(taken.bytes);
            if (!self || m_finished)
                return; // killed or dropped by a receiver
        }
        if (taken.more)
            postTakeOutput(); // other events first
        else if (taken.ended)
            endOutput();
    }

    // Writes what the terminal accepts now; the write notifier brings the rest.
    bool flush()
    {
        while (!m_pending.isEmpty()) {
            const ssize_t n = ::write(m_masterFd, m_pending.constData(), m_pending.size());
            if (n > 0) {
                m_pending.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_writeNotifier->setEnabled(true);
                return true;
            } else {
                // The shell has gone; the reader notices and reports its end.
                m_pending.clear();
                m_writeNotifier->setEnabled(false);
                return false;
            }
        }
        m_writeNotifier->setEnabled(false);
        return true;
    }

    void endOutput()
    {
        if (m_outputEnded)
            return;
        m_outputEnded = true;
        m_pending.clear();
        m_reader.stop();
        m_writeNotifier->setEnabled(false);
        if (m_pid <= 0) {
            finish();
        } else {
            m_reapTimer.setInterval(ExitPollMs);
            pollProcess();
        }
    }

    void pollProcess()
    {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            return;
        m_pid = -1;
        m_reapTimer.stop();
        if (m_outputEnded) {
            finish();
            return;
        }
        // The shell is gone but its terminal is still open: its last output may still be on
        // the way, or a background job holds the terminal. Give it a moment, then finish.
        QTimer::singleShot(LateOutputMs, this, [this] {
            if (m_finished)
                return;
            QPointer<PosixPtyProcess> self(this);
            // What was read and what the terminal still holds, then the end.
            m_reader.stop();
            for (bool more = !m_outputEnded; more && self && !m_finished;) {
                PosixTerminalReader::Taken taken = m_reader.take(TakeChunkSize);
                more = taken.more;
                if (!taken.bytes.isEmpty())
                    emit outputReceived(taken.bytes);
            }
            while (!m_outputEnded && self && !m_finished) {
                char buffer[ReadChunkSize];
                const ssize_t n = ::read(m_masterFd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                emit outputReceived(QByteArray(buffer, n));
            }
            if (self && !m_finished)
                finish();
        });
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_reapTimer.stop();
        m_reader.stop();
        m_writeNotifier->setEnabled(false);
        closeQuietly(m_masterFd);
        emit exited();
    }

    const qint64 m_processId;
    pid_t m_pid; // -1 once reaped or handed to the reaper
    int m_masterFd;
    bool m_outputEnded = false;
    bool m_finished = false; // exited() emitted or kill() called: no more signals
    bool m_watched = true;
    bool m_inTurn = false; // waits for the shared turn of unwatched output
    QByteArray m_pending;
    PosixTerminalReader m_reader; // stopped before the descriptor closes
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer m_reapTimer;
};

UnwatchedTurn::UnwatchedTurn()
{
    m_clock.start();
    m_nextWindow.setSingleShot(true);
    m_nextWindow.setTimerType(Qt::PreciseTimer);
    connect(&m_nextWindow, &QTimer::timeout, this, &UnwatchedTurn::runOne);
}

void UnwatchedTurn::request(PosixPtyProcess *process)
{
    m_waiting.emplace_back(process);
    schedule();
}

void UnwatchedTurn::schedule()
{
    if (m_scheduled || m_waiting.empty())
        return;
    m_scheduled = true;
    const qint64 now = m_clock.nsecsElapsed();
    if (now - m_windowStart >= kWindowNs) {
        m_windowStart = now;
        m_spent = 0;
    }
    if (m_spent < kShareNs) {
        // Queued: a call queued while the loop runs its queued calls waits for the next
        // pass, so the events between (input first) come before the next piece.
        QMetaObject::invokeMethod(this, &UnwatchedTurn::runOne, Qt::QueuedConnection);
    } else {
        const qint64 rest = m_windowStart + kWindowNs - now;
        m_nextWindow.start(int(std::max<qint64>(1, (rest + 999'999) / 1'000'000)));
    }
}

void UnwatchedTurn::cancel(PosixPtyProcess *process)
{
    std::erase_if(m_waiting, [process](const QPointer<PosixPtyProcess> &waiting) {
        return waiting.isNull() || waiting.data() == process;
    });
}

void UnwatchedTurn::runOne()
{
    m_scheduled = false;
    while (!m_waiting.empty()) {
        const QPointer<PosixPtyProcess> next = m_waiting.front();
        m_waiting.pop_front();
        if (next) {
            const qint64 start = m_clock.nsecsElapsed();
            next->takeInTurn(); // may queue itself again, at the back
            m_spent += m_clock.nsecsElapsed() - start;
            break;
        }
    }
    schedule();
}

// Everything the child needs, prepared before fork: the child may only make
// async-signal-safe calls.
struct ChildPlan
{
    QByteArray program;
    std::vector<QByteArray> argStorage;
    std::vector<QByteArray> envStorage;
    std::vector<char *> argv;
    std::vector<char *> envp;
    QByteArray workingDirectory;
    bool workingDirectoryRequired = false;
    int descriptorLimit = 0; // bounds the fallback loop that closes inherited descriptors
};

// Linux's own ceiling on descriptor numbers (fs.nr_open defaults to it): an unlimited
// RLIMIT_NOFILE must not turn the fallback into billions of calls.
constexpr rlim_t MaxDescriptorLimit = 1 << 20;

int descriptorLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > MaxDescriptorLimit)
        return int(MaxDescriptorLimit);
    return int(limit.rlim_cur);
}

QString environmentValue(const QProcessEnvironment &env, const QString &name)
{
    return env.contains(name) ? env.value(name) : qEnvironmentVariable(name.toLocal8Bit());
}

// Fills plan.program and plan.argStorage; returns 0 or an errno value.
int resolveProgram(const PtyStartOptions &options, ChildPlan &plan)
{
    QString program = options.executable;
    QStringList arguments = options.arguments;
    if (!program.contains(QLatin1Char('/'))) {
        const QString path = environmentValue(options.environment, QStringLiteral("PATH"));
        const QStringList dirs = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        const QString found =
            program.isEmpty() ? QString() : QStandardPaths::findExecutable(program, dirs);
        if (found.isEmpty())
            return ENOENT;
        program = found;
    }
    // A relative path means the launcher's directory, not the shell's.
    program = QFileInfo(program).absoluteFilePath();
    plan.program = QFile::encodeName(program);
    struct stat st = {};
    if (::stat(plan.program.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EACCES;
    if (::access(plan.program.constData(), X_OK) != 0)
        return errno;

    if (arguments.isEmpty())
        arguments = {options.executable};
    for (const QString &a : std::as_const(arguments))
        plan.argStorage.push_back(a.toLocal8Bit());
    return 0;
}

int resolveWorkingDirectory(const PtyStartOptions &options, ChildPlan &plan)
{
    if (options.workingDirectory) {
        plan.workingDirectory = QFile::encodeName(*options.workingDirectory);
        plan.workingDirectoryRequired = true;
        struct stat st = {};
        if (::stat(plan.workingDirectory.constData(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        return 0;
    }
    plan.workingDirectory =
        QFile::encodeName(environmentValue(options.environment, QStringLiteral("HOME")));
    return 0;
}

void buildEnvironment(const PtyStartOptions &options, ChildPlan &plan)
{
    for (const QString &entry : options.environment.toStringList())
        plan.envStorage.push_back(entry.toLocal8Bit());
}

void pointAt(std::vector<QByteArray> &storage, std::vector<char *> &pointers)
{
    for (QByteArray &s : storage)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
}

[[noreturn]] void childFail(int reportFd)
{
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

// Closes every descriptor from 3 up except `keep`: whatever the rest of the program left
// inheritable (its own files, other shells' terminals) must not reach the shell.
// Async-signal-safe: close_range where the kernel has it, else one close per number.
void closeInheritedDescriptors(int keep, int limit)
{
#if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    const auto closeRange = [](unsigned first, unsigned last) {
        return first > last || ::close_range(first, last, 0) == 0;
    };
    const unsigned kept = unsigned(std::max(keep, 2));
    if (closeRange(3, kept - 1) && closeRange(std::max(kept + 1, 3u), ~0u))
        return;
#endif
    for (int fd = 3; fd < limit; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

[[noreturn]] void runChild(const ChildPlan &plan, int masterFd, int slaveFd, int reportFd)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and gaps
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::close(masterFd);
    // A new session whose controlling terminal is the pty, on the standard streams.
    if (::setsid() < 0 || ::ioctl(slaveFd, TIOCSCTTY, 0) < 0)
        childFail(reportFd);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(slaveFd, fd) < 0)
            childFail(reportFd);
    }
    if (slaveFd > 2)
        ::close(slaveFd);
    closeInheritedDescriptors(reportFd, plan.descriptorLimit);
    if (::chdir(plan.workingDirectory.constData()) != 0 && plan.workingDirectoryRequired)
        childFail(reportFd);
    ::execve(plan.program.constData(), plan.argv.data(), plan.envp.data());
    childFail(reportFd);
}

// Opens both sides close-on-exec, so no other child of this program keeps the terminal
// open (dup2 clears the flag on the shell's standard streams); the master non-blocking.
int openTerminal(int &masterFd, int &slaveFd)
{
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0)
        return errno;
    if (!setFdFlag(masterFd, F_GETFD, F_SETFD, FD_CLOEXEC) ||
        !setFdFlag(masterFd, F_GETFL, F_SETFL, O_NONBLOCK) || ::grantpt(masterFd) != 0 ||
        ::unlockpt(masterFd) != 0)
        return errno;
#if defined(__linux__)
    char name[128];
    if (::ptsname_r(masterFd, name, sizeof name) != 0)
        return errno;
#else
    const char *name = ::ptsname(masterFd); // UI thread only: the static buffer is safe
    if (!name)
        return errno;
#endif
    slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slaveFd < 0 ? errno : 0;
}

class PosixPtyLauncher final : public PtyLauncher
{
public:
    PtyStartResult start(const PtyStartOptions &options) override
    {
        ignoreSigpipeOnce();

        ChildPlan plan;
        if (const int error = resolveProgram(options, plan))
            return {nullptr, failure(error)};
        if (const int error = resolveWorkingDirectory(options, plan))
            return {nullptr, failure(error)};
        buildEnvironment(options, plan);
        pointAt(plan.argStorage, plan.argv);
        pointAt(plan.envStorage, plan.envp);
        plan.descriptorLimit = descriptorLimit();

        // The start holds four at once (both sides of the terminal, the report pipe).
        if (!descriptorsFree(ReservedDescriptors + 4))
            return {nullptr, failure(EMFILE)};
        int masterFd = -1;
        int slaveFd = -1;
        if (const int error = openTerminal(masterFd, slaveFd)) {
            closeQuietly(masterFd);
            return {nullptr, failure(error)};
        }
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(qMax(1, options.rows));
        size.ws_col = static_cast<unsigned short>(qMax(1, options.columns));
        ::ioctl(slaveFd, TIOCSWINSZ, &size);
        struct termios modes = {};
        if (::tcgetattr(slaveFd, &modes) == 0) {
            modes.c_iflag |= IUTF8; // erase whole UTF-8 characters
            ::tcsetattr(slaveFd, TCSANOW, &modes);
        }

        // The child reports a failed chdir or exec through this pipe; a successful exec
        // closes it, so the parent reads end-of-file.
        int report[2] = {-1, -1};
#if defined(__linux__)
        const bool piped = ::pipe2(report, O_CLOEXEC) == 0;
#else
        const bool piped = ::pipe(report) == 0 &&
                           setFdFlag(report[0], F_GETFD, F_SETFD, FD_CLOEXEC) &&
                           setFdFlag(report[1], F_GETFD, F_SETFD, FD_CLOEXEC);
#endif
        if (!piped) {
            const int error = errno;
            closeQuietly(report[0]);
            closeQuietly(report[1]);
            closeQuietly(masterFd);
            closeQuietly(slaveFd);
            return {nullptr, failure(error)};
        }

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            runChild(plan, masterFd, slaveFd, report[1]);
        }
        const int forkError = errno;
        closeQuietly(slaveFd);
        closeQuietly(report[1]);
        if (pid < 0) {
            closeQuietly(report[0]);
            closeQuietly(masterFd);
            return {nullptr, failure(forkError)};
        }

        int childError = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        closeQuietly(report[0]);
        if (n > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            closeQuietly(masterFd);
            return {nullptr, failure(childError)};
        }
        auto process = std::make_unique<PosixPtyProcess>(pid, masterFd);
        if (!process->startReading())
            return {nullptr, failure(errno)}; // the process object ends the shell
        return {std::move(process), QString()};
    }
};

} // namespace

std::unique_ptr<PtyLauncher> createSystemPtyLauncher()
{
    return std::make_unique<PosixPtyLauncher>();
}

} // namespace sorrel
