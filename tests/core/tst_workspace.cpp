#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

struct RecordingScroll : ScrollTarget
{
    double maxScrollExtent() const override { return 500; }
    void jumpTo(double offset) override { jumps.append(offset); }
    QList<double> jumps;
};

// A workspace over a fake launcher, with the given number of instances open.
struct Fixture
{
    FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state{launcher, frames};

    explicit Fixture(int instances = 1)
    {
        state.initState();
        if (instances > 0)
            frames.drawFrame(); // the first instance starts after the first frame
        for (int i = 1; i < instances; ++i)
            state._createNewTerminal();
        state._inputFocusNode->takePendingRequest();
    }
    SorrelTerminalInstance &active() { return *state.activeInstance(); }
    FakePtyProcess &shell() { return *launcher.last(); }
    // The place of the one instance whose output is watched; -1 unless exactly one is.
    qsizetype watched() const
    {
        qsizetype found = -1;
        for (qsizetype i = 0; i < state._terminals.size(); ++i) {
            if (static_cast<FakePtyProcess *>(state._terminals.at(i)->pty.get())->watched)
                found = found < 0 ? i : -2;
        }
        return found < 0 ? -1 : found;
    }
    void type(const QString &text)
    {
        state._commandController->setText(text);
        state._commandController->setCaret(int(text.size()));
    }
    bool press(LogicalKey key, KeyEventType type = KeyEventType::Down)
    {
        return state._handleInputKey({key, type});
    }
};

} // namespace

class TestWorkspace : public QObject
{
    Q_OBJECT
private slots:
    void firstInstanceAfterFirstFrame();
    void launchParameters();
    void failedLaunchGivesInstanceWithoutProcess();
    void submission_data();
    void submission();
    void completion_data();
    void completion();
    void onlyTheLastBlockCompletes();
    void lateOutputGoesToTheCompletedBlock_data();
    void lateOutputGoesToTheCompletedBlock();
    void lateOutputShowsAtOnceUntilTheNextSubmission();
    void longStreamOfPromptLikeLines();
    void largeOutputIsCleanedAside();
    void lateOutputWhileCleaning_data();
    void lateOutputWhileCleaning();
    void liveTextIsPublishedAfterTheHandler();
    void closedInstanceIgnoresLateOutput();
    void shellExitCompletesTheRunningBlock();
    void closeChoosesNextActive_data();
    void closeChoosesNextActive();
    void switching();
    void suggestionKeys();
    void completionAndTap();
    void submitFromInput();
    void scrollAfterFrame();
    void zoomAndSidebar();
};

void TestWorkspace::firstInstanceAfterFirstFrame()
{
    Fixture f(0);
    QVERIFY(f.state._terminals.isEmpty());
    QCOMPARE(f.state._activeIndex, 0);
    f.frames.drawFrame();
    QCOMPARE(f.state._terminals.size(), 1);
    QVERIFY(f.state._inputFocusNode->takePendingRequest());
    f.state._createNewTerminal(); // from the sidebar: active, but no focus request
    QCOMPARE(f.state._activeIndex, 1);
    QVERIFY(!f.state._inputFocusNode->hasPendingRequest());
}

