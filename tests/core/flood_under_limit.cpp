// Floods one instance of a workspace over the fake launcher with more output than this
// process may allocate: the address-space limit in MiB and the megabytes to print are its
// arguments. The budget is the largest, so that memory runs out before it is reached. It
// prints what the instance shows at the end and exits 0 when it got there.
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

using namespace sorrel;

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    QCoreApplication app(argc, argv);
    const rlim_t limit = rlim_t(QByteArray(argv[1]).toLongLong()) << 20;
    const qint64 megabytes = QByteArray(argv[2]).toLongLong();
    testing::FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state(launcher, frames);
    state.outputBudget().setLimits(OutputLimits::scaledTo(kOutputBudget));
    state._createNewTerminal();
    state._sendCommandToActive(QStringLiteral("yes"));
    // Set once the workspace stands: what follows is the output path alone.
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0)
        return 3;

    const QByteArray chunk = QByteArray("y\r\n").repeated(64 * 1024 / 3);
    for (qint64 fed = 0; fed < megabytes * 1'000'000; fed += chunk.size()) {
        launcher.processes[0]->print(chunk);
        if ((fed / chunk.size()) % 256 == 0) {
            QCoreApplication::processEvents();
            frames.drawFrame();
        }
    }
    // The limit was for the flood. Worker threads that could not start under it would
    // otherwise never start, and the pool waits for them at exit.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &unlimited);
    const SorrelTerminalInstance &instance = *state._terminals[0];
    // Read in place: a copy of all of it might not fit.
    const LiveText text = instance.outputBuffer.snapshot();
    const QStringView shown = text.committed();
    qsizetype elisions = 0;
    for (qsizetype at = 0; at < shown.size();) {
        qsizetype end = shown.indexOf(u'\n', at);
        end = end < 0 ? shown.size() : end;
        elisions += parseElisionLine(shown.sliced(at, end - at)) ? 1 : 0;
        at = end + 1;
    }
    std::printf("running: %lld characters, %lld elision lines\n", qint64(shown.size()),
                qint64(elisions));
    // The prompt completes the block from what was kept.
    launcher.processes[0]->print("\r\nPS C:\\> ");
    QElapsedTimer clock;
    clock.start();
    while (!instance.blocks.last().isComplete() && clock.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString output = instance.blocks.last().output();
    std::printf("completed: %s, %s\n", instance.blocks.last().isComplete() ? "yes" : "no",
                output.contains(QStringLiteral(" not kept \u2026")) ? "elided" : "whole");
    std::fflush(stdout);
    return 0;
}
