// Floods and lifecycle through the real stack: real shells on real pseudo terminals, the
// workspace and the shown views. The event loop must keep turning, memory must stay in
// proportion to the output held, nothing may be lost, and no shell may outlive its use.
#include "app/large_buffers.h"
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"
#include "core/output/utf8_decoder.h"
#include "fake_pty.h"
#include "real_stack.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

constexpr double kMaxStallMs = 100;
constexpr int kFloodTimeout = 180000;

QString decodedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Utf8StreamDecoder().decode(file.readAll());
}

// How many more descriptors this process could open, counted up to `most`.
int freeDescriptors(int most)
{
    QList<int> held;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && held.size() < most;
         fd = held.size() < most ? ::dup(fd) : -1)
        held.append(fd);
    for (const int fd : held)
        ::close(fd);
    return int(held.size());
}

} // namespace

class TestFlood : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flood_data();
    void flood();
    void earlyPromptLosesNothing_data();
    void earlyPromptLosesNothing();
    void endMidFlood_data();
    void endMidFlood();
    void openCloseCycles();
    void descriptorsRunOut();
    void manyShortLinesStreamWithoutStall();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void TestFlood::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QFAIL("bash is needed: scripts/deps.sh installs it");
    QVERIFY(installStandInShell(m_dir));
    qInfo("flood scale %.2f%s", floodScale(), sanitizedRun() ? " (sanitized build)" : "");
    // Whatever the toolkit opens once (fonts, the platform) is open before any count.
    RealScreen warmUp;
}

