#include "pty/pty_posix_process.h"

#include "pty/pty_posix_reaper.h"

#include <QPointer>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace sorrel {

namespace {

constexpr qint64 ReadChunkSize = 64 * 1024;
// The UI thread takes output a piece of at most about this size per event, so that other
// events come between the pieces of a flood (64 KiB of short lines keep the workspace
// busy for several milliseconds).
constexpr qsizetype TakeChunkSize = 64 * 1024;
constexpr int AlivePollMs = 500;  // notices a shell that ended while others hold its terminal
constexpr int ExitPollMs = 10;    // once the output has ended, the process is about to go
constexpr int LateOutputMs = 200; // output may still be in flight when the shell is reaped

bool wouldBlock(int error) noexcept
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

PosixPtyProcess::PosixPtyProcess(pid_t pid, UniqueFd master)
    : m_pid(pid), m_master(std::move(master)), m_reader(m_master.get()),
      m_writeNotifier(m_master.get(), QSocketNotifier::Write)
{
    m_writeNotifier.setEnabled(false);
    connect(&m_writeNotifier, &QSocketNotifier::activated, this, &PosixPtyProcess::flush);
    m_reapTimer.setInterval(AlivePollMs);
    connect(&m_reapTimer, &QTimer::timeout, this, &PosixPtyProcess::pollProcess);
    m_reapTimer.start();
}

PosixPtyProcess::~PosixPtyProcess()
{
    kill();
    UnwatchedTurn::instance().cancel(this);
}

void PosixPtyProcess::transitionTo(Phase next) noexcept
{
    Q_ASSERT_X(next > m_phase, "PosixPtyProcess", "phases only move forward");
    m_phase = next;
}

bool PosixPtyProcess::startReading()
{
    return m_reader.start([this] { postTakeOutput(); });
}

std::optional<PtyInputMode> PosixPtyProcess::inputMode() const
{
    // The master reads the terminal's settings, which the program on the other side
    // sets: a password prompt turns echo off and keeps line input.
    termios mode{};
    if (m_phase == Phase::Gone || !m_master || ::tcgetattr(m_master.get(), &mode) != 0)
        return std::nullopt;
    // The shell leads its session, so its process group is its own process id.
    const pid_t front = ::tcgetpgrp(m_master.get());
    return PtyInputMode{(mode.c_lflag & ECHO) != 0, (mode.c_lflag & ICANON) != 0,
                        front > 0 && front != m_pid, (mode.c_lflag & ISIG) != 0,
                        (mode.c_oflag & OPOST) != 0};
}

bool PosixPtyProcess::resize(int rows, int columns)
{
    if (m_phase == Phase::Gone || !m_master)
        return false;
    // Set on the master; the kernel signals the terminal's foreground process group,
    // but only when the size changes. The same size is told again by hand: a program
    // that was not yet listening the first time hears of it then.
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(qBound(1, rows, int(USHRT_MAX)));
    size.ws_col = static_cast<unsigned short>(qBound(1, columns, int(USHRT_MAX)));
    struct winsize now = {};
    if (::ioctl(m_master.get(), TIOCGWINSZ, &now) == 0 && now.ws_row == size.ws_row &&
        now.ws_col == size.ws_col) {
        const pid_t front = ::tcgetpgrp(m_master.get());
        return front > 0 && ::kill(-front, SIGWINCH) == 0;
    }
    return ::ioctl(m_master.get(), TIOCSWINSZ, &size) == 0;
}

bool PosixPtyProcess::write(const QByteArray &bytes)
{
    if (!outputFlows() || m_writeError != 0)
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
        const ssize_t n =
            ::write(m_master.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && wouldBlock(errno)) {
            m_pending = bytes.sliced(done);
            m_writeNotifier.setEnabled(true);
            return true;
        } else {
            failWrite(n < 0 ? errno : EIO);
            return false;
        }
    }
    return true;
}

// Writes what the terminal accepts now; the write notifier brings the rest.
bool PosixPtyProcess::flush()
{
    // The terminal takes a few kilobytes at a time: what it took is skipped, and cut off
    // only once it is most of the buffer, so a large backlog is not moved for each write.
    while (m_pendingAt < m_pending.size()) {
        const ssize_t n = ::write(m_master.get(), m_pending.constData() + m_pendingAt,
                                  size_t(m_pending.size() - m_pendingAt));
        if (n > 0) {
            m_pendingAt += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && wouldBlock(errno)) {
            if (m_pendingAt > m_pending.size() / 2) {
                m_pending.remove(0, m_pendingAt);
                m_pendingAt = 0;
            }
            m_writeNotifier.setEnabled(true);
            return true;
        } else {
            failWrite(n < 0 ? errno : EIO);
            return false;
        }
    }
    m_pending.clear();
    m_pendingAt = 0;
    m_writeNotifier.setEnabled(false);
    return true;
}

