// Blocks completed by the prompt rules, alone over a recording host and through the
// workspace: a block runs until its prompt, runs again with what follows, and always ends
// up holding the completed text of everything its command printed.
#include "core/output/prompt_rule_blocks.h"
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"
#include "core/workspace/terminal_instance.h"
#include "fake_host.h"
#include "workspace_fixture.h"

#include <QCoreApplication>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

using Fixture = WorkspaceFixture;

// The prompt rules alone: an instance without a shell, over a host that records.
struct Blocks
{
    FakeHost host;
    SorrelTerminalInstance instance{nullptr, host};
    PromptRuleBlocks &rules() { return instance.promptBlocks(); }
    const CommandBlock &last() const { return instance.blocks.last(); }
};

// The completed output of everything the shell printed, as one buffer.
QString completedFromWhole(const QStringList &chunks)
{
    return decorateDirectoryListing(cleanOutput(chunks.join(QString())));
}

// Enough output, ending in a prompt, to be cleaned on a worker.
QString hugeOutput()
{
    QString raw;
    for (int i = 0; raw.size() <= kInlineCleaningLimit; ++i)
        raw += u"line "_s + QString::number(i) + u" of a file\r\n"_s;
    return raw + u"PS C:\\> "_s;
}

} // namespace

class TestPromptRuleBlocks : public QObject
{
    Q_OBJECT
private slots:
    // Alone, over a recording host
    void blockRunsUntilItsPromptAndAgainAfterIt();
    void quietCompletionFollowsTheHostsClock();
    void killedInstanceTakesNoLateCleaning();
    void budgetGoesThroughTheInstance();

    // Through the workspace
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
    void shellExitCompletesTheRunningBlock();
};

void TestPromptRuleBlocks::blockRunsUntilItsPromptAndAgainAfterIt()
{
    Blocks b;
    b.instance.cwd = u"old"_s;
    b.rules().output(u"banner\r\nPS E:\\> "_s); // before any submission: no block
    QVERIFY(b.instance.blocks.isEmpty());
    QCOMPARE(b.instance.cwd, u"E:\\"_s);

    b.rules().submit(u"ls"_s);
    QCOMPARE(b.instance.currentCommand, u"ls"_s);
    QVERIFY(!b.last().isComplete());
    QVERIFY(b.host.written.isEmpty()); // the line is the caller's to write
    const QStringList chunks{u"a\r\nPS C:\\w> "_s, u"more\r\n"_s};
    b.rules().output(chunks.at(0));
    QVERIFY(b.last().isComplete());
    QCOMPARE(b.last().output(), completedFromWhole({chunks.at(0)}));
    QCOMPARE(b.instance.cwd, u"C:\\w"_s);
    QVERIFY(b.instance.currentCommand.isEmpty());
    QCOMPARE(b.host.completionsCounted, 1);

    // More output runs it again, and the shell's end completes it from the whole.
    b.rules().output(chunks.at(1));
    QVERIFY(!b.last().isComplete());
    QCOMPARE(b.instance.currentCommand, u"ls"_s);
    QVERIFY(b.instance.outputBuffer.snapshot().toString().endsWith(u"more\n"_s));
    b.rules().shellEnded();
    QCOMPARE(b.instance.blocks.size(), 1);
    QVERIFY(b.last().isComplete());
    QCOMPARE(b.last().output(), completedFromWhole(chunks));
    QCOMPARE(b.host.chunksCounted, 3);
}

// A block that runs again with a lot of output is completed at a prompt only once the
// output has paused, by the host's clock.
void TestPromptRuleBlocks::quietCompletionFollowsTheHostsClock()
{
    Blocks b;
    b.rules().submit(u"tail log"_s);
    QString lines;
    while (lines.size() <= 2 * PromptRuleBlocks::kCheapCompletion)
        lines += u"<event/>\r\n"_s;
    b.rules().output(lines + u"PS C:\\> "_s);
    QVERIFY(b.last().isComplete());
    b.rules().output(u"tick\r\nPS C:\\> "_s);
    QVERIFY(!b.last().isComplete());
    QTest::qWait(3 * PromptRuleBlocks::kQuietMs); // the clock stands still: no pause yet
    QVERIFY(!b.last().isComplete());
    b.host.clock += PromptRuleBlocks::kQuietMs;
    QTRY_VERIFY(b.last().isComplete());
    QVERIFY(b.last().output().endsWith(u"tick\nPS C:\\>"_s));
}