void TestFlood::flood_data()
{
    // %1: the size (bytes, or steps of progress); %2: a file that gets a copy of what the
    // command prints.
    QTest::addColumn<QString>("command");
    QTest::addColumn<qint64>("size");
    // Whether memory is bounded: figures from small floods are mostly noise.
    QTest::addColumn<bool>("boundMemory");

    const double scale = floodScale();
    const auto sized = [scale](qint64 bytes) { return std::max<qint64>(1000, bytes * scale); };
    QTest::newRow("yes") << "yes | head -c %1 | tee %2" << sized(30'000'000) << true;
    QTest::newRow("base64 of urandom")
        << "head -c %1 /dev/urandom | base64 | tee %2" << sized(75'000'000) << true;
    QTest::newRow("1 MB line, then newline")
        << "head -c %1 /dev/zero | tr '\\0' x | tee %2; echo" << sized(1'000'000) << false;
    QTest::newRow("1 MB line, prompt on it")
        << "head -c %1 /dev/zero | tr '\\0' x | tee %2" << sized(1'000'000) << false;
    QTest::newRow("CR-only progress")
        << "for i in $(seq %1); do printf '\\rprogress %d%%' $i; done | tee %2" << sized(100'000)
        << false;
}

void TestFlood::flood()
{
    QFETCH(QString, command);
    QFETCH(qint64, size);
    QFETCH(bool, boundMemory);

    RealScreen screen;
    const QString copy = path(QStringLiteral("printed.txt"));
    QFile raw(path(QStringLiteral("raw.bin")));
    QVERIFY(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString line = command.arg(size).arg(QFileInfo(copy).fileName());
    const SorrelTerminalInstance &instance = screen.active();
    // A first block, so that the fonts and caches of a painted block are in place before
    // memory is measured.
    QVERIFY(screen.run(QStringLiteral("echo ready")));
    screen.settle();
    screen.launcher.written.clear();

    // Resident memory is sampled while the block runs and after it completed; the raw
    // output goes to a file, so that the test itself holds none of it. Stalls are told
    // apart by when they end: while the output streams in, or once the block completed.
    const qint64 before = residentBytes();
    qint64 running = before, peak = before;
    double streamingStall = 0, completionStall = 0;
    QElapsedTimer sampled;
    sampled.start();
    LoopMeter meter;
    meter.onTurn = [&](double gapMs) {
        // The prompt makes the instance idle at once; a huge output may still be cleaned
        // on a worker for a moment before the block takes it.
        const bool completed = instance.currentCommand.isEmpty();
        double &stall = completed ? completionStall : streamingStall;
        stall = std::max(stall, gapMs);
        if (sampled.elapsed() < 20)
            return;
        sampled.restart();
        const qint64 now = residentBytes();
        peak = std::max(peak, now);
        if (!completed)
            running = std::max(running, now);
    };
    meter.start();
    QVERIFY(screen.run(line, &raw, kFloodTimeout));
    screen.settle(300); // the completed block is built, laid out and painted
    meter.stop();
    QThreadPool::globalInstance()->waitForDone(); // what was let go of on workers is gone
    const qint64 settled = residentBytes();
    raw.close();

    const qint64 held = raw.size();
    const auto perByte = [held, before](qint64 rss) { return double(rss - before) / held; };
    qInfo("%s: %lld bytes printed; longest event-loop stall %.1f ms while streaming, %.1f ms "
          "at completion (%.1f ms by the wall clock; %lld turns); memory per byte printed: "
          "%.2f while running, %.2f at peak, %.2f once completed",
          QTest::currentDataTag(), held, streamingStall, completionStall, meter.maxWallGapMs(),
          meter.turns(), perByte(running), perByte(peak), perByte(settled));

    // Nothing lost: the block holds the cleaned text of every byte the shell printed.
    QVERIFY(held >= size);
    const CommandBlock &block = instance.blocks.last();
    QVERIFY(block.isComplete());
    const QString expected = decorateDirectoryListing(cleanOutput(decodedFile(raw.fileName())));
    QVERIFY2(block.output() == expected, firstDifference(block.output(), expected));
    // ... and everything the command wrote is in it, in order.
    const QString printed = decorateDirectoryListing(cleanOutput(decodedFile(copy)));
    QVERIFY(printed.size() >= size / 2);
    QVERIFY(block.output().contains(printed));
    // The view shows what the block holds.
    QCOMPARE(screen.history()->blockCount(), 2);
    QVERIFY(screen.history()->outputText(1) == block.output());
    QCOMPARE(screen.launcher.written, (line + u'\r').toUtf8());

    if (sanitizedRun())
        return;
    QVERIFY2(streamingStall <= kMaxStallMs,
             qPrintable(QStringLiteral("the event loop stalled for %1 ms").arg(streamingStall)));
    QVERIFY2(completionStall <= kMaxStallMs,
             qPrintable(QStringLiteral("completion stalled for %1 ms").arg(completionStall)));
    if (boundMemory) {
        // Three bytes a byte of output held. Only while a completed output is being
        // cleaned does it briefly exist twice: as the live text still shown and as the
        // worker's copy.
        QVERIFY2(perByte(running) <= 3.0,
                 qPrintable(QStringLiteral("%1 bytes per byte").arg(perByte(running))));
        QVERIFY2(
            perByte(settled) <= 3.0,
            qPrintable(QStringLiteral("%1 bytes per byte once completed").arg(perByte(settled))));
        QVERIFY2(perByte(peak) <= 5.0,
                 qPrintable(QStringLiteral("%1 bytes per byte at the peak").arg(perByte(peak))));
    }
}

void TestFlood::earlyPromptLosesNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("lastLine"); // the command prints it last
    // Each completes its block with an early chunk that only looks like a prompt.
    QTest::newRow("20,000 lines ending in >") << "seq -f 'log line %g >' 20000"
                                              << "log line 20000 >";
    QTest::newRow("a line ending in >, then more a second later")
        << "printf 'a>\\n'; sleep 1; echo after"
        << "after";
    QTest::newRow("PS inside a line") << "echo 'GPS fix acquired'; sleep 1; echo 'position held'"
                                      << "position held";
}

// Everything the shell prints between one submission and the next shows in the block of
// the first, and its completed text is that of all of it.
void TestFlood::earlyPromptLosesNothing()
{
    QFETCH(QString, command);
    QFETCH(QString, lastLine);
    RealScreen screen;
    SorrelTerminalInstance &instance = screen.active();
    RecordingPtyProcess *shell = screen.process(instance);
    QBuffer raw;
    QVERIFY(raw.open(QIODevice::WriteOnly));
    shell->capture = &raw;
    const qsizetype index = instance.blocks.size();
    screen.state()._handleSubmit(command);
    const auto done = [&] {
        return shell->atPrompt() && instance.blocks.size() > index &&
               instance.blocks[index].isComplete() &&
               instance.blocks[index].output().contains(lastLine);
    };
    QVERIFY(runUntil(done, kShellTimeout));
    shell->capture = nullptr;
    screen.settle();

    const QString expected =
        decorateDirectoryListing(cleanOutput(Utf8StreamDecoder().decode(raw.data())));
    const CommandBlock &block = instance.blocks[index];
    QVERIFY2(block.output() == expected, firstDifference(block.output(), expected));
    QVERIFY(screen.history()->outputText(int(index)) == block.output());
    // The next command's block takes only its own output.
    QVERIFY(screen.run(QStringLiteral("echo next")));
    QCOMPARE(instance.blocks[index].output(), expected);
    QCOMPARE(instance.blocks.last().output().section(u'\n', 1, 1), QStringLiteral("next"));
}

void TestFlood::endMidFlood_data()
{
    QTest::addColumn<bool>("killShell"); // else the instance is closed
    QTest::newRow("instance closed") << false;
    QTest::newRow("shell killed") << true;
}

void TestFlood::endMidFlood()
{
    QFETCH(bool, killShell);

    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, kShellTimeout);
    const int descriptors = openDescriptors();
    {
        RealScreen screen;
        QVERIFY(screen.openInstance()); // a second instance, to see the first one's end
        SorrelTerminalInstance &first = *screen.state()._terminals.first();
        RecordingPtyProcess *shell = screen.process(first);
        const qint64 sessionId = shell->processId();
        screen.state()._switchToTerminal(0);
        const qint64 before = shell->received;
        screen.state()._handleSubmit(QStringLiteral("timeout 60 yes flood"));
        QVERIFY(runUntil([&] { return shell->received > before + 4'000'000; }, kShellTimeout));

        LoopMeter meter;
        meter.start();
        if (killShell) {
            QCOMPARE(::kill(pid_t(sessionId), SIGKILL), 0);
            // The running block completes with what the shell printed before it ended.
            QVERIFY(runUntil([&] { return first.shellExited && first.blocks.last().isComplete(); },
                             kShellTimeout));
            QVERIFY(
                first.blocks.last().output().startsWith(QStringLiteral("timeout 60 yes flood\n")));
            QVERIFY(first.blocks.last().output().contains(QStringLiteral("flood\nflood\n")));
            screen.settle();
            QCOMPARE(screen.history()->outputText(0), first.blocks.last().output());
        } else {
            screen.state()._closeTerminal(0);
            QCOMPARE(screen.state()._terminals.size(), 1);
        }
        // Whatever ran in the shell's session goes with it.
        QTRY_COMPARE_WITH_TIMEOUT(processesInSession(sessionId), 0, kShellTimeout);
        meter.stop();
        qInfo("%s: longest stall %.1f ms (%.1f ms by the wall clock)", QTest::currentDataTag(),
              meter.maxGapMs(), meter.maxWallGapMs());

        // The other instance is unharmed.
        screen.state()._switchToTerminal(killShell ? 1 : 0);
        QVERIFY(screen.run(QStringLiteral("echo still'-'here")));
        QCOMPARE(screen.active().blocks.last().output().section(u'\n', 1, 1),
                 QStringLiteral("still-here"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, kShellTimeout);
    QCOMPARE(openDescriptors(), descriptors);
}

void TestFlood::openCloseCycles()
{
    RealScreen screen;
    SorrelTerminalState &state = screen.state();
    // One cycle first: whatever the toolkit opens once (fonts, caches) is not growth.
    state._createNewTerminal();
    state._closeTerminal(1);
    screen.settle();
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 1, kShellTimeout);
    const int descriptors = openDescriptors();

    const int cycles = sanitizedRun() ? 100 : 200;
    for (int i = 0; i < cycles; ++i) {
        state._createNewTerminal(true);
        // Some shells are closed at once, some at their prompt, some while they run a
        // command; some from the end of the list, some from the front.
        if (i % 4 == 1)
            QVERIFY2(screen.waitForPrompt(), qPrintable(QString::number(i)));
        if (i % 4 == 2) {
            QVERIFY(screen.waitForPrompt());
            state._handleSubmit(QStringLiteral("sleep 100"));
        }
        if (i % 8 == 3)
            QTest::qWait(1);
        const bool front = i % 3 == 0 && i % 4 != 2; // the survivor is never the sleeping one
        state._closeTerminal(front ? 0 : state._terminals.size() - 1);
        if (i % 10 == 0)
            screen.settle(1);
    }
    QCOMPARE(state._terminals.size(), 1);
    screen.settle();
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 1, kShellTimeout);
    QCOMPARE(openDescriptors(), descriptors);

    // The screen and the last shell still work.
    QVERIFY(screen.waitForPrompt());
    QVERIFY(screen.run(QStringLiteral("echo cycles'-'done")));
    QCOMPARE(screen.active().blocks.last().output().section(u'\n', 1, 1),
             QStringLiteral("cycles-done"));
}

