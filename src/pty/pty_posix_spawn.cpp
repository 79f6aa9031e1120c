#include "pty/pty_posix_spawn.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace sorrel {

namespace {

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

// What a child that could not exec writes to the report pipe, in one write.
struct ChildReport
{
    int step;
    int error;
};

std::optional<PtyStartFailure> failedAt(PtyStartStep step, int error) noexcept
{
    return PtyStartFailure{step, error};
}

bool setFdFlag(int fd, int getCmd, int setCmd, int flag) noexcept
{
    const int flags = ::fcntl(fd, getCmd);
    return flags >= 0 && ::fcntl(fd, setCmd, flags | flag) == 0;
}

// Linux's own ceiling on descriptor numbers (fs.nr_open defaults to it): an unlimited
// RLIMIT_NOFILE must not turn the fallback into billions of calls.
constexpr rlim_t MaxDescriptorLimit = 1 << 20;

int descriptorLimit() noexcept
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

void pointAt(std::vector<QByteArray> &storage, std::vector<char *> &pointers)
{
    for (QByteArray &s : storage)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
}

[[noreturn]] void childFail(int reportFd, PtyStartStep step) noexcept
{
    const ChildReport report{int(step), errno};
    // Nothing is left to do if the parent cannot be told: it then sees the child end.
    while (::write(reportFd, &report, sizeof report) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Closes every descriptor from 3 up except `keep`: whatever the rest of the program left
// inheritable (its own files, other shells' terminals) must not reach the shell.
// Async-signal-safe: close_range where the kernel has it, else one close per number.
void closeInheritedDescriptors(int keep, int limit) noexcept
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

// After fork, in the child: only async-signal-safe calls, and no destructor runs (every
// way out is execve or _exit), so the parent's UniqueFds are closed by hand or by exec.
[[noreturn]] void runChild(const ChildPlan &plan, int masterFd, int slaveFd, int reportFd) noexcept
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
        childFail(reportFd, PtyStartStep::SetUpChild);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(slaveFd, fd) < 0)
            childFail(reportFd, PtyStartStep::SetUpChild);
    }
    if (slaveFd > 2)
        ::close(slaveFd);
    closeInheritedDescriptors(reportFd, plan.descriptorLimit);
    if (::chdir(plan.workingDirectory.constData()) != 0 && plan.workingDirectoryRequired)
        childFail(reportFd, PtyStartStep::ChangeDirectory);
    ::execve(plan.program.constData(), plan.argv.data(), plan.envp.data());
    childFail(reportFd, PtyStartStep::Exec);
}

// Opens both sides close-on-exec, so no other child of this program keeps the terminal
// open (dup2 clears the flag on the shell's standard streams); the master non-blocking.
// Returns 0 or an errno value.
int openTerminal(UniqueFd &master, UniqueFd &slave)
{
    master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master)
        return errno;
    const int fd = master.get();
    if (!setFdFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC) ||
        !setFdFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK) || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0)
        return errno;
#if defined(__linux__)
    char name[128];
    if (::ptsname_r(fd, name, sizeof name) != 0)
        return errno;
#else
    const char *name = ::ptsname(fd); // UI thread only: the static buffer is safe
    if (!name)
        return errno;
#endif
    slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    return slave ? 0 : errno;
}

// The terminal's size and modes before the shell starts; a terminal that refuses them
// keeps its defaults, which the shell can live with.
void setUpTerminal(int slaveFd, const PtyStartOptions &options) noexcept
{
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(qBound(1, options.rows, int(USHRT_MAX)));
    size.ws_col = static_cast<unsigned short>(qBound(1, options.columns, int(USHRT_MAX)));
    ::ioctl(slaveFd, TIOCSWINSZ, &size);
    struct termios modes = {};
    if (::tcgetattr(slaveFd, &modes) == 0) {
        modes.c_iflag |= IUTF8; // erase whole UTF-8 characters
        ::tcsetattr(slaveFd, TCSANOW, &modes);
    }
}

// The child reports a failed set-up, chdir or exec through this pipe; a successful exec
// closes it, so the parent reads end-of-file. Returns 0 or an errno value.
int openReportPipe(FdPair &pipe)
{
    int ends[2] = {-1, -1};
#if defined(__linux__)
    const bool piped = ::pipe2(ends, O_CLOEXEC) == 0;
#else
    const bool piped = ::pipe(ends) == 0;
#endif
    const int error = errno;
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    if (!piped)
        return error;
#if !defined(__linux__)
    if (!setFdFlag(ends[0], F_GETFD, F_SETFD, FD_CLOEXEC) ||
        !setFdFlag(ends[1], F_GETFD, F_SETFD, FD_CLOEXEC))
        return errno;
#endif
    return 0;
}

// What the child reported: none once its exec succeeded.
std::optional<PtyStartFailure> readChildReport(int reportFd) noexcept
{
    ChildReport report{};
    ssize_t n;
    do {
        n = ::read(reportFd, &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return std::nullopt; // end-of-file: the exec closed the pipe
    if (n != ssize_t(sizeof report))
        return failedAt(PtyStartStep::Exec, EIO); // cut short: the child failed all the same
    return failedAt(PtyStartStep(report.step), report.error);
}

} // namespace

SpawnResult spawnShell(const PtyStartOptions &options)
{
    SpawnResult result;
    ChildPlan plan;
    if (const int error = resolveProgram(options, plan)) {
        result.failure = failedAt(PtyStartStep::FindProgram, error);
        return result;
    }
    if (const int error = resolveWorkingDirectory(options, plan)) {
        result.failure = failedAt(PtyStartStep::CheckWorkingDirectory, error);
        return result;
    }
    for (const QString &entry : options.environment.toStringList())
        plan.envStorage.push_back(entry.toLocal8Bit());
    pointAt(plan.argStorage, plan.argv);
    pointAt(plan.envStorage, plan.envp);
    plan.descriptorLimit = descriptorLimit();

    UniqueFd master, slave;
    if (const int error = openTerminal(master, slave)) {
        result.failure = failedAt(PtyStartStep::OpenTerminal, error);
        return result;
    }
    setUpTerminal(slave.get(), options);

    FdPair report;
    if (const int error = openReportPipe(report)) {
        result.failure = failedAt(PtyStartStep::OpenReportPipe, error);
        return result;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report.read.get());
        runChild(plan, master.get(), slave.get(), report.write.get());
    }
    const int forkError = errno;
    slave.reset();
    report.write.reset();
    if (pid < 0) {
        result.failure = failedAt(PtyStartStep::Fork, forkError);
        return result;
    }

    if (auto failure = readChildReport(report.read.get())) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        result.failure = failure;
        return result;
    }
    result.pid = pid;
    result.master = std::move(master);
    return result;
}

} // namespace sorrel