// A worker's cleaned text for an instance that has been killed since goes nowhere: its
// host may be gone.
void TestPromptRuleBlocks::killedInstanceTakesNoLateCleaning()
{
    Blocks kept;
    Blocks killed;
    for (Blocks *b : {&kept, &killed}) {
        b->rules().submit(u"cat big"_s);
        b->rules().output(hugeOutput());
        QVERIFY(b->instance.currentCommand.isEmpty()); // idle at once
    }
    // A worker that finished before its result was asked for hands it over at once.
    if (killed.last().isComplete())
        QSKIP("the worker was done before the instance could be killed");
    killed.instance.kill();
    QTRY_VERIFY_WITH_TIMEOUT(kept.last().isComplete(), 20000);
    QTest::qWait(100);
    QVERIFY(!killed.last().isComplete());
    QCOMPARE(killed.host.completionsCounted, 0);
}

// The budget replaces a running output and elides a block through the instance, which
// knows whether the output shows and where a completed block would run again from.
void TestPromptRuleBlocks::budgetGoesThroughTheInstance()
{
    Blocks b;
    QStringList seen;
    auto sub =
        b.instance.outputStream.listen([&](const LiveText &t) { seen.append(t.toString()); });
    b.rules().submit(u"cat"_s);
    b.rules().output(u"one\r\n"_s);
    LiveOutput kept;
    kept.append(u"kept\r\n"_s);
    b.instance.replaceRunningOutput(std::move(kept));
    QCoreApplication::processEvents();
    QCOMPARE(seen.last(), u"kept\n"_s); // running: shown at once

    b.rules().output(u"PS C:\\> "_s);
    QVERIFY(b.last().isComplete());
    QCoreApplication::processEvents();
    const qsizetype published = seen.size();
    b.instance.replaceRunningOutput(LiveOutput());
    QCoreApplication::processEvents();
    QCOMPARE(seen.size(), published); // complete: the block shows its text, not this

    b.instance.elideBlockOutput(0, 0, b.last().output().size(), u"gone"_s);
    QCOMPARE(b.last().output(), u"gone"_s);
    QCOMPARE(b.instance.runningBytes(), b.instance.outputBuffer.heldBytes() + 2 * 5);
    b.rules().output(u"two\r\n"_s); // runs again from the line that stands for what went
    QCOMPARE(b.instance.outputBuffer.snapshot().toString(), u"gone\ntwo\n"_s);
}

void TestPromptRuleBlocks::completion_data()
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

void TestPromptRuleBlocks::completion()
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

void TestPromptRuleBlocks::onlyTheLastBlockCompletes()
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

void TestPromptRuleBlocks::lateOutputGoesToTheCompletedBlock_data()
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
void TestPromptRuleBlocks::lateOutputGoesToTheCompletedBlock()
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

void TestPromptRuleBlocks::lateOutputShowsAtOnceUntilTheNextSubmission()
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
void TestPromptRuleBlocks::longStreamOfPromptLikeLines()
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
void TestPromptRuleBlocks::largeOutputIsCleanedAside()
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

void TestPromptRuleBlocks::lateOutputWhileCleaning_data()
{
    QTest::addColumn<QByteArray>("late");
    QTest::addColumn<bool>("submitAfter"); // else the late output ends with a prompt
    QTest::newRow("then a prompt") << QByteArray("stray\r\nPS C:\\> ") << false;
    QTest::newRow("then nothing") << QByteArray("stray\r\n") << false;
    QTest::newRow("then a submission") << QByteArray("stray\r\n\x1b[1") << true;
}

// Output that comes while a huge output is being cleaned waits, and goes to its block.
void TestPromptRuleBlocks::lateOutputWhileCleaning()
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

void TestPromptRuleBlocks::liveTextIsPublishedAfterTheHandler()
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

void TestPromptRuleBlocks::shellExitCompletesTheRunningBlock()
{
    Fixture f;
    f.state._sendCommandToActive(u"make"_s);
    f.shell().print("building\r\n\x1b[31merror\x1b[0m\r\n");
    f.shell().finish();
    QVERIFY(f.active().shellExited);
    QVERIFY(f.active().blocks.last().isComplete());
    QCOMPARE(f.active().blocks.last().output(), u"building\nerror"_s);
}

QTEST_GUILESS_MAIN(TestPromptRuleBlocks)
#include "tst_prompt_rule_blocks.moc"