void TestWorkspace::launchParameters()
{
    // No install place exists here, but a "pwsh" on PATH: the user's shell is not used.
    QTemporaryDir bin;
    QFile pwsh(bin.filePath(u"pwsh"_s));
    QVERIFY(pwsh.open(QIODevice::WriteOnly));
    QVERIFY(pwsh.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    qputenv("USERPROFILE", "/home/someone");
    qputenv("TERM", "vt100");
    Fixture f;
    qunsetenv("USERPROFILE");
    f.state._createNewTerminal();
    qunsetenv("TERM");
    qputenv("PATH", path);

    const PtyStartOptions &with = f.launcher.starts.at(0);
    QCOMPARE(with.executable, u"pwsh"_s);
    QCOMPARE(with.arguments,
             (QStringList{u"pwsh"_s, u"-NoLogo"_s, u"-ExecutionPolicy"_s, u"Bypass"_s}));
    QCOMPARE(with.workingDirectory.value_or(QString()), u"/home/someone"_s);
    QCOMPARE(with.environment.value(u"TERM"_s), u"vt100"_s); // the whole environment
    QCOMPARE(with.rows, 24);
    QCOMPARE(with.columns, 80);
    QVERIFY(!f.launcher.starts.at(1).workingDirectory.has_value());
}

void TestWorkspace::failedLaunchGivesInstanceWithoutProcess()
{
    Fixture f;
    f.launcher.failNext = true;
    f.state._createNewTerminal();
    QCOMPARE(f.state._terminals.size(), 2);
    QCOMPARE(f.state._activeIndex, 1);
    QVERIFY(!f.active().pty);
    f.state._sendCommandToActive(u"dir"_s);
    QCOMPARE(f.active().blocks.size(), 1); // a running block that never completes
    QVERIFY(!f.active().blocks.first().isComplete());
    f.state._closeTerminal(1); // closes like any other
    QCOMPARE(f.state._terminals.size(), 1);
}

void TestWorkspace::submission_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("command"); // "" when nothing is submitted
    QTest::newRow("spaces kept in the bytes, trimmed in the block")
        << u"  ls  "_s << QByteArray::fromHex("20206c7320200d") << u"ls"_s;
    QTest::newRow("UTF-8 then CR") << u"echo é"_s << QByteArray("echo \xc3\xa9\r") << u"echo é"_s;
    QTest::newRow("blank") << u" \t "_s << QByteArray() << QString();
    QTest::newRow("Unicode blank") << u"\u3000\u0085"_s << QByteArray() << QString();
}

void TestWorkspace::submission()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, command);
    Fixture f;
    f.active().outputBuffer.append(u"banner"_s);
    f.state._sendCommandToActive(text);
    QCOMPARE(f.shell().written, bytes);
    QCOMPARE(f.active().blocks.size(), command.isEmpty() ? 0 : 1);
    QCOMPARE(f.frames.pendingCallbacks(), command.isEmpty() ? 0 : 1); // the scroll
    if (command.isEmpty())
        return;
    const CommandBlock &block = f.active().blocks.first();
    QCOMPARE(block.command(), command);
    QCOMPARE(f.active().currentCommand, command);
    QVERIFY(!block.isComplete());
    QVERIFY(block.output().isEmpty());
    QCOMPARE(block.timestamp().timeSpec(), Qt::LocalTime);
    QVERIFY(f.active().outputBuffer.isEmpty());

    Fixture none(0);
    none.state._sendCommandToActive(text);       // no instance: nothing at all
    QCOMPARE(none.frames.pendingCallbacks(), 1); // only the first-instance start
}

void TestWorkspace::completion_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("cwd"); // after the last chunk; "old" unchanged
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("output");
    QTest::newRow("PowerShell prompt") << u"dir"_s << QStringList{u"x\r\nPS C:\\Users\\me> "_s}
                                       << u"C:\\Users\\me"_s << true << u"x\nPS C:\\Users\\me>"_s;
    QTest::newRow("no prompt yet")
        << u"ls"_s << QStringList{u"abc"_s, u"100%\r\n"_s} << u"old"_s << false << QString();
    // The first half completes the block, which takes the second half too.
    QTest::newRow("split prompt") << u"echo hi"_s
                                  << QStringList{u"hi\r\nPS C:\\Us"_s, u"ers\\me> "_s} << u"old"_s
                                  << true << u"hi\nPS C:\\Users\\me>"_s;
    QTest::newRow("cls") << u"CLS"_s << QStringList{u"junk\r\nPS C:\\> "_s} << u"C:\\"_s << true
                         << u"\n"_s;
    QTest::newRow("Clear") << u" Clear "_s << QStringList{u"$ "_s} << u"old"_s << true << u"\n"_s;
    QTest::newRow("clear-host is not clear")
        << u"clear-host"_s << QStringList{u"done\r\nPS C:\\> "_s} << u"C:\\"_s << true
        << u"\ue5ff done\nPS C:\\>"_s;
    QTest::newRow("escape split between chunks")
        << u"ls"_s << QStringList{u"\x1b[3"_s, u"2mgreen\x1b[0m\r\nme host:~$ "_s} << u"host:~"_s
        << true << u"green\nme host:~$"_s;
}

