// The screen under load, offscreen: 100 MB of shell output streamed into a running block
// while the event loop runs (and a quarter of that of wide characters, and of progress
// lines redrawn by carriage returns, each in an instance of its own), then scrolling through a
// history of 2,000 completed blocks, then the longest stall of each user action with 100 MB held in
// one instance (as many completed blocks, as one completed block, as one running block). Prints
// throughput, the spread of frame and event-loop gaps and the stalls; never fails on timing.
// BENCH_STREAM_ONLY=1 runs the first part only, BENCH_STALLS_ONLY=1 the last.
#include "bench_data.h"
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
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// All times are in milliseconds. With no values everything stays 0, so check `count` before
// reading the rest.
struct Spread
{
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
};

// Takes its argument by value because it sorts it; the caller's order is kept.
Spread spreadOf(std::vector<double> values)
{
    Spread out;
    out.count = values.size();
    if (values.empty())
        return out;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        // Picks the element at floor(q * n) without interpolating. With 10 values p50 is index 5
        // and p99 is index 9, the same as the maximum.
        return values[std::min(values.size() - 1, size_t(q * values.size()))];
    };
    out.p50 = at(0.50);
    out.p99 = at(0.99);
    out.max = values.back();
    return out;
}

// n stamps give n - 1 gaps, and none for fewer than two stamps. Stamps at 0, 16,000,000 and
// 50,000,000 ns give 16 and 34 ms.
std::vector<double> gaps(const std::vector<qint64> &stampsNs)
{
    std::vector<double> out;
    for (size_t i = 1; i < stampsNs.size(); ++i)
        out.push_back((stampsNs[i] - stampsNs[i - 1]) / 1e6);
    return out;
}

// Tests the condition before the first turn, so one that already holds costs nothing. The timeout
// is looked at only between turns, so a long handler can overrun it, and the caller is not told
// whether the condition was met or time ran out.
void waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// How long the screen stops responding for one user action: the longest wait between two
// turns of the event loop from the action until everything it set off (rebuilds, the
// sidebar's animation, work done a slice per turn) is over, paints included; and how
// long after the action its first frame was painted.
struct Stall
{
    double longestMs = 0;
    // Stays -1 when no frame was drawn after the action within the wait.
    double paintedMs = -1;
};

// Each term is work that can go on over later turns. measureAction relies on this both before an
// action, so that earlier work is not charged to it, and after it, so that the figure covers all
// that the action set off.
bool screenIsIdle(sorrel::ui::SorrelTerminal &screen)
{
    sorrel::ui::HistoryView &history = *screen.terminalArea()->history();
    return !screen.frames().rebuildPending() && screen.frames().pendingCallbacks() == 0 &&
           !history.isIndexing() && !history.hasLiveOutputPending() &&
           !screen.sidebar()->isAnimating();
}

