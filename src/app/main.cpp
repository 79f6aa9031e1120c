// Entry point: prepares the frameless window with its backdrop, then runs the screen.
#include "app/large_buffers.h"
#include "app/memory_release.h"
#include "app/quit_on_signals.h"
#include "core/input/shell_history.h"
#include "core/workspace/terminal_state.h"
#include "pty/memory_limits.h"
#include "pty/pty.h"
#include "ui/window/font_warm_up.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <cstdio>

namespace {

// Returns 1 so that main can report a failed step and exit in one statement.
int fail(const QString &step, const QString &message)
{
    std::fprintf(stderr, "sorrel: %s: %s\n", qPrintable(step), qPrintable(message));
    return 1;
}

// Every size of the app's icon, so the window list and the task switcher need not scale.
QIcon appIcon()
{
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QString &file : sizes.entryList(QDir::Files))
        icon.addFile(sizes.filePath(file));
    return icon;
}

} // namespace

int main(int argc, char *argv[])
{
    sorrel::keepLargeBuffersMovable();
    sorrel::returnReleasedStorage();
    sorrel::ui::FontWarmUp fontWarmUp;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorrel"));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(SORREL_APP_ID));
    // Ended by a signal, the app tears down as after a closed window: no shell and no
    // integration file is left behind.
    if (!sorrel::quitOnTerminationSignals())
        std::fprintf(stderr, "sorrel: signals: cannot quit cleanly on TERM, HUP and INT\n");

    QString error;
    fontWarmUp.wait();
    if (!sorrel::ui::registerFonts(&error))
        return fail(QStringLiteral("fonts"), error);
    sorrel::ui::applyTheme(app);

    std::unique_ptr<sorrel::PtyLauncher> launcher = sorrel::createSystemPtyLauncher();
    if (!launcher)
        return fail(QStringLiteral("pseudo-terminal"), QStringLiteral("no launcher"));

    sorrel::ui::SorrelTerminal screen(*launcher);
    // Each new instance recalls what its shell saved, as the shell itself would.
    screen.state().lineEditor().setSavedHistorySource([](const sorrel::ShellLaunch &launch) {
        return sorrel::loadShellHistory(
            sorrel::shellHistoryFile(launch.kind, launch.options.environment));
    });
    // Held output is sized to what this process may use: a cgroup's limit, an address-space
    // limit, the machine's memory.
    screen.state().outputBudget().setLimits(
        sorrel::OutputLimits::scaledTo(sorrel::outputBudgetFor(sorrel::readMemoryLimits())));
    sorrel::ui::applyWindowOptions(screen);
    if (!sorrel::ui::applyBackdrop(screen, &error))
        return fail(QStringLiteral("backdrop"), error);
    // Decoding every size of the icon (and loading the image plugins to do it) would
    // delay the first frame; the window takes the icon right after it.
    screen.frames().addPostFrameCallback([] { QApplication::setWindowIcon(appIcon()); });
    sorrel::ui::showAndFocus(screen);
    return app.exec();
}