void TestWorkspace::completion()
{
    QFETCH(QString, command);
    QFETCH(QStringList, chunks);
    QFETCH(QString, cwd);
    QFETCH(bool, completed);
    QFETCH(QString, output);
    Fixture f;
    f.active().cwd = u"old"_s;
    f.state._sendCommandToActive(command);
    for (const QString &chunk : chunks)
        f.shell().print(chunk.toUtf8());
    QCOMPARE(f.active().cwd, cwd);
    const CommandBlock &block = f.active().blocks.last();
    QCOMPARE(block.isComplete(), completed);
    QCOMPARE(block.output(), output);
    QCOMPARE(f.active().currentCommand.isEmpty(), completed);
}

void TestWorkspace::onlyTheLastBlockCompletes()
{
    Fixture f;
    f.state._sendCommandToActive(u"sleep 5"_s);
    f.shell().print("partial");
    f.state._sendCommandToActive(u"echo b"_s);
    f.shell().print("b\r\nPS C:\\> ");
    QCOMPARE(f.active().blocks.size(), 2);
    QVERIFY(!f.active().blocks.at(0).isComplete());
    QVERIFY(f.active().blocks.at(1).isComplete());
    QCOMPARE(f.active().blocks.at(1).output(), u"b\nPS C:\\>"_s);

    // What follows the prompt is still the last block's, and moves the directory.
    f.shell().print("later\r\nPS D:\\w> ");
    QCOMPARE(f.active().cwd, u"D:\\w"_s);
    QCOMPARE(f.active().blocks.size(), 2);
    QCOMPARE(f.active().blocks.at(1).output(), u"b\nPS C:\\> later\nPS D:\\w>"_s);

    // Before any submission, output (a banner, a first prompt) only moves the directory.
    Fixture fresh;
    fresh.shell().print("banner\r\nPS E:\\> ");
    QCOMPARE(fresh.active().cwd, u"E:\\"_s);
    QVERIFY(fresh.active().blocks.isEmpty());
}

namespace {

// The completed output of everything the shell printed, as one buffer.
QString completedFromWhole(const QStringList &chunks)
{
    return decorateDirectoryListing(cleanOutput(chunks.join(QString())));
}

} // namespace

void TestWorkspace::lateOutputGoesToTheCompletedBlock_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("output"); // once the last chunk is in

    QTest::newRow("a line ending in >, then more")
        << u"run"_s << QStringList{u"a>\r\n"_s, u"after\r\n"_s, u"PS C:\\> "_s}
        << u"a>\nafter\nPS C:\\>"_s;
    QTest::newRow("PS inside a line")
        << u"gps"_s << QStringList{u"GPS fix acquired\r\n"_s, u"lat 51.5\r\n"_s, u"PS C:\\> "_s}
        << u"GPS fix acquired\nlat 51.5\nPS C:\\>"_s;
    QTest::newRow("control sequence across the early prompt")
        << u"run"_s << QStringList{u"GPS x\x1b[3"_s, u"1mred\x1b[0m\r\n"_s, u"$ "_s}
        << u"GPS xred\n$"_s;
    QTest::newRow("prompt line cleaned with what follows it")
        << u"run"_s << QStringList{u"one\r\ntwo\n\nPS C:\\x>"_s, u"\nthree\n\nPS C:\\x> "_s}
        << u"one\ntwo\nthree\nPS C:\\x>"_s;
    QTest::newRow("listing header split by the early prompt")
        << u"dir"_s
        << QStringList{u"dir\n\n    Directory: C:\\src\n\nGPS on\nMode  "_s,
                       u"LastWriteTime Length Name\n-a---- 1/2/2024 3:04 PM 1234 notes.txt\n"_s,
                       u"\nPS C:\\src>"_s}
        << u"\ue5ff dir\nGPS on\n\uf15b notes.txt"_s;
    QTest::newRow("clear stays one empty line")
        << u"clear"_s << QStringList{u"\x1b[2J$ "_s, u"more\r\n"_s, u"$ "_s} << u"\n"_s;
}

