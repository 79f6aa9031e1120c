/*
 * Moves terminal output from a reading thread to whoever calls take(). start() makes a stop pipe
 * and launches run(), which polls the terminal and that pipe, then appends what it read to m_held
 * under m_mutex. take() removes pieces from the front and signals m_room, where run() waits while
 * too much is held. stop() joins the thread before it closes the pipe.
 */
#include "pty/pty_posix_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace sorrel {

namespace {

constexpr qsizetype ReadSize = 64 * 1024;

} // namespace

PosixTerminalReader::PosixTerminalReader(int fd) noexcept : m_fd(fd) {}

PosixTerminalReader::~PosixTerminalReader()
{
    stop();
}

bool PosixTerminalReader::start(std::function<void()> wake)
{
    m_wake = std::move(wake);
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
        return false;
    m_stopPipe.read.reset(ends[0]);
    m_stopPipe.write.reset(ends[1]);
    for (int end : ends) {
        if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0)
            return failStart(errno);
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
        return failStart(error.code().value());
    }
    return true;
}

bool PosixTerminalReader::failStart(int error) noexcept
{
    m_stopPipe.read.reset();
    m_stopPipe.write.reset();
    // Set last, since closing the pipe ends can overwrite errno.
    errno = error;
    return false;
}

void PosixTerminalReader::stop()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            // Set under the mutex so that run() cannot miss it between testing its condition and
            // going to sleep; the byte below covers its other wait, in poll().
            m_stopping = true;
        }
        m_room.notify_all();
        const char stop = 0;
        // Written once per start, so the empty pipe always has room for the byte.
        while (::write(m_stopPipe.write.get(), &stop, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    m_stopPipe.read.reset();
    m_stopPipe.write.reset();
}

PosixTerminalReader::Taken PosixTerminalReader::take(qsizetype most)
{
    Taken taken;
    {
        const std::lock_guard lock(m_mutex);
        qsizetype pieces = 0, bytes = 0;
        // The first piece goes whatever its size, so a small `most` still makes progress. With
        // pieces of 60000, 40000 and 30000 bytes and `most` 100000, two are taken and `more` is
        // set.
        while (pieces < m_held.size() && (pieces == 0 || bytes + m_held[pieces].size() <= most))
            bytes += m_held[pieces++].size();
        if (pieces == 1) {
            taken.bytes = std::move(m_held.first());
        } else if (pieces > 1) {
            taken.bytes.reserve(bytes);
            for (qsizetype i = 0; i < pieces; ++i)
                taken.bytes += m_held[i];
        }
        m_held.remove(0, pieces);
        m_heldBytes -= bytes;
        taken.more = !m_held.isEmpty();
        taken.ended = m_ended && m_held.isEmpty();
        // Stays set while pieces remain, because the caller then takes again unprompted; once all
        // is taken, the next output sends a new wake.
        m_woken = taken.more;
    }
    m_room.notify_all();
    return taken;
}

void PosixTerminalReader::run()
{
    char buffer[ReadSize];
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Tested before the read, so the limit can be passed by up to one buffer: 1048575 held
            // bytes still let 65536 more in.
            m_room.wait(lock, [this] { return m_stopping || m_heldBytes < kMaxHeld; });
            if (m_stopping)
                return;
        }
        pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_stopPipe.read.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return; // cannot wait any more; stop() still joins
        }
        if (watched[1].revents != 0)
            return;
        // Everything the terminal holds now, up to one buffer.
        qsizetype got = 0;
        bool ended = false;
        // Needs a non-blocking descriptor: EAGAIN ends the loop, where a blocking read would wait
        // out of the stop pipe's reach.
        while (got < ReadSize) {
            const ssize_t n = ::read(m_fd, buffer + got, size_t(ReadSize - got));
            if (n > 0)
                got += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else {
                // EIO (Linux) or EOF (BSD): every holder of the other side has gone.
                ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                break;
            }
        }
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            if (got > 0) {
                // Reads join the last piece while it has room: the taker then gets one
                // piece as it is, rather than a copy joining many small ones.
                if (m_held.isEmpty() || m_held.back().size() + got > ReadSize) {
                    m_held.emplace_back();
                    m_held.back().reserve(ReadSize);
                }
                m_held.back().append(buffer, got);
                m_heldBytes += got;
            }
            m_ended = m_ended || ended;
            wake = !m_woken && (got > 0 || ended);
            m_woken = m_woken || wake;
        }
        // Called after the lock is released, so the callback cannot hold up take().
        if (wake)
            m_wake();
        if (ended)
            return;
    }
}

} // namespace sorrel
