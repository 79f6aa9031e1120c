// `cat` of a large file into one block, end to end: an integrated bash on a real
// pseudo-terminal (so its block is a block screen's rendering), the workspace and the shown
// views (offscreen), next to a bare reader of the same kind of pseudo-terminal (forkpty,
// `read` in 64 KiB chunks) in the same run. Two files: mixed plain text, and a coloured
// listing as `ls -l --color=always` prints it. Prints the throughput of both readers and
// their ratio, the processor time the app spends on it and after the last byte, whether
// every line is shown, and the peak resident memory per byte held. BENCH_MB sets the size
// (default 100), BENCH_CASE=plain or coloured runs one file alone. Never fails on timing.
//
// A pseudo-terminal's speed on a shared virtual machine varies by up to two times from
// one run to the next, with the same reader. So the two take turns over BENCH_ROUNDS
// rounds (default 9), in alternating order, each app round on a new screen, and the
// ratio is that of their medians.
#include "app/large_buffers.h"
#include "bench_data.h"
#include "bench_env.h"
#include "core/output/text_filters.h"
#include "real_stack.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// From the C library's <pty.h>, which the launcher's own pty.h hides on the include path.
extern "C" int forkpty(int *master, char *name, const termios *settings, const winsize *size);

using namespace sorrel;
using namespace sorrel::testing;