// A zero-interval timer stamps each turn of the event loop, and the longest distance between two
// stamps after the action began is the stall. The action runs from inside the loop, as user input
// does, and the function returns once the screen is idle again.
Stall measureAction(sorrel::ui::SorrelTerminal &screen, const std::function<void()> &action)
{
    waitUntil([&] { return screenIsIdle(screen); }, 60000);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0, actionAt = -1, paintedAt = -1;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Turns before the action only move `last` forward; they do not count.
        if (actionAt >= 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    const auto painted =
        QObject::connect(&screen.frames(), &sorrel::ui::WidgetFrameScheduler::frameDrawn, [&] {
            // Only the first frame after the action is kept; later ones belong to animations and
            // follow-up work.
            if (actionAt >= 0 && paintedAt < 0)
                paintedAt = clock.nsecsElapsed();
        });
    turn.start();
    // The delay lets the turn timer settle first. The callback refers to locals of this function,
    // which is why the wait below requires actionAt to be set.
    QTimer::singleShot(20, [&] {
        // Restarting `last` here leaves out the part of the turn before the action but counts the
        // action itself: one that blocks for 30 ms gives a gap of at least 30 ms.
        actionAt = last = clock.nsecsElapsed();
        action();
    });
    // At least as long as the sidebar's animation, then until all is done.
    waitUntil(
        [&] {
            // The 300 ms run from the start of the clock, so about 280 ms of them follow the
            // action. With no frame drawn after the action, this waits for the full minute.
            return actionAt >= 0 && clock.elapsed() > 300 && paintedAt >= 0 && screenIsIdle(screen);
        },
        60000);
    turn.stop();
    // The scheduler outlives this call, while the slot refers to its locals, so the connection
    // must not remain.
    QObject::disconnect(painted);
    return {longest / 1e6, paintedAt < 0 ? -1 : (paintedAt - actionAt) / 1e6};
}

void measureStalls(sorrel::ui::SorrelTerminal &screen, sorrel::testing::FakePtyLauncher &launcher,
                   qint64 heldBytes)
{
    auto &state = screen.state();
    sorrel::ui::HistoryView &history = *screen.terminalArea()->history();
    const QString text = bench::mixedText(heldBytes);
    const int lightInstance = int(state._terminals.size()) - 1;

    // Three instances that each hold `heldBytes` of output.
    struct Held
    {
        const char *name;
        int instance = -1;
    };
    std::vector<Held> held = {{"1000 blocks"}, {"one block"}, {"running block"}};
    const auto open = [&](Held &h) {
        state._createNewTerminal();
        waitUntil([&] { return screenIsIdle(screen) && history.blockCount() == 0; });
        h.instance = int(state._terminals.size()) - 1;
    };
    open(held[0]);
    state.setState([&] {
        auto &blocks = state.activeInstance()->blocks;
        const qsizetype piece = text.size() / 1000;
        for (int i = 0; i < 1000; ++i)
            blocks.append(sorrel::CommandBlock(QStringLiteral("cat part%1.log").arg(i),
                                               QDateTime::currentDateTime())
                              .copyWith(text.mid(i * piece, piece)));
    });
    open(held[1]);
    state.setState([&] {
        state.activeInstance()->blocks.append(
            sorrel::CommandBlock(QStringLiteral("cat all.log"), QDateTime::currentDateTime())
                .copyWith(text));
    });
    open(held[2]);
    state._handleSubmit(QStringLiteral("cat all.log"));
    waitUntil([&] { return history.blockCount() == 1; });
    {
        const QByteArray bytes = text.toUtf8();
        sorrel::testing::FakePtyProcess *shell = launcher.last();
        for (qsizetype at = 0; at < bytes.size(); at += 64 << 10) {
            shell->print(bytes.mid(at, 64 << 10));
            QCoreApplication::processEvents();
        }
    }
    waitUntil([&] { return screenIsIdle(screen); }, 60000);

    std::vector<std::string> actions;
    std::map<std::string, std::vector<Stall>> stalls;
    const auto record = [&](const std::string &action, const std::function<void()> &run) {
        if (std::find(actions.begin(), actions.end(), action) == actions.end())
            actions.push_back(action);
        stalls[action].push_back(measureAction(screen, run));
    };
    for (Held &h : held) {
        state._switchToTerminal(lightInstance);
        record("switch to it", [&] { state._switchToTerminal(h.instance); });
        record("fold sidebar", [&] { state.toggleSidebar(); });
        record("unfold sidebar", [&] { state.toggleSidebar(); });
        record("zoom in (a notch)", [&] { state.zoomBy(-100); });
        record("zoom out (a notch)", [&] { state.zoomBy(100); });
        record("resize window", [&] { screen.resize(1000, 700); });
        record("resize back", [&] { screen.resize(sorrel::ui::kWindowSize); });
        QScrollBar *bar = history.verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        record("resize, scrolled midway", [&] { screen.resize(1000, 700); });
        record("resize back, midway", [&] { screen.resize(sorrel::ui::kWindowSize); });
        state._historyScrollController->jumpToEnd();
        record("switch away", [&] { state._switchToTerminal(lightInstance); });
    }
    // Closed while shown, the last first: the one before it is shown in its place.
    for (auto h = held.rbegin(); h != held.rend(); ++h) {
        state._switchToTerminal(h->instance);
        waitUntil([&] { return screenIsIdle(screen); }, 60000);
        record("close it", [&] { state._closeTerminal(h->instance); });
    }
    std::reverse(stalls["close it"].begin(), stalls["close it"].end());

    std::printf("stalls with %.0f MB held in the instance: longest event-loop gap / first frame "
                "painted after the action, ms\n",
                heldBytes / 1048576.0);
    std::printf("  %-26s", "action");
    for (const Held &h : held)
        std::printf(" %20s", h.name);
    std::printf("\n");
    double worst = 0;
    for (const std::string &action : actions) {
        std::printf("  %-26s", action.c_str());
        for (const Stall &stall : stalls[action]) {
            std::printf(" %11.1f / %6.1f", stall.longestMs, stall.paintedMs);
            worst = std::max(worst, stall.longestMs);
        }
        std::printf("\n");
    }
    std::printf("  longest stall of all: %.1f ms (target: under 50 ms)\n", worst);
}

} // namespace

