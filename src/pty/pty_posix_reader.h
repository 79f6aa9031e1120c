// Reads one pseudo-terminal on a thread of its own, for the POSIX backend. A terminal
// hands out a few KiB per read and holds little more: read on the UI thread between its
// other work, a shell that prints fast would wait for that work each time. Here it waits
// only when kMaxHeld bytes are held that the UI thread has not taken yet.
#pragma once

#include "pty/unique_fd.h"

#include <QByteArray>
#include <QList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sorrel {

class PosixTerminalReader
{
public:
    static constexpr qsizetype kMaxHeld = 1 << 20;

    // `fd` is the terminal's master side, owned by the caller and open until stop().
    explicit PosixTerminalReader(int fd) noexcept;
    ~PosixTerminalReader();
    PosixTerminalReader(const PosixTerminalReader &) = delete;
    PosixTerminalReader &operator=(const PosixTerminalReader &) = delete;

    // Starts reading; `wake` runs on the reader's thread when output begins to wait, or
    // the terminal's other side has gone, and must only post to the UI thread. False
    // (with errno) when no thread could be started.
    bool start(std::function<void()> wake);
    // Stops reading; no wake follows. The descriptor stays open and unread from.
    void stop();

    struct Taken
    {
        QByteArray bytes;
        bool more = false;  // more waits: take again (no wake comes for it)
        bool ended = false; // the terminal's other side has gone and all was taken
    };
    // What waits, in pieces of whole reads up to about `most` bytes.
    Taken take(qsizetype most);

private:
    void run();
    bool failStart(int error) noexcept; // closes the stop pipe; false with errno set

    const int m_fd;
    FdPair m_stopPipe; // wakes the thread out of poll() to stop
    std::function<void()> m_wake;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_room;
    QList<QByteArray> m_held; // pieces of whole reads, of up to 64 KiB
    qsizetype m_heldBytes = 0;
    bool m_woken = false; // a wake is on its way, or the taker goes on by itself
    bool m_ended = false;
    bool m_stopping = false;
};

} // namespace sorrel