// Shells opened until descriptors run out: the last one is refused while the program
// still has room to open files and pipes of its own, and the window then closes cleanly.
// (With none left, the sanitizers' own memory probes fail, and at the close event they
// report an invalid vptr in the root screen's event filter.)
void TestFlood::descriptorsRunOut()
{
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, kShellTimeout);
    rlimit saved = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    {
        RealScreen screen;
        // What the toolkit opens once, with the first instance beside the first, is open
        // before the limit is set.
        QVERIFY(screen.openInstance());
        screen.state()._closeTerminal(1);
        screen.settle();
        rlimit low = saved;
        low.rlim_cur = rlim_t(openDescriptors() + 40);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        SorrelTerminalState &state = screen.state();
        bool refused = false;
        for (int i = 0; i < 40 && !refused; ++i) {
            state._createNewTerminal(true);
            refused = !screen.active().pty;
        }
        QVERIFY(refused);
        QVERIFY(state._terminals.size() > 2); // the reserve is not the whole limit
        screen.settle();
        QCOMPARE(freeDescriptors(8), 8);
        // The started shells still work.
        state._switchToTerminal(1);
        QVERIFY(screen.waitForPrompt());
        QVERIFY(screen.run(QStringLiteral("echo still'-'here")));
        screen.root->close();
        screen.root.reset();
    }
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, kShellTimeout);
}

