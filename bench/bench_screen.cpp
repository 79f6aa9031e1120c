// A full-screen program's frames: `less` over a 50 MB file on a 300 x 100 screen, paged
// with PgDn at the key-repeat rate (30 a second) through a real pseudo-terminal, offscreen.
// It prints the spread of the UI thread's processor time for each paint, and for each
// page (the key, the program's output into the screen, the paint). Never fails on timing.
#include "bench_data.h"
#include "core/workspace/terminal_state.h"
#include "pty/pty.h"
#include "ui/screen_view.h"
#include "ui/terminal_area.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace sorrel;

namespace {

constexpr int Rows = 100;
constexpr int Columns = 300;
constexpr int Pages = 300;
constexpr int RepeatMs = 33;

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times every paint of one widget, start to end, in the thread's processor time: a
// machine shared with other work would otherwise count the waits for a processor.
class PaintClock : public QObject
{
public:
    std::vector<double> ms;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_inside)
            return false;
        m_inside = true;
        const double start = threadMs();
        QCoreApplication::sendEvent(watched, event); // the paint itself, timed
        ms.push_back(threadMs() - start);
        m_inside = false;
        return true;
    }

private:
    bool m_inside = false;
};

void printSpread(const char *name, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-28s no samples\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, size_t(q * values.size()))];
    };
    std::printf("%-28s n=%zu p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", name, values.size(), at(0.5),
                at(0.99), values.back());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ui::registerFonts(nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(bench::mixedText(50 << 20).toUtf8());
    }

    const std::unique_ptr<PtyLauncher> launcher = createSystemPtyLauncher();
    ui::SorrelTerminal root(*launcher);
    root.state().setLaunchPolicy([&] {
        ShellLaunch launch;
        launch.options.executable = QStringLiteral("less");
        launch.options.arguments = {QStringLiteral("less"), path};
        launch.options.environment = QProcessEnvironment::systemEnvironment();
        launch.options.environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
        launch.options.environment.insert(QStringLiteral("LESS"), QString());
        return launch;
    });
    root.show();
    ui::ScreenView *view = root.terminalArea()->screenView();
    // The window is sized until the screen holds 300 x 100 cells.
    const QSizeF cell = view->cellSize();
    for (int i = 0; i < 3; ++i) {
        app.processEvents();
        const QSize want(int(Columns * cell.width()) + 17, int(Rows * cell.height()) + 9);
        root.resize(root.size() + (want - root.terminalArea()->size()));
    }
    PaintClock paints;
    view->installEventFilter(&paints);

    const auto waitFor = [&](const std::function<bool()> &done, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms)
            app.processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    SorrelTerminalState &state = root.state();
    if (!waitFor([&] { return state.activeInstance() && state.activeInstance()->fullScreen(); },
                 20000)) {
        std::printf(
            "less did not start on its screen: %d %s\n", int(state._terminals.size()),
            state.activeInstance()
                ? qPrintable(state.activeInstance()->outputBuffer.snapshot().toString().left(300))
                : "-");
        return 1;
    }
    waitFor([] { return false; }, 1000); // its first page and the size it is told
    const TerminalScreen &screen = state.activeInstance()->fullScreen()->screen;
    std::printf("screen %d x %d\n", screen.columns(), screen.rows());

    // All the UI thread does for a page: the key, the program's output into the screen,
    // the paint. Its own processor time, so that waiting for a processor does not count.
    std::vector<double> perPage;
    paints.ms.clear();
    QElapsedTimer wall;
    wall.start();
    for (int page = 0; page < Pages; ++page) {
        const double before = threadMs();
        state.fullScreens().sendKey(TerminalKey::PageDown);
        // Waits in the event loop, so the thread's time is its work alone.
        QEventLoop slot;
        QTimer::singleShot(int(std::max<qint64>(1, (page + 1) * RepeatMs - wall.elapsed())), &slot,
                           &QEventLoop::quit);
        slot.exec();
        perPage.push_back(threadMs() - before);
    }
    waitFor([] { return false; }, 500);
    std::printf("%d pages in %.1f s\n", Pages, wall.elapsed() / 1000.0);
    printSpread("paint per frame", paints.ms);
    printSpread("UI thread per page", perPage);
    state.fullScreens().sendText(QStringLiteral("q"));
    waitFor([&] { return !state.activeInstance() || !state.activeInstance()->fullScreen(); }, 5000);
    return 0;
}