// The terminal refuses input for good (the shell has gone); the reader notices and
// reports the end. What waited is dropped.
void PosixPtyProcess::failWrite(int error)
{
    m_writeError = error;
    m_pending.clear();
    m_pendingAt = 0;
    m_writeNotifier.setEnabled(false);
}

void PosixPtyProcess::setWatched(bool watched)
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

void PosixPtyProcess::takeInTurn()
{
    m_inTurn = false;
    if (outputFlows())
        takePiece();
}

// Gone for good: no more reads, writes or reaping, and nothing left to write.
void PosixPtyProcess::stopWatching()
{
    transitionTo(Phase::Gone);
    m_reapTimer.stop();
    m_pending.clear();
    m_pendingAt = 0;
    m_reader.stop();
    m_writeNotifier.setEnabled(false);
}

void PosixPtyProcess::kill()
{
    if (m_phase == Phase::Gone)
        return;
    const bool unreaped = shellUnreaped();
    stopWatching();
    if (unreaped) {
        // Interactive shells ignore SIGTERM; the hang-up from closing the master ends
        // them, and the reaper escalates to SIGKILL for anything that lingers.
        ::kill(m_pid, SIGTERM);
        m_master.reset();
        ChildReaper::instance().adopt(m_pid);
    } else {
        m_master.reset();
    }
}

// Runs on the reader's thread.
void PosixPtyProcess::postTakeOutput()
{
    QMetaObject::invokeMethod(this, &PosixPtyProcess::takeOutput, Qt::QueuedConnection);
}

// Queued from the reader, or after a piece when more waits: unwatched output waits for
// the shared turn.
void PosixPtyProcess::takeOutput()
{
    if (!outputFlows() || m_inTurn)
        return;
    if (!m_watched) {
        m_inTurn = true;
        UnwatchedTurn::instance().request(this);
        return;
    }
    takePiece();
}

void PosixPtyProcess::takePiece()
{
    PosixTerminalReader::Taken taken = m_reader.take(TakeChunkSize);
    if (!taken.bytes.isEmpty()) {
        const QPointer<PosixPtyProcess> self(this);
        emit outputReceived(taken.bytes);
        if (!self || m_phase == Phase::Gone)
            return; // killed or dropped by a receiver
    }
    if (taken.more)
        postTakeOutput(); // other events first
    else if (taken.ended)
        endOutput();
}

void PosixPtyProcess::endOutput()
{
    if (!outputFlows())
        return;
    m_pending.clear();
    m_pendingAt = 0;
    m_reader.stop();
    m_writeNotifier.setEnabled(false);
    if (m_phase == Phase::Reaped) {
        finish();
    } else {
        transitionTo(Phase::Exiting);
        m_reapTimer.setInterval(ExitPollMs);
        pollProcess();
    }
}

void PosixPtyProcess::pollProcess()
{
    if (!shellUnreaped())
        return;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return;
    m_reapTimer.stop();
    if (m_phase == Phase::Exiting) {
        finish();
        return;
    }
    // The shell is gone but its terminal is still open: its last output may still be on
    // the way, or a background job holds the terminal. Give it a moment, then finish.
    transitionTo(Phase::Reaped);
    QTimer::singleShot(LateOutputMs, this, &PosixPtyProcess::drainLateOutput);
}

// What was read and what the terminal still holds, then the end.
void PosixPtyProcess::drainLateOutput()
{
    if (m_phase != Phase::Reaped)
        return;
    const QPointer<PosixPtyProcess> self(this);
    m_reader.stop();
    for (bool more = true; more && self && m_phase == Phase::Reaped;) {
        PosixTerminalReader::Taken taken = m_reader.take(TakeChunkSize);
        more = taken.more;
        if (!taken.bytes.isEmpty())
            emit outputReceived(taken.bytes);
    }
    while (self && m_phase == Phase::Reaped) {
        char buffer[ReadChunkSize];
        const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // drained (EAGAIN), or nothing holds the other side any more (EIO)
        emit outputReceived(QByteArray(buffer, n));
    }
    if (self && m_phase == Phase::Reaped)
        finish();
}

void PosixPtyProcess::finish()
{
    if (m_phase == Phase::Gone)
        return;
    stopWatching();
    m_master.reset();
    emit exited();
}

} // namespace sorrel