namespace {

double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage = {};
    ::getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Starts the peak (VmHWM) over from the present size.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

struct Run
{
    double seconds = 0;
    double cpu = 0;
    qint64 bytes = 0;
};

// What the terminal gives a reader that does nothing else.
Run bareReader(const QByteArray &path)
{
    // The app's terminal size, so both readers see the same terminal.
    winsize size = {};
    size.ws_row = kDefaultTerminalSize.rows;
    size.ws_col = kDefaultTerminalSize.columns;
    int master = -1;
    QElapsedTimer clock;
    clock.start();
    const double cpu = cpuSeconds();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::execlp("cat", "cat", path.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    Run run;
    if (pid < 0)
        return run;
    static char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.bytes += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once cat has gone
    }
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds() - cpu;
    return run;
}

// One app round: a new screen and its first instance, a first block so that fonts and
// caches are in place before memory is measured, then `cat` of the file into one block.
struct AppRun
{
    double receivedAt = 0; // the last byte (the prompt after it) handled, live text published
    double receivedCpu = 0, receivedUiCpu = 0;
    double completedAt = 0; // the block completed with its cleaned text
    double shownAt = 0;     // that text taken by the view, read and painted
    double cpuAfter = 0;    // processor time from the last byte to shown
    bool completed = false;
    qsizetype shownLines = 0;
    bool lastShown = false;
    double peakPerByte = 0, settledPerByte = 0, beforeMb = 0;
    bool peakReset = false;
    bool integrated = false;
};

AppRun appRound(const QByteArray &path, qint64 fileBytes, const QString &lastLine)
{
    AppRun run;
    RealScreen screen;
    ui::HistoryView &history = *screen.history();
    screen.run(QStringLiteral("echo ready"));
    screen.settle();
    QThreadPool::globalInstance()->waitForDone();
    const qint64 before = statusBytes("VmRSS");
    run.peakReset = resetPeak();

    const SorrelTerminalInstance &instance = screen.active();
    run.integrated = instance.marked() && instance.marked()->active();
    const qsizetype block = instance.blocks.size();
    RecordingPtyProcess *shell = screen.process(instance);
    QElapsedTimer clock;
    double receivedAt = -1;
    const double cpu = cpuSeconds(), uiCpu = cpuSeconds(RUSAGE_THREAD);
    const auto afterWorkspace = QObject::connect(shell, &PtyProcess::outputReceived, [&] {
        if (receivedAt < 0 && shell->atPrompt()) {
            receivedAt = clock.nsecsElapsed() / 1e9;
            run.receivedCpu = cpuSeconds() - cpu;
            run.receivedUiCpu = cpuSeconds(RUSAGE_THREAD) - uiCpu;
        }
    });
    clock.start();
    run.completed =
        screen.run(QStringLiteral("cat ") + QString::fromLocal8Bit(path), nullptr, 600000);
    run.completedAt = clock.nsecsElapsed() / 1e9;
    // The block completes at the command's end mark; the prompt may come in a later read.
    runUntil([&] { return receivedAt >= 0; }, 60000);
    QObject::disconnect(afterWorkspace);
    run.receivedAt = receivedAt;
    runUntil(
        [&] {
            return instance.blocks.at(block).isComplete() && history.blockCount() > block &&
                   !history.isIndexing() && !screen.root->frames().rebuildPending() &&
                   history.outputText(int(block)) == instance.blocks.at(block).output();
        },
        600000);
    screen.settle();
    run.shownAt = clock.nsecsElapsed() / 1e9;
    run.cpuAfter = cpuSeconds() - cpu - run.receivedCpu;
    QThreadPool::globalInstance()->waitForDone();
    run.peakPerByte = double(statusBytes("VmHWM") - before) / fileBytes;
    run.settledPerByte = double(statusBytes("VmRSS") - before) / fileBytes;
    run.beforeMb = before / 1048576.0;

    // Every line of the file, the last one last: the integrated block holds what `cat`
    // printed, as a terminal shows it.
    const QString shown = history.outputText(int(block));
    run.shownLines = shown.count(u'\n') + 1;
    run.lastShown = shown.endsWith(lastLine);
    return run;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Workload
{
    const char *name;
    const char *key; // for BENCH_CASE
    QString (*make)(qsizetype);
    double target; // of the ratio to the bare reader
};

void runWorkload(const Workload &workload, const QTemporaryDir &dir, qint64 megabytes, int rounds)
{
    // The file, made, written back to disk (write-back while a round runs would slow that
    // round alone) and let go of before anything is measured.
    const QByteArray path = QFile::encodeName(dir.filePath(QLatin1String(workload.key)));
    qint64 fileBytes = 0, fileLines = 0;
    QString lastLine;
    {
        const QByteArray data = workload.make(megabytes << 20).toUtf8();
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush() ||
            ::fsync(file.handle()) != 0)
            return;
        fileBytes = data.size();
        fileLines = data.count('\n');
        const QByteArray last =
            data.first(data.size() - 1).mid(data.lastIndexOf('\n', data.size() - 2) + 1);
        lastLine = stripAnsi(QString::fromUtf8(last));
        while (lastLine.endsWith(u' '))
            lastLine.chop(1);
    }
    bareReader(path); // brings the file and the terminal's paths into the caches

    const double mb = fileBytes / 1048576.0;
    std::printf("cat of %.0f MB of %s (%lld lines) into one block, through a real "
                "pseudo-terminal, %d rounds\n",
                mb, workload.name, static_cast<long long>(fileLines), rounds);
    std::printf("  round   bare reader   app (every byte received, live text published)   "
                "ratio\n");
    QList<double> bareTimes, appTimes, ratios;
    QList<AppRun> runs;
    for (int round = 0; round < rounds; ++round) {
        Run bare;
        AppRun app;
        if (round % 2 == 0) {
            bare = bareReader(path);
            app = appRound(path, fileBytes, lastLine);
        } else {
            app = appRound(path, fileBytes, lastLine);
            bare = bareReader(path);
        }
        bareTimes.append(bare.seconds);
        appTimes.append(app.receivedAt);
        ratios.append(bare.seconds / app.receivedAt);
        runs.append(app);
        std::printf("  %5d   %6.2f s       %6.2f s (%.2f s of processor, %.2f s on the UI thread)"
                    "          %.2f\n",
                    round + 1, bare.seconds, app.receivedAt, app.receivedCpu, app.receivedUiCpu,
                    ratios.last());
        std::fflush(stdout);
    }

    const double bare = median(bareTimes), appTime = median(appTimes);
    std::printf("  median: bare reader %.1f MB/s, app %.1f MB/s  = %.2f x the bare reader "
                "(target: at least %.2f; per round %.2f to %.2f)\n",
                mb / bare, mb / appTime, bare / appTime, workload.target,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    QList<double> completedAt, shownAt, cpuAfter;
    qsizetype fewestLines = fileLines;
    bool allCompleted = true, allLast = true, allPeaksReset = true, allIntegrated = true;
    double peak = 0, settled = 0;
    for (const AppRun &run : runs) {
        completedAt.append(run.completedAt);
        shownAt.append(run.shownAt);
        cpuAfter.append(run.cpuAfter);
        fewestLines = std::min(fewestLines, run.shownLines);
        allCompleted = allCompleted && run.completed;
        allLast = allLast && run.lastShown;
        allPeaksReset = allPeaksReset && run.peakReset;
        allIntegrated = allIntegrated && run.integrated;
        peak = std::max(peak, run.peakPerByte);
        settled = std::max(settled, run.settledPerByte);
    }
    std::printf("  then the block completed at %.2f s and was shown completed at %.2f s; "
                "%.2f s of processor after the last byte (medians)\n",
                median(completedAt), median(shownAt), median(cpuAfter));
    std::printf("  lines shown: at least %lld of %lld in every round%s; last line %s; %s\n",
                static_cast<long long>(fewestLines), static_cast<long long>(fileLines),
                allCompleted ? "" : ", a block did NOT complete",
                allLast ? "shown in every round" : "MISSING",
                allIntegrated ? "integrated bash" : "bash NOT integrated in some round");
    std::printf("  resident memory per byte held: %.2f at the highest peak%s (target: at most "
                "2.5), %.2f once shown (%.0f MB before the first round)\n",
                peak, allPeaksReset ? "" : " (peak not reset: whole run)", settled,
                runs.isEmpty() ? 0.0 : runs.first().beforeMb);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    keepLargeBuffersMovable(); // as the app does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = bench::envInt("BENCH_MB", 100);
    const int rounds = bench::envInt("BENCH_ROUNDS", 9);
    const QByteArray only = qgetenv("BENCH_CASE");

    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    if (!dir.isValid() || !QDir().mkpath(home)) {
        std::fprintf(stderr, "bench_cat: no home for the shell\n");
        return 1;
    }
    // The user's bash with its integration, in a home of its own with no start-up files.
    qputenv("SHELL", "/bin/bash");
    qputenv("HOME", QFile::encodeName(home));
    qputenv("HISTFILE", "/dev/null");

    const Workload workloads[] = {
        {"mixed text", "plain", bench::mixedText, 0.95},
        {"a coloured `ls -l --color=always`-like listing", "coloured", bench::colouredListing, 0.9},
    };
    for (const Workload &workload : workloads) {
        if (only.isEmpty() || only == workload.key)
            runWorkload(workload, dir, megabytes, rounds);
    }
    return 0;
}