void TestFlood::manyShortLinesStreamWithoutStall()
{
    // The view indexes every line of a running block. Its index once doubled like a
    // vector, copying itself: past eight million lines that stalled the event loop for
    // hundreds of milliseconds. Streamed here from memory, to leave the shell out of it.
    FakePtyLauncher launcher;
    ui::SorrelTerminal root(launcher);
    root.resize(ui::kWindowSize);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QVERIFY(runUntil([&] { return root.state()._terminals.size() == 1; }, kShellTimeout));
    root.state()._handleSubmit(QStringLiteral("yes"));
    FakePtyProcess *shell = launcher.last();

    const QByteArray chunk = QByteArray("y\r\n").repeated(21845); // 64 KiB of lines
    const qint64 lines = sanitizedRun() ? 1'000'000 : 9'500'000;
    qint64 sent = 0;
    QTimer producer;
    producer.setInterval(0);
    connect(&producer, &QTimer::timeout, this, [&] {
        shell->print(chunk);
        sent += 21845;
        if (sent >= lines)
            producer.stop();
    });
    LoopMeter meter;
    meter.start();
    producer.start();
    QVERIFY(runUntil([&] { return !producer.isActive(); }, kFloodTimeout));
    ui::HistoryView *history = root.terminalArea()->history();
    QVERIFY(runUntil([&] { return history->rowCount(0) == sent; }, kShellTimeout));
    meter.stop();
    qInfo("%lld lines: longest stall %.1f ms (%.1f ms by the wall clock)", sent, meter.maxGapMs(),
          meter.maxWallGapMs());
    // The copy took 300 to 600 ms here; a looser bound than the floods' keeps a busy
    // machine's hiccups from failing this test.
    if (!sanitizedRun())
        QVERIFY2(
            meter.maxGapMs() <= 2.5 * kMaxStallMs,
            qPrintable(QStringLiteral("the event loop stalled for %1 ms").arg(meter.maxGapMs())));
}

int main(int argc, char **argv)
{
    keepLargeBuffersMovable(); // as the program does
    QApplication app(argc, argv);
    TestFlood test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_flood.moc"
