// The POSIX launcher: each shell runs on its own pseudo terminal (posix_openpt) as the
// leader of a new session, started with fork + execve (pty_posix_spawn). Output is read on
// a thread per terminal and handed to the UI thread (pty_posix_process); ended shells are
// reaped by polling waitpid, never through a SIGCHLD handler (pty_posix_reaper).

#include "pty/pty.h"
#include "pty/pty_posix_process.h"
#include "pty/pty_posix_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>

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

class PosixPtyLauncher final : public PtyLauncher
{
public:
    PtyStartResult start(const PtyStartOptions &options) override
    {
        ignoreSigpipeOnce();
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
