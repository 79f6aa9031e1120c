// Completion latency in a folder of 10,000 files: from Tab (the request) to the list
// ready to show, for each shell's helper and for the in-process fallback, over repeated
// requests. Prints p50 and p95 per case; never fails on timing.
#include "core/input/completion/completion_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;
using namespace sorrel;

namespace {

// Times completion requests against a temporary folder of generated files, one shell after another
// and three command lines for each. Every measurement goes through timeOne, which turns the
// engine's asynchronous answer into a blocking wait by running a local event loop. For each line,
// main takes one request on the shell's engine, one on a separate engine warmed up by warmFirst,
// and then the repeated requests behind the percentiles. A request without an answer in time gives
// no value, and the table is built to cope with that.
constexpr int kFiles = 10000;
constexpr int kRounds = 40;

// One request, answered or not within `limitMs`; its time in milliseconds.
std::optional<double> timeOne(CompletionEngine &engine, const CompletionContext &context,
                              const QString &line, qsizetype *total, bool *fromShell,
                              int limitMs = 20000)
{
    // Also the context object of the connection and the timer below, so neither can fire into this
    // function's locals once it has returned.
    QEventLoop loop;
    std::optional<double> took;
    QElapsedTimer clock;
    quint64 id = 0;
    const auto connection = QObject::connect(&engine, &CompletionEngine::completed, &loop,
                                             [&](const CompletionList &list) {
                                                 // An engine serves many requests, so a list that
                                                 // belongs to another one, such as one that had timed
                                                 // out, must not end this wait.
                                                 if (list.id != id)
                                                     return;
                                                 // Read before anything else is done with the list,
                                                 // so that storing the results is not counted.
                                                 took = clock.nsecsElapsed() / 1e6;
                                                 *total = list.total;
                                                 *fromShell = list.fromShell;
                                                 loop.quit();
                                             });
    // On a timeout the loop ends with the time still empty, and the caller's total and fromShell
    // keep their earlier values.
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    // Started before the call, so the work that complete does before it returns counts towards the
    // latency.
    clock.start();
    id = engine.complete(context, line, int(line.size()));
    loop.exec();
    QObject::disconnect(connection);
    return took;
}

// The first request of a new engine whose helper was warmed up first (none for the
// fallback, which has no helper).
std::optional<double> warmFirst(ShellKind kind, const CompletionContext &context,
                                const QString &line)
{
    CompletionEngine engine;
    engine.setTimeouts(20000, 20000);
    engine.warmUp(context);
    // The fallback has no helper to become ready, so waiting for one would use up the full 20
    // seconds.
    if (kind != ShellKind::Other) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            const CompletionHelper *helper = engine.helperFor(context);
            if (helper && helper->ready())
                break;
            // A short event loop instead of a plain sleep, so that events are still delivered
            // while the helper starts. It looks again about every 5 ms, and after 20 seconds the
            // request is made anyway.
            QEventLoop pause;
            QTimer::singleShot(5, &pause, &QEventLoop::quit);
            pause.exec();
        }
    }
    qsizetype total = 0;
    bool fromShell = false;
    return timeOne(engine, context, line, &total, &fromShell);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    QTemporaryDir folder;
    for (int i = 0; i < kFiles; ++i) {
        // Numbers are padded to five digits, file-00000.txt to file-09999.txt, so the prefix
        // file-04 leaves three digits free and matches exactly 1000 names.
        QFile file(folder.filePath(u"file-%1.txt"_s.arg(i, 5, 10, QChar(u'0'))));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }
    if (QFile::exists(u"/etc/skel/.bashrc"_s))
        QFile::copy(u"/etc/skel/.bashrc"_s, home.filePath(u".bashrc"_s));

    std::printf("completion in a folder of %d files, %d requests each (ms from the request to "
                "the list)\n",
                kFiles, kRounds);
    std::printf("%-10s %-22s %8s %8s %8s %8s %8s\n", "shell", "line", "listed", "first", "warm",
                "p50", "p95");
    std::printf("(first: the first request of a new helper; warm: the first request once the "
                "helper was warmed up, as the app does after the shell's first prompt)\n");
    struct Case
    {
        const char *name;
        ShellKind kind;
        QString program;
    };
    const QList<Case> cases = {
        {"bash", ShellKind::Bash, QStandardPaths::findExecutable(u"bash"_s)},
        {"zsh", ShellKind::Zsh, QStandardPaths::findExecutable(u"zsh"_s)},
        {"fish", ShellKind::Fish, QStandardPaths::findExecutable(u"fish"_s)},
        {"fallback", ShellKind::Other, u"/bin/sh"_s},
    };
    // Every name, a thousand of them, and one.
    const QStringList lines = {u"ls "_s, u"ls file-04"_s, u"ls file-09999"_s};
    for (const Case &c : cases) {
        // findExecutable gives an empty path for a shell that is not installed; it gets a row
        // saying so and the run goes on.
        if (c.program.isEmpty()) {
            std::printf("%-10s (not installed)\n", c.name);
            continue;
        }
        CompletionContext context;
        context.shell = c.kind;
        context.program = c.program;
        context.environment = QProcessEnvironment::systemEnvironment();
        // Points the shell at the temporary home, so the user's own start-up files do not affect
        // the figures. ZDOTDIR has to go as well, since zsh would look there instead of in HOME.
        context.environment.insert(u"HOME"_s, home.path());
        context.environment.remove(u"ZDOTDIR"_s);
        context.directory = folder.path();
        // One engine serves all the lines and rounds of this shell, so the repeated requests
        // measure an engine already in use.
        CompletionEngine engine;
        engine.setTimeouts(20000, 20000);
        for (const QString &line : lines) {
            qsizetype total = 0;
            bool fromShell = false;
            const std::optional<double> first = timeOne(engine, context, line, &total, &fromShell);
            const std::optional<double> warm = warmFirst(c.kind, context, line);
            std::vector<double> times;
            for (int i = 0; i < kRounds; ++i) {
                // Requests that timed out are left out, so the percentiles cover answered ones
                // only.
                if (const auto t = timeOne(engine, context, line, &total, &fromShell))
                    times.push_back(*t);
            }
            if (times.empty()) {
                std::printf("%-10s %-22s no answer\n", c.name, qPrintable(u'"' + line + u'"'));
                continue;
            }
            // Goes by the last request answered on this engine. The fallback case is excluded
            // because there an answer from outside a shell is the expected one.
            const bool fellBack = c.kind != ShellKind::Other && !fromShell;
            // A time of -1 in the first or warm column means that the request got no answer within
            // the limit.
            std::printf("%-10s %-22s %8lld %8.1f %8.1f %8.1f %8.1f%s\n", c.name,
                        qPrintable(u'"' + line + u'"'), qlonglong(total), first.value_or(-1),
                        warm.value_or(-1), percentile(times, 0.5), percentile(times, 0.95),
                        fellBack ? "  (the fallback answered)" : "");
        }
    }
    return 0;
}
