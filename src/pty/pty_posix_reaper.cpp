/*
 * Collects ended children with waitpid so that none stays a zombie. adopt() queues a child that
 * still runs, a timer polls the queue until it is empty, and finishAll() kills and waits for the
 * rest when the application quits.
 */
#include "pty/pty_posix_reaper.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace sorrel {

bool reapIfEnded(pid_t pid) noexcept
{
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

ChildReaper &ChildReaper::instance()
{
    static auto *reaper = new ChildReaper; // lives until the program ends
    return *reaper;
}

ChildReaper::ChildReaper()
{
    m_timer.setInterval(kPollMs);
    connect(&m_timer, &QTimer::timeout, this, &ChildReaper::poll);
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ChildReaper::finishAll);
}

void ChildReaper::adopt(pid_t pid)
{
    if (reapIfEnded(pid))
        return;
    Pending pending{pid, {}, false};
    pending.since.start();
    m_pending.append(pending);
    if (!m_timer.isActive())
        m_timer.start();
}

void ChildReaper::poll()
{
    // Backwards, so that removeAt() shifts only entries already visited.
    for (qsizetype i = m_pending.size() - 1; i >= 0; --i) {
        Pending &p = m_pending[i];
        if (reapIfEnded(p.pid)) {
            m_pending.removeAt(i);
        } else if (!p.killed && p.since.hasExpired(kKillGraceMs)) {
            ::kill(p.pid, SIGKILL);
            // The entry stays queued until a later poll reaps it; the flag keeps the signal from
            // being sent again.
            p.killed = true;
        }
    }
    if (m_pending.isEmpty())
        m_timer.stop();
}

void ChildReaper::finishAll()
{
    for (const Pending &p : std::as_const(m_pending)) {
        ::kill(p.pid, SIGKILL);
        // May block, but only briefly as a rule, since SIGKILL cannot be caught or ignored.
        while (::waitpid(p.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pending.clear();
    m_timer.stop();
}

} // namespace sorrel
