// The whole program minus its window system: a shown root screen over real shells on real
// pseudo terminals, with a launcher that records every byte written to a shell and can
// copy every byte a shell prints, plus probes of the process (children, descriptors,
// resident memory) and of the event loop's responsiveness.
#pragma once

#include "core/workspace/terminal_state.h"
#include "proc_probe.h"
#include "pty/pty.h"
#include "ui/history/history_view.h"
#include "ui/terminal_area.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <functional>
#include <memory>
#include <unistd.h>

namespace sorrel::testing {

constexpr int kShellTimeout = 30000;
inline const QByteArray kPrompt = "PS /x> "; // the stand-in shell's, whatever its directory

// Sanitized builds are several times slower: timing bounds do not apply there and the
// floods are smaller.
inline bool sanitizedRun()
{
#ifdef SORREL_SANITIZED_BUILD
    return true;
#else
    return qEnvironmentVariableIntValue("SORREL_SANITIZED") == 1;
#endif
}

// SORREL_FLOOD_SCALE (a fraction) sizes the floods; sanitized builds default to a tenth.
inline double floodScale()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("SORREL_FLOOD_SCALE").toDouble(&ok);
    if (ok && scale > 0)
        return scale;
    return sanitizedRun() ? 0.1 : 1.0;
}

// Runs the event loop, as the program does, until `done` holds or the time is up.
// (QTest::qWaitFor sleeps between passes, which would throttle a flood to one chunk per
// pass.) `done` is asked every few milliseconds, so it must be cheap.
inline bool runUntil(const std::function<bool()> &done, int timeout)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// A real shell process, seen through: every write is recorded in the launcher's log, and
// every chunk of output can be copied to a sink before the workspace receives it.
class RecordingPtyProcess : public PtyProcess
{
    Q_OBJECT
public:
    RecordingPtyProcess(std::unique_ptr<PtyProcess> inner, QByteArray &writeLog)
        : m_inner(std::move(inner)), m_writeLog(writeLog)
    {
        connect(m_inner.get(), &PtyProcess::outputReceived, this, [this](const QByteArray &chunk) {
            received += chunk.size();
            tail = (tail + chunk.right(256)).right(256); // not a copy of every chunk
            if (capture)
                capture->write(chunk);
            emit outputReceived(chunk);
            if (afterChunk)
                afterChunk();
        });
        connect(m_inner.get(), &PtyProcess::exited, this, &PtyProcess::exited);
    }

    qint64 processId() const override { return m_inner->processId(); }
    bool write(const QByteArray &bytes) override
    {
        m_writeLog += bytes;
        return m_inner->write(bytes);
    }
    void kill() override { m_inner->kill(); }

    // The stand-in's prompt, or the mark an integrated shell ends its prompt with.
    bool atPrompt() const
    {
        if (tail.endsWith(kPrompt))
            return true;
        const qsizetype mark = tail.lastIndexOf("\x1b]133;B;");
        return mark >= 0 && tail.indexOf('\a', mark) == tail.size() - 1;
    }

    qint64 received = 0;
    QByteArray tail;                  // the last bytes printed
    QIODevice *capture = nullptr;     // receives every chunk while set
    std::function<void()> afterChunk; // runs once the workspace has handled a chunk

private:
    std::unique_ptr<PtyProcess> m_inner;
    QByteArray &m_writeLog;
};

class RecordingLauncher : public PtyLauncher
{
public:
    PtyStartResult start(const PtyStartOptions &options) override
    {
        PtyStartResult result = m_system->start(options);
        if (!result.process)
            return result;
        auto process = std::make_unique<RecordingPtyProcess>(std::move(result.process), written);
        processes.append(process.get());
        return {std::move(process), {}};
    }

    QByteArray written; // every byte written to any shell, in order
    QList<QPointer<RecordingPtyProcess>> processes;

private:
    std::unique_ptr<PtyLauncher> m_system = createSystemPtyLauncher();
};

// Puts the stand-in shell first on PATH (the workspace looks for "pwsh" there) and makes it
// start in `dir` with kPrompt. Every instance created afterwards runs it.
inline bool installStandInShell(const QTemporaryDir &dir)
{
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString shell = bin + QStringLiteral("/pwsh");
    if (!QDir().mkpath(bin) || !QFile::copy(QStringLiteral(SORREL_PWSH_STAND_IN), shell) ||
        !QFile::setPermissions(shell, QFile::ReadOwner | QFile::ExeOwner))
        return false;
    qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
    qputenv("SORREL_PWSH_DIR", QFile::encodeName(dir.path()));
    qputenv("SORREL_PWSH_PROMPT", kPrompt);
    return true;
}

inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// The longest wait between two turns of the event loop, seen by a timer that asks for
// every turn. `onTurn` runs on each with the wait that ended (cheap probes only).
// A wait counts the time the UI thread itself ran in it: on a machine shared with other
// work, the wall clock also counts the time the thread waited for a processor, which
// says nothing about the program. The wall-clock figure is kept for the record.
class LoopMeter : public QObject
{
public:
    LoopMeter()
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const qint64 busy = std::min(now - m_last, cpu - m_lastCpu);
            m_maxWallGap = std::max(m_maxWallGap, now - m_last);
            m_maxGap = std::max(m_maxGap, busy);
            m_last = now;
            m_lastCpu = cpu;
            ++m_turns;
            if (onTurn)
                onTurn(busy / 1e6);
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_maxGap = m_maxWallGap = 0;
        m_turns = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double maxGapMs() const { return m_maxGap / 1e6; }
    double maxWallGapMs() const { return m_maxWallGap / 1e6; }
    qint64 turns() const { return m_turns; }

    std::function<void(double gapMs)> onTurn;

private:
    static qint64 threadCpuNs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_lastCpu = 0, m_maxGap = 0, m_maxWallGap = 0, m_turns = 0;
};

// The first place two long texts differ, with a little context, for failure messages
// that do not print hundreds of megabytes.
inline QByteArray firstDifference(const QString &actual, const QString &expected)
{
    qsizetype i = 0;
    const qsizetype n = std::min(actual.size(), expected.size());
    while (i < n && actual[i] == expected[i])
        ++i;
    const auto around = [i](const QString &s) {
        QString piece = s.mid(std::max<qsizetype>(0, i - 40), 80);
        return QString::fromLatin1(piece.toUtf8().toPercentEncoding(" <>/=()'\"%"));
    };
    return QStringLiteral("sizes %1 vs %2, first difference at %3: actual \"%4\" expected \"%5\"")
        .arg(actual.size())
        .arg(expected.size())
        .arg(i)
        .arg(around(actual), around(expected))
        .toUtf8();
}

// A shown root screen whose shells are real.
struct RealScreen
{
    RecordingLauncher launcher;
    std::unique_ptr<ui::SorrelTerminal> root;

    // Shows the screen and waits for the first instance and its shell's prompt.
    RealScreen()
    {
        static bool fonts = [] { return ui::registerFonts(nullptr); }();
        Q_UNUSED(fonts);
        root = std::make_unique<ui::SorrelTerminal>(launcher);
        root->resize(ui::kWindowSize);
        root->show();
        if (!QTest::qWaitForWindowExposed(root.get()))
            qFatal("window not exposed");
        if (!runUntil([this] { return state()._terminals.size() == 1; }, kShellTimeout) ||
            !waitForPrompt())
            qFatal("no first instance, or its shell never showed a prompt");
    }

    SorrelTerminalState &state() const { return root->state(); }
    ui::HistoryView *history() const { return root->terminalArea()->history(); }
    SorrelTerminalInstance &active() const { return *state().activeInstance(); }
    RecordingPtyProcess *process(const SorrelTerminalInstance &instance) const
    {
        return static_cast<RecordingPtyProcess *>(instance.pty.get());
    }

    bool waitForPrompt(int timeout = kShellTimeout) const
    {
        RecordingPtyProcess *shell = process(active());
        return shell && runUntil([shell] { return shell->atPrompt(); }, timeout);
    }

    // Opens an instance (it becomes the active one) and waits for its prompt.
    bool openInstance()
    {
        state()._createNewTerminal(true);
        return waitForPrompt();
    }

    // Submits a command to the active instance through the workspace and waits until its
    // block completes. Every byte the shell prints from the submission up to and including
    // the chunk that completes the block goes to `sink` (when given). False on time-out.
    bool run(const QString &command, QIODevice *sink = nullptr, int timeout = kShellTimeout)
    {
        SorrelTerminalInstance &instance = active();
        RecordingPtyProcess *shell = process(instance);
        const qsizetype index = instance.blocks.size();
        bool done = false;
        const auto complete = [&] {
            return instance.blocks.size() > index && instance.blocks.at(index).isComplete();
        };
        if (shell) {
            shell->capture = sink;
            shell->afterChunk = [&] {
                if (!done && complete()) {
                    shell->capture = nullptr; // what follows the completing chunk is not its
                    done = true;
                }
            };
        }
        state()._handleSubmit(command);
        const bool finished = runUntil([&] { return done || complete(); }, timeout);
        if (shell) {
            shell->capture = nullptr;
            shell->afterChunk = {};
        }
        return finished;
    }

    // Lets rebuilds, frames and live output reach the views.
    void settle(int ms = 50) const
    {
        runUntil([] { return false; }, ms);
        runUntil(
            [this] {
                return !root->frames().rebuildPending() && root->frames().pendingCallbacks() == 0 &&
                       !history()->isIndexing();
            },
            5000);
        history()->flushLiveOutput();
        QCoreApplication::processEvents();
    }
};

} // namespace sorrel::testing