// Whatever chunk completes the block early, after every later chunk it either shows
// everything live or holds the completed text of everything.
void TestWorkspace::lateOutputGoesToTheCompletedBlock()
{
    QFETCH(QString, command);
    QFETCH(QStringList, chunks);
    QFETCH(QString, output);
    Fixture f;
    f.state._sendCommandToActive(command);
    QStringList printed;
    for (const QString &chunk : chunks) {
        f.shell().print(chunk.toUtf8());
        printed.append(chunk);
        const CommandBlock &block = f.active().blocks.last();
        QCOMPARE(f.active().blocks.size(), 1);
        if (block.isComplete()) {
            if (command != u"clear"_s)
                QCOMPARE(block.output(), completedFromWhole(printed));
            QVERIFY(f.active().currentCommand.isEmpty());
        } else {
            // Running again: its live text shows what came last.
            const QStringList lines = decorateDirectoryListing(stripAnsi(printed.join(QString())))
                                          .split(u'\n', Qt::SkipEmptyParts);
            QVERIFY(f.active().outputBuffer.snapshot().toString().contains(lines.last()));
            QCOMPARE(f.active().currentCommand, command);
        }
    }
    QVERIFY(f.active().blocks.last().isComplete());
    QCOMPARE(f.active().blocks.last().output(), output);
    if (command != u"clear"_s)
        QCOMPARE(output, completedFromWhole(chunks));
}

void TestWorkspace::lateOutputShowsAtOnceUntilTheNextSubmission()
{
    Fixture f;
    QStringList seen;
    auto sub =
        f.active().outputStream.listen([&](const LiveText &t) { seen.append(t.toString()); });
    f.state._sendCommandToActive(u"build"_s);
    f.shell().print("step 1>\r\n");
    QVERIFY(f.active().blocks.last().isComplete());
    QCOMPARE(f.active().blocks.last().output(), u"step 1>"_s);

    // The block runs again: it shows its text so far and what came, at once.
    f.shell().print("step 2\r\nstep");
    QVERIFY(!f.active().blocks.last().isComplete());
    QCOMPARE(f.active().currentCommand, u"build"_s);
    QCoreApplication::processEvents();
    QCOMPARE(seen.last(), u"step 1>\nstep 2\nstep"_s);

    // Control sequences alone after a completion leave it as it is.
    f.shell().print(" 3\r\nPS C:\\> ");
    QCOMPARE(f.active().blocks.last().output(), u"step 1>\nstep 2\nstep 3\nPS C:\\>"_s);
    f.shell().print("\x1b[?25h");
    QVERIFY(f.active().blocks.last().isComplete());

    // The next submission completes it with everything up to then; what follows is the
    // next block's.
    f.shell().print("late\r\n");
    QVERIFY(!f.active().blocks.last().isComplete());
    f.state._sendCommandToActive(u"next"_s);
    QCOMPARE(f.active().blocks.size(), 2);
    QCOMPARE(f.active().blocks.first().output(), u"step 1>\nstep 2\nstep 3\nPS C:\\> late"_s);
    QCOMPARE(f.active().currentCommand, u"next"_s);
    f.shell().print("fresh\r\nPS C:\\> ");
    QCOMPARE(f.active().blocks.last().output(), u"fresh\nPS C:\\>"_s);
    QCOMPARE(f.active().blocks.first().output(), u"step 1>\nstep 2\nstep 3\nPS C:\\> late"_s);
}

// 20,000 log lines that end in '>' complete the block with their first chunk; every
// later one is still its output. Nothing is lost at any point, and once the prompt is in
// the block holds the completed text of all of it.
void TestWorkspace::longStreamOfPromptLikeLines()
{
    Fixture f;
    f.state._sendCommandToActive(u"tail log"_s);
    QByteArray all;
    QByteArray chunk;
    for (int i = 1; i <= 20000; ++i) {
        chunk += "<event id=\"" + QByteArray::number(i) + "\"/>\r\n";
        if (chunk.size() >= 4000 || i == 20000) {
            f.shell().print(chunk);
            all += chunk;
            const QByteArray last = chunk.mid(chunk.lastIndexOf("<event"));
            const CommandBlock &block = f.active().blocks.last();
            const QString shown =
                block.isComplete() ? block.output() : f.active().outputBuffer.snapshot().toString();
            QVERIFY2(shown.contains(QString::fromUtf8(last.trimmed())), last.constData());
            chunk.clear();
        }
    }
    f.shell().print("PS C:\\logs> ");
    all += "PS C:\\logs> ";
    const CommandBlock &block = f.active().blocks.last();
    QTRY_VERIFY(block.isComplete()); // at once, or once the output pauses
    QCOMPARE(f.active().blocks.size(), 1);
    QCOMPARE(block.output(), decorateDirectoryListing(cleanOutput(QString::fromUtf8(all))));
    QCOMPARE(block.output().count(u'\n'), 20000);
    QVERIFY(all.size() < SorrelTerminalState::kInlineCleaningLimit); // all of it on the spot
}

