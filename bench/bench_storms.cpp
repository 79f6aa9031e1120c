// Escape storms through the real output path, offscreen: a program that floods its
// terminal with queries (device attributes, status and cursor reports, mode requests,
// colour queries, version requests), with mode toggles, with switches to the alternate
// screen and back, or with all of these between lines of text. Each stream runs in an
// instance of its own, once behind a plain shell and once behind an integrated one (its
// command started by marks), fed a chunk per turn of the event loop as the reader
// delivers it, until BENCH_MB (default 8) is in or BENCH_SECONDS (default 15) have gone.
// Prints the longest event-loop gap (a stall of the UI thread) and the cost per MB; never
// fails on timing. Also VmRSS at each flood's end and 2.5 s after its instance closed
// (BENCH_KEEP_FREED=1: without handing freed memory back, for comparison). BENCH_CHUNK sets
// the chunk size (default 16 KiB), BENCH_ONLY a word that a stream's name must hold.
#include "app/memory_release.h"
#include "bench_env.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"
#include "ui/history/history_view.h"
#include "ui/sidebar.h"
#include "ui/terminal_area.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kNonce = "5707a5707a5707a5";

QByteArray mark(const QByteArray &body)
{
    return "\x1b]133;" + body + ";sorrel=" + kNonce + '\a';
}

// What programs ask a terminal, each one after the other.
const QByteArray kQueries = "\x1b[c"          // primary device attributes
                            "\x1b[>c"         // secondary device attributes
                            "\x1b[5n"         // status report
                            "\x1b[6n"         // cursor position report
                            "\x1b[?2004$p"    // a mode's state (DECRQM)
                            "\x1b]10;?\x1b\\" // foreground colour
                            "\x1b]11;?\a"     // background colour
                            "\x1b[>q"         // terminal name and version
                            "\x1b[18t";       // text area size

const QByteArray kModeToggles = "\x1b[?25l\x1b[?25h"      // cursor hidden, shown
                                "\x1b[?2004h\x1b[?2004l"  // bracketed paste
                                "\x1b[?1h\x1b[?1l"        // application cursor keys
                                "\x1b[?1000h\x1b[?1000l"; // mouse reports

const QByteArray kScreenToggles = "\x1b[?1049h\x1b[?1049l";

QByteArray mixed()
{
    QByteArray out;
    for (int i = 0; i < 64; ++i) {
        out += "line " + QByteArray::number(i) + ": some ordinary output of a build step\r\n";
        if (i % 4 == 0)
            out += kQueries;
        if (i % 4 == 1)
            out += kModeToggles;
        if (i % 8 == 2)
            out += kScreenToggles + "\x1b[?1049hdrawn on the screen\x1b[?1049l";
    }
    return out;
}

// VmRSS in MB, or -1.
double residentMb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024.0;
    }
    return -1;
}

struct Stream
{
    const char *name;
    QByteArray pattern;
    QByteArray before; // printed once before the stream: it stays in front of it
};

void waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool screenIsIdle(sorrel::ui::SorrelTerminal &screen)
{
    sorrel::ui::HistoryView &history = *screen.terminalArea()->history();
    return !screen.frames().rebuildPending() && screen.frames().pendingCallbacks() == 0 &&
           !history.isIndexing() && !history.hasLiveOutputPending() &&
           !screen.sidebar()->isAnimating();
}

struct Figures
{
    double mb = 0;
    double seconds = 0;
    double longestMs = 0;     // longest gap between two turns, from the first chunk until idle
    double longestFeedMs = 0; // the longest single chunk's handling within that
    size_t turns = 0;
    double rssFlooded = 0; // VmRSS at the flood's end, MB
    double rssClosed = 0;  // 2.5 s after its instance closed
};