// Streams `pattern`, over and over, into a new running block of a new instance while the
// event loop runs, and prints throughput and the frame and event-loop gaps.
void streamInto(sorrel::ui::SorrelTerminal &screen, sorrel::testing::FakePtyLauncher &launcher,
                const char *name, const QByteArray &pattern, qint64 totalBytes, int chunkBytes)
{
    auto &state = screen.state();
    sorrel::ui::HistoryView &history = *screen.terminalArea()->history();
    if (!state._terminals.isEmpty() && !state._terminals.last()->blocks.isEmpty()) {
        const qsizetype count = state._terminals.size();
        state._createNewTerminal();
        waitUntil([&] { return state._terminals.size() == count + 1; });
    }
    state._handleSubmit(QStringLiteral("cat everything"));
    waitUntil([&] { return history.blockCount() == 1; });
    sorrel::testing::FakePtyProcess *shell = launcher.last();

    std::vector<qint64> frames, turns;
    QElapsedTimer clock;
    const QMetaObject::Connection drawn =
        QObject::connect(&screen.frames(), &sorrel::ui::WidgetFrameScheduler::frameDrawn, &screen,
                         [&] { frames.push_back(clock.nsecsElapsed()); });
    qint64 sent = 0, offset = 0, coreNs = 0;
    QTimer producer;
    producer.setInterval(0);
    QObject::connect(&producer, &QTimer::timeout, [&] {
        turns.push_back(clock.nsecsElapsed());
        if (sent >= totalBytes) {
            producer.stop();
            return;
        }
        if (offset + chunkBytes > pattern.size())
            offset = 0;
        QElapsedTimer spent;
        spent.start();
        shell->print(pattern.mid(offset, chunkBytes)); // decoding and the workspace's handler
        coreNs += spent.nsecsElapsed();
        offset += chunkBytes;
        sent += chunkBytes;
    });
    clock.start();
    producer.start();
    waitUntil([&] { return !producer.isActive(); }, 600000);
    // Until the last text has been laid out and painted.
    waitUntil([&] { return !history.hasLiveOutputPending(); });
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(); // the repaint that the last layout asked for
    QObject::disconnect(drawn);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (qEnvironmentVariableIsSet("BENCH_LONG_FRAMES")) {
        const std::vector<double> frameGaps = gaps(frames);
        for (size_t i = 0; i < frameGaps.size(); ++i) {
            if (frameGaps[i] > 25)
                std::printf("  frame %zu of %zu came %.1f ms after the one before\n", i + 1,
                            frameGaps.size(), frameGaps[i]);
        }
    }
    const Spread frameGap = spreadOf(gaps(frames));
    const Spread turnGap = spreadOf(gaps(turns));
    const double mb = totalBytes / 1048576.0;
    std::printf("stream (%s) %.0f MB in %d KiB chunks: %.1f MB/s (%.2f s; the workspace's "
                "output handling %.2f s of it, the views the rest), %lld rows shown\n",
                name, mb, chunkBytes >> 10, mb / seconds, seconds, coreNs / 1e9,
                static_cast<long long>(history.rowCount(0)));
    std::printf("  frame gap      p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  (%zu frames)\n",
                frameGap.p50, frameGap.p99, frameGap.max, frameGap.count);
    std::printf("  event-loop gap p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  (%zu turns)\n",
                turnGap.p50, turnGap.p99, turnGap.max, turnGap.count);
}