// A huge output is cleaned on a worker: the instance is idle at once, and the block
// that was last when the prompt came takes the cleaned text a little later.
void TestWorkspace::largeOutputIsCleanedAside()
{
    Fixture f;
    f.state._sendCommandToActive(u"cat big"_s);
    QByteArray raw;
    for (int i = 0; raw.size() <= SorrelTerminalState::kInlineCleaningLimit; ++i)
        raw += "-rw-r--r-- 1 u g 12 Jan 1 12:00 file" + QByteArray::number(i) + "\x1b[0m\r\n";
    raw += "PS C:\\> ";
    f.shell().print(raw);
    QVERIFY(f.active().currentCommand.isEmpty());
    QVERIFY(f.active().outputBuffer.isEmpty());
    f.state._sendCommandToActive(u"dir"_s); // before the worker is done
    QTRY_VERIFY_WITH_TIMEOUT(f.active().blocks.first().isComplete(), 20000);
    QCOMPARE(f.active().blocks.first().output(),
             decorateDirectoryListing(cleanOutput(QString::fromUtf8(raw))));
    QVERIFY(!f.active().blocks.last().isComplete());
    QCOMPARE(f.active().currentCommand, u"dir"_s);
}

void TestWorkspace::lateOutputWhileCleaning_data()
{
    QTest::addColumn<QByteArray>("late");
    QTest::addColumn<bool>("submitAfter"); // else the late output ends with a prompt
    QTest::newRow("then a prompt") << QByteArray("stray\r\nPS C:\\> ") << false;
    QTest::newRow("then nothing") << QByteArray("stray\r\n") << false;
    QTest::newRow("then a submission") << QByteArray("stray\r\n\x1b[1") << true;
}

// Output that comes while a huge output is being cleaned waits, and goes to its block.
void TestWorkspace::lateOutputWhileCleaning()
{
    QFETCH(QByteArray, late);
    QFETCH(bool, submitAfter);
    Fixture f;
    f.state._sendCommandToActive(u"cat big"_s);
    QByteArray raw;
    for (int i = 0; raw.size() <= SorrelTerminalState::kInlineCleaningLimit; ++i)
        raw += "line " + QByteArray::number(i) + " of a file\r\n";
    raw += "PS C:\\> ";
    f.shell().print(raw);
    QVERIFY(f.active().currentCommand.isEmpty());
    QVERIFY(!f.active().blocks.first().isComplete()); // being cleaned
    f.shell().print(late);
    if (submitAfter) {
        f.state._sendCommandToActive(u"next"_s);
        f.shell().print("mine\r\n");
    }
    const CommandBlock &block = f.active().blocks.first();
    if (submitAfter || late.endsWith("> ")) {
        QTRY_VERIFY_WITH_TIMEOUT(block.isComplete() && block.output().contains(u"stray"_s), 20000);
        QCOMPARE(block.output(),
                 decorateDirectoryListing(cleanOutput(QString::fromUtf8(raw + late))));
    } else {
        // No prompt after it: once cleaned, the block runs again, showing all of it.
        QTRY_COMPARE_WITH_TIMEOUT(f.active().currentCommand, u"cat big"_s, 20000);
        QVERIFY(!block.isComplete());
        QVERIFY(f.active().outputBuffer.snapshot().toString().endsWith(u"PS C:\\> stray\n"_s));
    }
    if (submitAfter) {
        QCOMPARE(f.active().blocks.size(), 2);
        QCOMPARE(f.active().outputBuffer.snapshot().toString(), u"mine\n"_s);
    }
}