Figures runStream(sorrel::ui::SorrelTerminal &screen, sorrel::testing::FakePtyLauncher &launcher,
                  bool integrated, const Stream &stream, qint64 totalBytes, double seconds,
                  int chunkBytes)
{
    auto &state = screen.state();
    state.setLaunchPolicy([integrated] {
        sorrel::ShellLaunch launch;
        launch.kind = integrated ? sorrel::ShellKind::Bash : sorrel::ShellKind::Other;
        if (integrated)
            launch.nonce = QString::fromLatin1(kNonce);
        return launch;
    });
    state._createNewTerminal();
    waitUntil([&] { return screenIsIdle(screen); });
    sorrel::testing::FakePtyProcess *shell = launcher.last();
    if (integrated)
        shell->print(mark("A") + "$ " + mark("B"));
    else
        shell->print("user@host:~$ ");
    state._handleSubmit(u"storm"_s);
    if (integrated)
        shell->print(mark("C"));
    if (!stream.before.isEmpty())
        shell->print(stream.before);
    waitUntil([&] { return screenIsIdle(screen); });

    QByteArray pattern = stream.pattern;
    while (pattern.size() < 4 * chunkBytes)
        pattern += stream.pattern;
    Figures out;
    QElapsedTimer clock;
    qint64 sent = 0, offset = 0, last = -1, longest = 0, longestFeed = 0;
    bool feeding = true;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
        ++out.turns;
        if (!feeding)
            return;
        if (sent >= totalBytes || now / 1e9 >= seconds) {
            feeding = false;
            return;
        }
        if (offset + chunkBytes > pattern.size())
            offset = 0;
        shell->print(pattern.mid(offset, chunkBytes));
        longestFeed = std::max(longestFeed, clock.nsecsElapsed() - now);
        offset += chunkBytes;
        sent += chunkBytes;
    });
    clock.start();
    turn.start();
    waitUntil([&] { return !feeding; }, int(seconds * 1000) + 60000);
    waitUntil([&] { return screenIsIdle(screen); }, 60000);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(); // the paint the last rebuild asked for
    turn.stop();
    out.mb = sent / 1048576.0;
    out.seconds = clock.nsecsElapsed() / 1e9;
    out.longestMs = longest / 1e6;
    out.longestFeedMs = longestFeed / 1e6;
    out.rssFlooded = residentMb();
    // The next stream starts from a quiet screen: this instance goes.
    state._closeTerminal(state._terminals.size() - 1);
    waitUntil([&] { return screenIsIdle(screen); });
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    out.rssClosed = residentMb();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareAllocator(argv);
    if (!qEnvironmentVariableIsSet("BENCH_KEEP_FREED"))
        sorrel::returnReleasedStorage(); // as the program does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sorrel::ui::registerFonts(nullptr);
    sorrel::ui::applyTheme(app);

    const qint64 totalBytes = qint64(bench::envInt("BENCH_MB", 8)) << 20;
    const double seconds = bench::envInt("BENCH_SECONDS", 15);
    const int chunkBytes = bench::envInt("BENCH_CHUNK", 16 << 10);
    const QString only = qEnvironmentVariable("BENCH_ONLY");

    sorrel::testing::FakePtyLauncher launcher;
    sorrel::ui::SorrelTerminal screen(launcher);
    screen.resize(sorrel::ui::kWindowSize);
    screen.show();
    waitUntil([&] { return screen.state()._terminals.size() == 1; });

    const Stream streams[] = {
        {"queries", kQueries, {}},
        {"queries on the alternate screen", kQueries, "\x1b[?1049h"},
        {"mode toggles", kModeToggles, {}},
        {"alternate-screen toggles", kScreenToggles, {}},
        // A character drawn each time: every toggle is a session of its own.
        {"alternate-screen toggles, drawn", "\x1b[?1049hx\x1b[?1049l", {}},
        {"mixed with text", mixed(), {}},
    };
    std::printf("escape storms, up to %lld MB or %.0f s each, in %d KiB chunks\n",
                static_cast<long long>(totalBytes >> 20), seconds, chunkBytes >> 10);
    std::printf("  VmRSS before the first stream: %.1f MB\n", residentMb());
    std::printf("  %-34s %-10s %8s %8s %10s %12s %12s %10s %10s\n", "stream", "shell", "MB", "s",
                "ms/MB", "longest gap", "longest feed", "RSS MB", "closed MB");
    double worst = 0;
    for (const Stream &stream : streams) {
        if (!only.isEmpty() && !QString::fromLatin1(stream.name).contains(only))
            continue;
        for (bool integrated : {false, true}) {
            const Figures f =
                runStream(screen, launcher, integrated, stream, totalBytes, seconds, chunkBytes);
            std::printf("  %-34s %-10s %8.1f %8.2f %10.1f %9.1f ms %9.1f ms %10.1f %10.1f\n",
                        stream.name, integrated ? "integrated" : "plain", f.mb, f.seconds,
                        f.seconds * 1000 / std::max(f.mb, 1e-9), f.longestMs, f.longestFeedMs,
                        f.rssFlooded, f.rssClosed);
            std::fflush(stdout);
            worst = std::max(worst, f.longestMs);
        }
    }
    std::printf("  longest stall of all: %.1f ms (target: under 50 ms)\n", worst);
    return 0;
}
