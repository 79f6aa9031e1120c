#include "app/quit_on_signals.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace sorrel {

bool quitOnTerminationSignals()
{
    return true;
}

} // namespace sorrel

#else

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace sorrel {
namespace {

constexpr int Signals[] = {SIGTERM, SIGHUP, SIGINT};
int g_writeEnd = -1;

// Only async-signal-safe calls here: the event loop does the rest.
void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

bool quitOnTerminationSignals()
{
    int ends[2];
    // Close-on-exec: the shells must not hold it; non-blocking: a full pipe drops a byte
    // rather than stop the signalled thread.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return false;
    g_writeEnd = ends[1];

    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [readEnd = ends[0]] {
        char bytes[16];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        // From now on a signal ends the app at once, should the tear-down hang.
        for (int number : Signals)
            std::signal(number, SIG_DFL);
        QCoreApplication::quit();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : Signals) {
        if (::sigaction(number, &action, nullptr) != 0)
            return false;
    }
    return true;
}

} // namespace sorrel

#endif