void TestWorkspace::liveTextIsPublishedAfterTheHandler()
{
    Fixture f;
    QStringList seen;
    auto sub =
        f.active().outputStream.listen([&](const LiveText &t) { seen.append(t.toString()); });
    f.state._sendCommandToActive(u"ls -l"_s);
    f.shell().print("total 0\r\ndrwxr-xr-x 2 u g 4096 Jan  1 12:00 my  dir\r\n\x1b[1");
    QVERIFY(seen.isEmpty());
    f.shell().print("mPS C:\\> ");
    QVERIFY(f.active().blocks.last().isComplete()); // completed before delivery
    QCoreApplication::processEvents();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0), u"total 0\n\ue5ff my dir\n\x1b[1"_s);
    QCOMPARE(seen.at(1), u"total 0\n\ue5ff my dir\nPS C:\\>"_s);
}

void TestWorkspace::closedInstanceIgnoresLateOutput()
{
    Fixture f(2);
    auto instance = f.state._terminals.at(0);
    f.state._switchToTerminal(0);
    f.state._sendCommandToActive(u"ls"_s);
    f.state._closeTerminal(0);
    QVERIFY(!instance->pty);
    QVERIFY(instance->outputStream.isClosed());
    QCOMPARE(f.launcher.kills, 1);
    QVERIFY(f.launcher.processes.at(0).isNull()); // asked to end, then let go
    f.state._onShellOutput(instance, u"late\r\nPS C:\\> "_s);
    QVERIFY(!instance->blocks.last().isComplete());
    QVERIFY(instance->cwd.isEmpty());
}

void TestWorkspace::shellExitCompletesTheRunningBlock()
{
    Fixture f;
    f.state._sendCommandToActive(u"make"_s);
    f.shell().print("building\r\n\x1b[31merror\x1b[0m\r\n");
    f.shell().finish();
    QVERIFY(f.active().shellExited);
    QVERIFY(f.active().blocks.last().isComplete());
    QCOMPARE(f.active().blocks.last().output(), u"building\nerror"_s);
}

void TestWorkspace::closeChoosesNextActive_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("closed");
    QTest::addColumn<QString>("after"); // the remaining instances, by their first place
    QTest::addColumn<int>("activeAfter");
    QTest::newRow("A active, close A") << 0 << 0 << u"BC"_s << 0;
    QTest::newRow("B active, close B") << 1 << 1 << u"AC"_s << 0;
    QTest::newRow("C active, close C") << 2 << 2 << u"AB"_s << 1;
    QTest::newRow("C active, close A") << 2 << 0 << u"BC"_s << 1;
    QTest::newRow("A active, close C") << 0 << 2 << u"AB"_s << 0;
    QTest::newRow("B active, close A") << 1 << 0 << u"BC"_s << 0;
    QTest::newRow("index out of range") << 1 << 3 << u"ABC"_s << 1;
    QTest::newRow("negative index") << 1 << -1 << u"ABC"_s << 1;
}

void TestWorkspace::closeChoosesNextActive()
{
    QFETCH(int, active);
    QFETCH(int, closed);
    QFETCH(QString, after);
    QFETCH(int, activeAfter);
    Fixture f(3);
    const auto original = f.state._terminals;
    f.state._switchToTerminal(active);
    f.state._inputFocusNode->takePendingRequest();
    f.state._closeTerminal(closed);
    QString names;
    for (const auto &instance : f.state._terminals)
        names += QChar(char16_t(u'A' + original.indexOf(instance)));
    QCOMPARE(names, after);
    QCOMPARE(f.state._activeIndex, activeAfter);
    QCOMPARE(f.watched(), activeAfter); // only the shown instance's output is watched
    QVERIFY(!f.state._inputFocusNode->hasPendingRequest());

    Fixture one(1);
    one.state._closeTerminal(0);
    QVERIFY(one.state._terminals.isEmpty());
    QCOMPARE(one.state._activeIndex, 0);
    QCOMPARE(one.launcher.starts.size(), 1); // nothing new is started
}

