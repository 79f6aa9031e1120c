// Shell output through the workspace's output handler, read by a live view that flushes
// every 16 ms as the screen does: it takes the newest live text, reads the lines finished
// since its last flush and takes the line still being written. For each kind of stream it
// prints the cost per MB (processor time, which other load on the machine disturbs less
// than elapsed time) at growing sizes and the ratio of the last to the first: near 1 means
// the work grows in proportion to the stream, well above 1 that something in it is
// quadratic. A run that exceeds the time budget (BENCH_BUDGET_S, default 120 s) stops, and
// its figure is the cost per MB so far. BENCH_ONLY=<part of a name> runs some streams.
#include "bench_env.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

using namespace sorrel;

namespace {

constexpr qsizetype kMB = 1 << 20;
// A ratio above this between the cost per MB of the largest size and of the smallest
// means some work grows faster than the stream.
constexpr double kLinearRatio = 1.5;

QByteArray lfRich(qsizetype n)
{
    QByteArray s;
    s.reserve(n + 128);
    for (int i = 0; s.size() < n; ++i)
        s += QStringLiteral("-rw-r--r-- 1 user staff %1 Jan  1 12:00 \x1b[32mfile%2.txt\x1b[0m\r\n")
                 .arg(i % 99999, 5)
                 .arg(i)
                 .toLatin1();
    s.truncate(n);
    return s;
}

QByteArray crOnly(qsizetype n)
{
    QByteArray s;
    s.reserve(n + 128);
    for (int i = 0; s.size() < n; ++i)
        s += QStringLiteral("\r\x1b[2K\x1b[36m%1%\x1b[0m [=====>    ] %2 MB/s ")
                 .arg(i % 100)
                 .arg(i % 50)
                 .toLatin1();
    s.truncate(n);
    return s;
}

QByteArray oneLine(qsizetype n)
{
    return QByteArray(n, 'x');
}

// A control sequence that never ends: parameters only, no final byte.
QByteArray unfinishedSequence(qsizetype n)
{
    QByteArray s("x \x1b[");
    s.reserve(n);
    for (int i = 0; s.size() < n; ++i)
        s += i % 4 == 3 ? ';' : char('0' + i % 10);
    s.truncate(n);
    return s;
}

// What the history view does with a running block's live text.
struct LiveView
{
    LiveText pending;
    bool hasPending = false;
    LiveText shown;
    qsizetype indexed = 0; // finished text read so far
    qsizetype lines = 0;
    QString tail;

    void flush()
    {
        if (!hasPending)
            return;
        if (pending.documentId() != shown.documentId())
            indexed = lines = 0;
        const QStringView committed = pending.committed();
        lines += committed.sliced(indexed).count(u'\n');
        indexed = committed.size();
        pending.updateTail(tail, shown);
        shown = std::exchange(pending, LiveText());
        hasPending = false;
    }
};

struct Stream
{
    const char *name;
    QByteArray (*make)(qsizetype);
    qsizetype chunk;
    std::vector<int> sizesMB;
};

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Processor seconds for `bytes` of the stream, or a negative number of seconds when the
// budget (elapsed time) ran out, after `done` bytes.
double run(const QByteArray &data, qsizetype bytes, qsizetype chunk, double budget, qsizetype &done)
{
    testing::FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state(launcher, frames);
    state._createNewTerminal();
    state._sendCommandToActive(QStringLiteral("run"));
    testing::FakePtyProcess &shell = *launcher.last();
    LiveView view;
    auto sub = state.activeInstance()->outputStream.listen([&](const LiveText &t) {
        view.pending = t;
        view.hasPending = true;
    });

    QElapsedTimer all, sinceFlush;
    all.start();
    sinceFlush.start();
    const double cpuStart = cpuSeconds();
    for (qsizetype i = 0; (done = i * chunk) < bytes; ++i) {
        shell.print(
            QByteArray::fromRawData(data.constData() + done, std::min(chunk, bytes - done)));
        // The live texts reach the view between chunks, as they do between the reads of a
        // real shell's output (every 64 chunks here, so that turning the loop does not
        // dominate a 1-byte stream).
        if (i % 64 == 63)
            QCoreApplication::processEvents();
        if (sinceFlush.elapsed() >= 16) {
            // A frame: the view flushes, the frame is drawn.
            QCoreApplication::processEvents();
            view.flush();
            frames.drawFrame();
            sinceFlush.restart();
            if (all.elapsed() > budget * 1000)
                return -(cpuSeconds() - cpuStart);
        }
    }
    QCoreApplication::processEvents();
    view.flush();
    done = bytes;
    const double seconds = cpuSeconds() - cpuStart;
    if (view.lines < 0 || view.tail.size() < 0)
        std::abort(); // keeps the view's work from being optimised away
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareAllocator(argv);
    // Every published live text posts an event; the GLib dispatcher writes a wake-up for
    // each, a fixed cost per chunk that would make the 1-byte stream take many minutes.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    const double budget = qEnvironmentVariableIsSet("BENCH_BUDGET_S")
                              ? qEnvironmentVariable("BENCH_BUDGET_S").toDouble()
                              : 120.0;
    const Stream streams[] = {
        {"LF-rich listing", lfRich, 4096, {1, 8, 64}},
        {"CR-only progress", crOnly, 4096, {1, 8, 64, 100}},
        {"long line, no LF", oneLine, 4096, {1, 8, 64}},
        {"unfinished CSI", unfinishedSequence, 4096, {1, 8, 64}},
        {"1-byte chunks", lfRich, 1, {1, 8, 64}},
    };

    std::printf("ms per MB of output at each size; ratio = last / first (linear: at most %.1f)\n",
                kLinearRatio);
    std::printf("%-18s %10s %10s %10s %10s %8s\n", "stream", "1 MB", "8 MB", "64 MB", "100 MB",
                "ratio");
    const QString only = qEnvironmentVariable("BENCH_ONLY"); // runs the streams named so
    for (const Stream &stream : streams) {
        if (!only.isEmpty() && !QString::fromLatin1(stream.name).contains(only))
            continue;
        const QByteArray data = stream.make(qsizetype(stream.sizesMB.back()) * kMB);
        std::printf("%-18s", stream.name);
        double first = 0, last = 0;
        bool stopped = false;
        for (int mb : {1, 8, 64, 100}) {
            const bool wanted =
                std::find(stream.sizesMB.begin(), stream.sizesMB.end(), mb) != stream.sizesMB.end();
            if (!wanted || stopped) {
                std::printf(" %10s", stopped && wanted ? "-" : "");
                continue;
            }
            qsizetype done = 0;
            const double seconds = run(data, mb * kMB, stream.chunk, budget, done);
            const double msPerMB = std::abs(seconds) * 1000 / (double(done) / kMB);
            if (seconds < 0) {
                stopped = true;
                std::printf(" %9.0f>", msPerMB); // over budget: at least this much
            } else {
                std::printf(" %10.1f", msPerMB);
            }
            std::fflush(stdout);
            if (first == 0)
                first = msPerMB;
            last = msPerMB;
        }
        std::printf(" %8.2f%s%s\n", last / first, last / first > kLinearRatio ? " OVER" : "",
                    stopped ? " (stopped)" : "");
    }
    return 0;
}
