#include "pty/process_identity.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace sorrel {

#ifdef Q_OS_WIN

std::optional<uint> currentUserId()
{
    return std::nullopt;
}

bool processExists(qint64 pid)
{
    Q_UNUSED(pid);
    return true;
}

#else

std::optional<uint> currentUserId()
{
    return uint(::getuid());
}

bool processExists(qint64 pid)
{
    // 0 and negative ids name process groups for kill(): never a process of ours.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 checks without sending; EPERM means it exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

#endif

} // namespace sorrel
