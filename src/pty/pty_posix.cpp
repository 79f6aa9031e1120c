// The POSIX launcher: each shell runs on its own pseudo terminal (posix_openpt) as the
// leader of a new session, started with fork + execve (pty_posix_spawn). Output is read on
// a thread per terminal and handed to the UI thread (pty_posix_process); ended shells are
// reaped by polling waitpid, never through a SIGCHLD handler (pty_posix_reaper).

#include "pty/pty.h"
#include "pty/pty_posix_process.h"
#include "pty/pty_posix_spawn.h"
#include "pty/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace sorrel {
namespace {

// Writing to a terminal whose other side has gone must never end the program.
void ignoreSigpipeOnce() noexcept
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

// Descriptors a new shell must leave free: with none left the program itself can open
// nothing (a file, a pipe, a sanitizer's memory probe) until a shell is closed.
constexpr int ReservedDescriptors = 16;
// What a start holds at once: both sides of the terminal and the report pipe.
constexpr int DescriptorsPerStart = 4;

// True when `count` more descriptors could be opened; none is kept.
bool descriptorsFree(int count)
{
    std::vector<UniqueFd> held;
    held.reserve(size_t(count));
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    while (fd) {
        const int first = fd.get();
        held.push_back(std::move(fd));
        if (int(held.size()) == count)
            break;
        fd.reset(::fcntl(first, F_DUPFD_CLOEXEC, 0));
    }
    return int(held.size()) == count;
}

class PosixPtyLauncher final : public PtyLauncher
{
public:
    PtyStartResult start(const PtyStartOptions &options) override
    {
        ignoreSigpipeOnce();
        if (!descriptorsFree(ReservedDescriptors + DescriptorsPerStart))
            return failed({PtyStartStep::OpenTerminal, EMFILE});
        SpawnResult spawned = spawnShell(options);
        if (spawned.failure)
            return failed(*spawned.failure);
        auto process = std::make_unique<PosixPtyProcess>(spawned.pid, std::move(spawned.master));
        if (!process->startReading())
            return failed({PtyStartStep::StartReading, errno}); // the process ends the shell
        return {std::move(process), QString(), std::nullopt};
    }

    std::optional<PtyStartFailure> lastFailure() const override { return m_lastFailure; }

private:
    PtyStartResult failed(PtyStartFailure failure)
    {
        m_lastFailure = failure;
        return {nullptr,
                QStringLiteral("Failed to create PTY: ") +
                    QString::fromLocal8Bit(std::strerror(failure.code)),
                failure};
    }

    std::optional<PtyStartFailure> m_lastFailure;
};

} // namespace

std::unique_ptr<PtyLauncher> createSystemPtyLauncher()
{
    return std::make_unique<PosixPtyLauncher>();
}

} // namespace sorrel