int main(int argc, char **argv)
{
    bench::prepareAllocator(argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sorrel::ui::registerFonts(nullptr);
    sorrel::ui::applyTheme(app);

    const qint64 totalBytes = qint64(bench::envInt("BENCH_MB", 100)) << 20;
    const int chunkBytes = bench::envInt("BENCH_CHUNK", 16 << 10);

    sorrel::testing::FakePtyLauncher launcher;
    sorrel::ui::SorrelTerminal screen(launcher);
    screen.resize(sorrel::ui::kWindowSize);
    screen.show();
    auto &state = screen.state();
    waitUntil([&] { return state._terminals.size() == 1; });
    sorrel::ui::HistoryView &history = *screen.terminalArea()->history();

    const qint64 heldBytes = totalBytes;
    if (qEnvironmentVariableIsSet("BENCH_STALLS_ONLY")) {
        measureStalls(screen, launcher, heldBytes);
        return 0;
    }

    // 1. Streaming into a running block: everyday text, then, each in an instance of
    // its own, text of wide characters and progress lines redrawn by carriage returns.
    const QByteArray everyday =
        (bench::posixListing(3 << 20) + bench::colourHeavy(1 << 20)).toUtf8();
    streamInto(screen, launcher, "everyday", everyday, totalBytes, chunkBytes);
    const qint64 otherBytes = std::max<qint64>(totalBytes / 4, 1 << 20);
    streamInto(screen, launcher, "wide characters", bench::cjkText(4 << 20).toUtf8(), otherBytes,
               chunkBytes);
    streamInto(screen, launcher, "CR progress", bench::progressLines(4 << 20).toUtf8(), otherBytes,
               chunkBytes);
    QString oneLine = bench::progressLines(4 << 20);
    oneLine.remove(u'\n'); // a single line redrawn for ever: the running tail alone
    streamInto(screen, launcher, "one CR progress line", oneLine.toUtf8(), otherBytes, chunkBytes);

    if (qEnvironmentVariableIsSet("BENCH_STREAM_ONLY"))
        return 0;

    // 2. Scrolling a long history of completed blocks, in a fresh instance.
    state._createNewTerminal();
    waitUntil([&] { return state._terminals.size() == 2 && history.blockCount() == 0; });
    auto &instance = *state._terminals.last();
    const QString output = bench::posixListing(2000).trimmed();
    for (int i = 0; i < 2000; ++i)
        instance.blocks.append(sorrel::CommandBlock(QStringLiteral("ls -l /var/%1").arg(i),
                                                    QDateTime::currentDateTime())
                                   .copyWith(output));
    QElapsedTimer build;
    build.start();
    state.setState();
    waitUntil([&] { return history.blockCount() == 2000; });
    const double buildMs = build.nsecsElapsed() / 1e6;
    QScrollBar *bar = history.verticalScrollBar();
    std::vector<double> paints;
    // A wheel notch at a time, over 2,000 spots spread from top to bottom.
    const int stride = std::max(120, bar->maximum() / 2000);
    for (int value = 0; value <= bar->maximum(); value += stride) {
        bar->setValue(value);
        QElapsedTimer paint;
        paint.start();
        history.viewport()->repaint();
        paints.push_back(paint.nsecsElapsed() / 1e6);
    }
    const Spread paint = spreadOf(paints);
    std::printf("history of 2000 blocks (%.0f px): built in %.1f ms; scroll repaint p50 %.2f ms "
                "p99 %.2f ms max %.2f ms over %zu steps; %d blocks painted at most\n",
                history.contentHeight(), buildMs, paint.p50, paint.p99, paint.max, paint.count,
                history.lastPaintedBlocks());

    // 3. Stalls of user actions with 100 MB held.
    measureStalls(screen, launcher, heldBytes);
    return 0;
}
