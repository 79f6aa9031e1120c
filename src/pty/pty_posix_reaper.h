// Reaps the shells that the POSIX backend has let go of: it outlives every process
// object, polls waitpid without blocking and escalates to SIGKILL after a grace period,
// so no zombie is left behind whoever drops the process object.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <sys/types.h>

namespace sorrel {

// Whether the child has been reaped now (or is not ours to wait for), without blocking.
bool reapIfEnded(pid_t pid) noexcept;

class ChildReaper : public QObject
{
public:
    static constexpr int kPollMs = 20;
    static constexpr int kKillGraceMs = 2000;

    static ChildReaper &instance();

    // Takes over a child that was asked to end: reaped once it has, killed after the grace.
    void adopt(pid_t pid);

private:
    struct Pending
    {
        pid_t pid;
        QElapsedTimer since; // the grace period runs from adoption
        bool killed;
    };

    ChildReaper();
    void poll();
    // Before the program quits: nothing may outlive it.
    void finishAll();

    QList<Pending> m_pending;
    QTimer m_timer;
};

} // namespace sorrel