void TestWorkspace::switching()
{
    Fixture f(2);
    QCOMPARE(f.watched(), 1);     // the newest, shown
    f.state._switchToTerminal(2); // equal to the count: nothing, not even focus
    QCOMPARE(f.state._activeIndex, 1);
    QVERIFY(!f.state._inputFocusNode->hasPendingRequest());
    f.state._switchToTerminal(1); // the active one: focus again
    QVERIFY(f.state._inputFocusNode->takePendingRequest());
    f.state._switchToTerminal(0);
    QCOMPARE(f.state._activeIndex, 0);
    QCOMPARE(f.watched(), 0);
}

void TestWorkspace::suggestionKeys()
{
    Fixture f;
    QVERIFY(!f.press(LogicalKey::ArrowDown)); // no list: not consumed
    f.type(u"rm"_s);
    QCOMPARE(f.state._suggestions.size(), 5);
    QVERIFY(f.press(LogicalKey::ArrowUp));
    QCOMPARE(f.state._selectedSuggestion, 4); // wraps to the last
    QVERIFY(f.press(LogicalKey::ArrowDown));
    QCOMPARE(f.state._selectedSuggestion, 0); // and back to the first
    QVERIFY(!f.press(LogicalKey::ArrowDown, KeyEventType::Repeat));
    QVERIFY(!f.press(LogicalKey::ArrowDown, KeyEventType::Up));
    QVERIFY(!f.press(LogicalKey::Enter));
    QVERIFY(f.press(LogicalKey::ArrowDown));
    QVERIFY(f.press(LogicalKey::ArrowDown));
    f.state._commandController->setCaret(0); // a caret move recomputes: highlight back on top
    QCOMPARE(f.state._selectedSuggestion, 0);
    f.type(u"git status"_s);
    QVERIFY(f.press(LogicalKey::ArrowDown));
    QCOMPARE(f.state._selectedSuggestion, 0); // a single row stays highlighted
}

void TestWorkspace::completionAndTap()
{
    Fixture f;
    f.type(u"git st"_s);
    QVERIFY(f.press(LogicalKey::Tab));
    QCOMPARE(f.state._commandController->text(), u"git status"_s);
    QCOMPARE(f.state._commandController->value().selectionBase, 10);
    QVERIFY(f.state._suggestions.isEmpty());
    f.type(u"git status "_s);
    QCOMPARE(f.state._suggestions, QStringList{u"git status"_s});

    f.type(u"c"_s);
    f.state._tapSuggestion(7);
    QCOMPARE(f.state._commandController->text(), u"cat"_s);
    QVERIFY(f.state._suggestions.isEmpty());
}

void TestWorkspace::submitFromInput()
{
    Fixture f;
    f.type(u"git st"_s);
    f.press(LogicalKey::ArrowDown);
    f.state._handleSubmit(f.state._commandController->text());
    QCOMPARE(f.shell().written, QByteArray("git st\r")); // what was typed, not the highlight
    QVERIFY(f.state._commandController->text().isEmpty());
    QVERIFY(f.state._suggestions.isEmpty());

    f.type(u"   "_s);
    f.state._handleSubmit(u"   "_s);
    QCOMPARE(f.state._commandController->text(), u"   "_s); // blank stays, nothing sent
    QCOMPARE(f.shell().written, QByteArray("git st\r"));
}

void TestWorkspace::scrollAfterFrame()
{
    Fixture f;
    RecordingScroll list;
    f.frames.drawFrame();
    f.state._sendCommandToActive(u"ls"_s);
    f.frames.drawFrame(); // no list attached yet: nothing happens
    f.state._historyScrollController->attach(&list);
    f.shell().print("a\r\n");
    QVERIFY(list.jumps.isEmpty()); // only after the next frame
    f.frames.drawFrame();
    QCOMPARE(list.jumps, QList<double>{500});
}

void TestWorkspace::zoomAndSidebar()
{
    Fixture f;
    f.state.zoomBy(-100);
    QCOMPARE(f.state._fontScale, 2.0);
    f.state.zoomBy(-100);
    QCOMPARE(f.state._fontScale, 2.5);
    f.state._fontScale = 1.0;
    f.state.zoomBy(40);
    QCOMPARE(f.state._fontScale, 0.7);
    f.state.toggleSidebar();
    QVERIFY(!f.state._sidebarExpanded);
}

QTEST_GUILESS_MAIN(TestWorkspace)
#include "tst_workspace.moc"
