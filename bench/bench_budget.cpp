// Resident memory of the workspace under `yes` floods, next to the budget for held
// output: one instance running `yes`, then twenty at once, each for BENCH_SECONDS
// (default 60). The shells are fake: each prints "y\r\n" (what `yes` gives through a
// pseudo-terminal) in 16 KiB chunks as fast as the workspace takes them, so that the
// default budget is passed within a run of a minute whatever the speed of the machine's
// pseudo-terminals, which the figures then do not depend on either. Each instance
// has a listener that keeps the newest live text until its next frame, as the screen
// does. BENCH_OUTPUT_BUDGET_MB scales the budget down (default 1024, the app's), to show
// memory levelling off sooner. Each case runs in a process of its own, so that its
// figures are not those of what the allocator kept from the case before. It prints the
// budget's count of held bytes and the process's VmRSS and VmHWM (/proc/self/status) as
// the run goes, and VmRSS once the instances are closed, at once and 2.5 s later (the app
// hands freed memory back to the system in between; BENCH_KEEP_FREED=1 leaves that out,
// for comparison); it never fails on them.
#include "app/large_buffers.h"
#include "app/memory_release.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {

constexpr double kMB = 1e6;

// A field of /proc/self/status in bytes, or -1.
qint64 statusBytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

struct Result
{
    qint64 fed = 0;
    qint64 rssAtEnd = 0;
    qint64 peak = 0;
    qint64 rssBefore = 0;
    qint64 lateLow = -1, lateHigh = 0; // VmRSS over the last half of the run
    qint64 rssClosed = 0;              // right after every instance is closed
    qint64 rssSettled = 0;             // 2.5 s later, once freed memory can have gone back
};

Result run(int instances, double seconds, const OutputLimits &limits)
{
    Result result;
    result.rssBefore = statusBytes("VmRSS");
    {
        testing::FakePtyLauncher launcher;
        ManualFrameScheduler frames;
        SorrelTerminalState state(launcher, frames);
        state.outputBudget().setLimits(limits);
        std::vector<LiveText> shown(instances);
        std::vector<BroadcastChannel<LiveText>::Subscription> views;
        for (int i = 0; i < instances; ++i) {
            state._createNewTerminal();
            state._sendCommandToActive(QStringLiteral("yes"));
            views.push_back(state._terminals[i]->outputStream.listen(
                [&shown, i](const LiveText &text) { shown[i] = text; }));
        }
        const QByteArray chunk = QByteArray("y\r\n").repeated(16 * 1024 / 3);

        std::printf("%8s %10s %10s %10s %10s\n", "s", "fed MB", "held MB", "VmRSS MB", "VmHWM MB");
        QElapsedTimer clock;
        clock.start();
        const double every = seconds / 12;
        double nextSample = every;
        for (qint64 round = 0;; ++round) {
            for (int i = 0; i < instances; ++i)
                launcher.processes[i]->print(chunk);
            result.fed += chunk.size() * instances;
            if (round % std::max(1, 64 / instances) == 0) {
                // A frame: the listeners take the newest live texts, callbacks run.
                QCoreApplication::processEvents();
                frames.drawFrame();
            }
            const double elapsed = clock.elapsed() / 1000.0;
            if (elapsed >= nextSample || elapsed >= seconds) {
                const qint64 rss = statusBytes("VmRSS");
                std::printf("%8.1f %10.0f %10.1f %10.1f %10.1f\n", elapsed, result.fed / kMB,
                            state.outputBudget().counted() / kMB, rss / kMB,
                            statusBytes("VmHWM") / kMB);
                if (elapsed >= seconds / 2) {
                    result.lateLow = result.lateLow < 0 ? rss : std::min(result.lateLow, rss);
                    result.lateHigh = std::max(result.lateHigh, rss);
                }
                std::fflush(stdout);
                nextSample += every;
            }
            if (elapsed >= seconds)
                break;
        }
        result.rssAtEnd = statusBytes("VmRSS");
        result.peak = statusBytes("VmHWM");
        // The floods end: their instances are closed, and the views let go of their text.
        views.clear();
        shown.clear();
        while (!state._terminals.isEmpty())
            state._closeTerminal(state._terminals.size() - 1);
        frames.drawFrame();
        result.rssClosed = statusBytes("VmRSS");
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        result.rssSettled = statusBytes("VmRSS");
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    keepLargeBuffersMovable(); // as the program does
    if (!qEnvironmentVariableIsSet("BENCH_KEEP_FREED"))
        returnReleasedStorage();
    QCoreApplication app(argc, argv);
    const double seconds = qEnvironmentVariableIsSet("BENCH_SECONDS")
                               ? qEnvironmentVariable("BENCH_SECONDS").toDouble()
                               : 60.0;
    const qint64 budget = qEnvironmentVariableIsSet("BENCH_OUTPUT_BUDGET_MB")
                              ? qEnvironmentVariable("BENCH_OUTPUT_BUDGET_MB").toLongLong() << 20
                              : kOutputBudget;
    const OutputLimits limits = OutputLimits::scaledTo(budget);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == u"--instances") {
        const int instances = arguments[2].toInt();
        const Result r = run(instances, seconds, limits);
        std::printf("%d x yes: %.0f MB fed (%.0f MB/s); VmRSS %.1f MB before, %.1f to %.1f MB "
                    "over the last half, %.1f MB at the end; VmHWM %.1f MB; budget + 300 MB = "
                    "%.1f MB: the peak is %s it\n",
                    instances, r.fed / kMB, r.fed / kMB / seconds, r.rssBefore / kMB,
                    r.lateLow / kMB, r.lateHigh / kMB, r.rssAtEnd / kMB, r.peak / kMB,
                    (budget + 300 * kMB) / kMB, r.peak <= budget + 300 * kMB ? "under" : "OVER");
        std::printf("closed: VmRSS %.1f MB at once, %.1f MB 2.5 s later (%.1f MB before the "
                    "flood)\n",
                    r.rssClosed / kMB, r.rssSettled / kMB, r.rssBefore / kMB);
        return 0;
    }
    std::printf("budget for held output: %.0f MB (%lld MiB); %.0f s a run\n", budget / kMB,
                budget >> 20, seconds);
    for (int instances : {1, 20}) {
        std::printf("\n%d x yes\n", instances);
        std::fflush(stdout);
        QProcess::execute(QCoreApplication::applicationFilePath(),
                          {u"--instances"_s, QString::number(instances)});
    }
    return 0;
}
