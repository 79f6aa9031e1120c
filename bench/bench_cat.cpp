// `cat` of a large file of mixed text into one block, end to end: a real shell on a real
// pseudo-terminal, the workspace and the shown views (offscreen), next to a bare reader
// of the same kind of pseudo-terminal (forkpty, `read` in 64 KiB chunks) in the same run.
// Prints the throughput of both and their ratio, the processor time the app spends on it
// and after the last byte, whether every line is shown, and the peak resident memory
// per byte held. BENCH_MB sets the size (default 100). Never fails on timing.
#include "bench_data.h"
#include "large_buffers.h"
#include "real_stack.h"
#include "text_filters.h"

#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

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
    winsize size = {24, 80, 0, 0};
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

} // namespace

int main(int argc, char **argv)
{
    keepLargeBuffersMovable(); // as the app does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = qEnvironmentVariableIntValue("BENCH_MB") > 0
                                 ? qEnvironmentVariableIntValue("BENCH_MB")
                                 : 100;

    QTemporaryDir dir;
    if (!dir.isValid() || !installStandInShell(dir)) {
        std::fprintf(stderr, "bench_cat: no stand-in shell\n");
        return 1;
    }
    // The file, made and let go of before anything is measured.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("mixed.txt")));
    qint64 fileBytes = 0, fileLines = 0;
    QByteArray lastLine;
    {
        const QByteArray data = bench::mixedText(megabytes << 20).toUtf8();
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return 1;
        fileBytes = data.size();
        fileLines = data.count('\n');
        lastLine = data.first(data.size() - 1).mid(data.lastIndexOf('\n', data.size() - 2) + 1);
    }

    const Run bareBefore = bareReader(path);

    RealScreen screen;
    ui::HistoryView &history = *screen.history();
    // A first block, so that fonts and caches are in place before memory is measured.
    screen.run(QStringLiteral("echo ready"));
    screen.settle();
    QThreadPool::globalInstance()->waitForDone();
    const qint64 before = statusBytes("VmRSS");
    const bool peakReset = resetPeak();

    // Three moments: the last byte (the prompt after it) handled by the workspace and its
    // live text published; the block completed with its cleaned text; that text taken by
    // the view, read and painted.
    const SorrelTerminalInstance &instance = screen.active();
    const qsizetype block = instance.blocks.size();
    RecordingPtyProcess *shell = screen.process(instance);
    QElapsedTimer clock;
    double receivedAt = -1, receivedCpu = 0, receivedUiCpu = 0;
    const double cpu = cpuSeconds(), uiCpu = cpuSeconds(RUSAGE_THREAD);
    const auto afterWorkspace = QObject::connect(shell, &PtyProcess::outputReceived, [&] {
        if (receivedAt < 0 && shell->atPrompt()) {
            receivedAt = clock.nsecsElapsed() / 1e9;
            receivedCpu = cpuSeconds() - cpu;
            receivedUiCpu = cpuSeconds(RUSAGE_THREAD) - uiCpu;
        }
    });
    clock.start();
    const bool completed =
        screen.run(QStringLiteral("cat ") + QString::fromLocal8Bit(path), nullptr, 600000);
    const double completedAt = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(afterWorkspace);
    runUntil(
        [&] {
            return instance.blocks.at(block).isComplete() && history.blockCount() > block &&
                   !history.isIndexing() && !screen.root->frames().rebuildPending() &&
                   history.outputText(int(block)) == instance.blocks.at(block).output();
        },
        600000);
    screen.settle();
    const double shownAt = clock.nsecsElapsed() / 1e9;
    const double cpuToShown = cpuSeconds() - cpu;
    QThreadPool::globalInstance()->waitForDone();
    const qint64 peak = statusBytes("VmHWM");
    const qint64 settled = statusBytes("VmRSS");

    const Run bareAfter = bareReader(path);

    // Every line of the file, the last one last, between the echoed command line and the
    // prompt line that cleaning keeps.
    const QString shown = history.outputText(int(block));
    QStringView body(shown);
    body = body.sliced(body.indexOf(u'\n') + 1);
    if (const qsizetype lf = body.lastIndexOf(u'\n'); body.sliced(lf + 1).startsWith(u"PS "))
        body.truncate(lf);
    const qsizetype shownLines = body.count(u'\n') + 1;
    const bool lastShown =
        body.endsWith(decorateDirectoryListing(QString::fromUtf8(lastLine)).trimmed());

    const double mb = fileBytes / 1048576.0;
    const double bare = std::min(bareBefore.seconds, bareAfter.seconds);
    std::printf("cat of %.0f MB of mixed text (%lld lines) into one block, through a real "
                "pseudo-terminal\n",
                mb, static_cast<long long>(fileLines));
    std::printf("  bare reader (forkpty, 64 KiB reads): %7.1f MB/s  (%.2f s, and %.2f s after "
                "the app; %.2f s of processor)\n",
                mb / bare, bareBefore.seconds, bareAfter.seconds, bareBefore.cpu);
    std::printf("  app, every byte received, live text published: %7.1f MB/s  (%.2f s; %.2f s of "
                "processor, %.2f s of it on the UI thread)  = %.2f x the bare reader (target: at "
                "least 0.9)\n",
                mb / receivedAt, receivedAt, receivedCpu, receivedUiCpu, bare / receivedAt);
    std::printf("  then the block completed at %.2f s (cleaned on a worker) and was shown "
                "completed at %.2f s; %.2f s of processor after the last byte\n",
                completedAt, shownAt, cpuToShown - receivedCpu);
    std::printf("  lines shown: %lld of %lld%s; last line %s\n", static_cast<long long>(shownLines),
                static_cast<long long>(fileLines), completed ? "" : ", the block did NOT complete",
                lastShown ? "shown" : "MISSING");
    std::printf("  resident memory per byte held: %.2f at the peak%s (target: under 2.5), %.2f "
                "once shown (%.0f MB before)\n",
                double(peak - before) / fileBytes, peakReset ? "" : " (peak not reset: whole run)",
                double(settled - before) / fileBytes, before / 1048576.0);
    return 0;
}
