#include "core/output/completed_output.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/output_budget.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

#include <QProcess>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSmallBudget = 64 * 1024;

// A workspace over a fake launcher with `instances` shells and the given budget.
struct Fixture
{
    FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state{launcher, frames};

    explicit Fixture(int instances, qint64 budget = kSmallBudget)
    {
        state.outputBudget().setLimits(OutputLimits::scaledTo(budget));
        for (int i = 0; i < instances; ++i)
            state._createNewTerminal();
    }
    SorrelTerminalInstance &instance(int i) { return *state._terminals.at(i); }
    FakePtyProcess &shell(int i) { return *launcher.processes.at(i); }
    void submit(int i, const QString &command)
    {
        state._switchToTerminal(i);
        state._sendCommandToActive(command);
    }
    qint64 held()
    {
        qint64 bytes = 0;
        for (const auto &instance : state._terminals)
            bytes += OutputBudget::bytesHeldBy(*instance);
        return bytes;
    }
};

QString numberedLines(const QString &prefix, int from, int count)
{
    QString text;
    for (int i = from; i < from + count; ++i)
        text += u"%1 line %2\r\n"_s.arg(prefix).arg(i, 6, 10, QChar(u'0'));
    return text;
}

// The live text split at its one elision line: before it, the line, after it.
struct Split
{
    QString before, line, after;
};

std::optional<Split> splitAtElision(const QString &text)
{
    const QStringList lines = text.split(u'\n');
    std::optional<Split> split;
    qsizetype at = 0;
    for (const QString &line : lines) {
        if (parseElisionLine(line)) {
            if (split)
                return std::nullopt; // more than one
            split = Split{text.first(at), line, text.sliced(at + line.size() + 1)};
        }
        at += line.size() + 1;
    }
    return split;
}

} // namespace

class TestOutputBudget : public QObject
{
    Q_OBJECT
private slots:
    void elisionLine_data();
    void elisionLine();
    void floodGivesBeforeFinishedBlocks();
    void runningOutputKeepsItsStartAndLatest_data();
    void runningOutputKeepsItsStartAndLatest();
    void twentyFloodsStayWithinBudget();
    void budgetFromMemoryLimits_data();
    void budgetFromMemoryLimits();
    void allocationFailureElidesAndGoesOn();
};

void TestOutputBudget::elisionLine_data()
{
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("one line, under half a megabyte")
        << qint64(1) << qint64(499'999) << u"\u2026 1 line (0 MB) not kept \u2026"_s;
    QTest::newRow("separators, half a megabyte rounds up")
        << qint64(3'214'556) << qint64(411'500'000)
        << u"\u2026 3,214,556 lines (412 MB) not kept \u2026"_s;
    QTest::newRow("thousands of megabytes") << qint64(1000) << qint64(1'234'567'890)
                                            << u"\u2026 1,000 lines (1,235 MB) not kept \u2026"_s;
}

void TestOutputBudget::elisionLine()
{
    QFETCH(qint64, lines);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(sorrel::elisionLine({lines, bytes}), text);
    // Read back, it stands for as many lines and the megabytes it shows.
    const auto read = parseElisionLine(text);
    QVERIFY(read);
    QCOMPARE(read->lines, lines);
    QCOMPARE(read->bytes, (bytes + 500'000) / 1'000'000 * 1'000'000);
    // Nothing else reads as one.
    for (const QString &other :
         {text.chopped(1), u" "_s + text, text + u" "_s,
          QString(text).replace(u"line"_s, u"lines"_s).replace(u"liness"_s, u"line"_s),
          QString(text).remove(u',')}) {
        if (other != text)
            QVERIFY2(!parseElisionLine(other), qPrintable(other));
    }
}

// A kept text of an output: the whole's start, one elision line, the whole's end, and the
// line says exactly what went between them.
static void verifyHeadAndTailOf(const QString &kept, const QString &whole)
{
    const auto split = splitAtElision(kept);
    QVERIFY2(split, qPrintable(kept.left(200)));
    QVERIFY(!split->before.isEmpty() && !split->after.isEmpty());
    QVERIFY2(whole.startsWith(split->before), qPrintable(split->before));
    QVERIFY2(whole.endsWith(split->after), qPrintable(split->after));
    const qsizetype middleSize = whole.size() - split->before.size() - split->after.size();
    QVERIFY(middleSize > 0);
    const QStringView middle = QStringView(whole).sliced(split->before.size(), middleSize);
    const qint64 lines =
        whole.count(u'\n') - split->before.count(u'\n') - split->after.count(u'\n');
    QCOMPARE(split->line, sorrel::elisionLine({lines, utf8Size(middle)}));
}

// Past the budget a flood pays first: a running output's middle goes while every
// finished block stays whole, in whichever instance it ran. Only then do finished blocks
// give, oldest first, each its middle alone, and those of the instance on screen last.
// A completed last block that lost its middle takes later output as the whole would.
void TestOutputBudget::floodGivesBeforeFinishedBlocks()
{
    Fixture f(3);
    Fixture whole(3, kOutputBudget); // the same, nothing elided
    QString listing;
    for (int i = 1; i <= 500; ++i)
        listing += u"entry %1\n"_s.arg(i, 6, 10, QChar(u'0'));
    listing.chop(1); // 500 lines, 6,999 characters: 14 KB
    const QDateTime now = QDateTime::currentDateTime();
    for (Fixture *x : {&f, &whole}) {
        const auto add = [&](int instance, const QString &name, int hoursAgo) {
            x->instance(instance).blocks.append(
                CommandBlock(name, now.addSecs(-3600 * hoursAgo)).copyWith(listing));
        };
        add(0, u"a1"_s, 3); // the oldest, in the instance that will be on screen
        add(1, u"b1"_s, 2);
        add(0, u"a2"_s, 1);
        x->shell(0).print(
            "PS C:\\> "); // the budget counts what an instance holds from its output on
        x->submit(1, u"b2"_s);
        x->shell(1).print(listing.toUtf8() + "\r\nPS C:\\> ");
        x->submit(2, u"flood"_s);
        x->state._switchToTerminal(0); // the flood runs out of sight
    }
    const auto blockOutputs = [](Fixture &x) {
        QStringList outputs;
        for (int i : {0, 1})
            for (const CommandBlock &block : x.instance(i).blocks)
                outputs.append(block.output());
        return outputs;
    };
    const QStringList finished = blockOutputs(f);
    for (int chunk = 0; chunk < 400; ++chunk) {
        f.shell(2).print(numberedLines(u"flood"_s, chunk * 20, 20).toUtf8());
        QVERIFY(f.held() <= kSmallBudget);
    }
    QVERIFY(splitAtElision(f.instance(2).outputBuffer.snapshot().toString()));
    QCOMPARE(blockOutputs(f), finished);

    // More finished output than the budget holds: the instance out of sight gives, its
    // oldest block first, and the one on screen keeps its blocks, older though one is.
    for (Fixture *x : {&f, &whole}) {
        x->submit(1, u"c1"_s);
        x->state._switchToTerminal(0);
        x->shell(1).print(QString((listing + u'\n').repeated(3)).chopped(1).toUtf8() +
                          "\r\nPS C:\\> ");
    }
    QVERIFY(f.held() <= kSmallBudget);
    SorrelTerminalInstance &b = f.instance(1);
    QCOMPARE(b.blocks.size(), 3);
    for (int i = 0; i < 3; ++i)
        verifyHeadAndTailOf(b.blocks[i].output(), whole.instance(1).blocks[i].output());
    QCOMPARE(f.instance(0).blocks[0].output(), listing);
    QCOMPARE(f.instance(0).blocks[1].output(), listing);

    for (Fixture *x : {&f, &whole})
        x->shell(1).print("late\r\nPS D:\\> ");
    QVERIFY(b.blocks.last().isComplete());
    QTRY_VERIFY(whole.instance(1).blocks.last().isComplete()); // after a pause, being large
    QVERIFY(b.blocks.last().output().endsWith(u"\nPS C:\\> late\nPS D:\\>"_s));
    verifyHeadAndTailOf(b.blocks.last().output(), whole.instance(1).blocks.last().output());

    // Once no other instance can give, the one on screen does, keeping head and tail too.
    for (Fixture *x : {&f, &whole}) {
        x->state._switchToTerminal(0);
        x->state._sendCommandToActive(u"a3"_s);
        x->shell(0).print(listing.repeated(4).toUtf8() + "\r\nPS C:\\> ");
    }
    QVERIFY(f.held() <= kSmallBudget);
    verifyHeadAndTailOf(f.instance(0).blocks[0].output(), listing);
}

void TestOutputBudget::runningOutputKeepsItsStartAndLatest_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<bool>("exact"); // no settled text: the line's figures are checked

    QStringList lines;
    for (int i = 0; i < 6000; ++i) // about 3 MB
        lines.append(u"\x1b[32m"_s + numberedLines(u"out"_s, i * 40, 40) + u"\x1b[0m"_s);
    QTest::newRow("short lines") << lines << true;
    QTest::newRow("one line without an end") << QStringList(80, QString(4096, u'x')) << true;
    // A prompt-like first chunk completes the block; it runs again with what follows,
    // after the settled part of its completed text.
    const QStringList after = lines.mid(0, 400);
    QTest::newRow("run again, settled text within the start")
        << (QStringList{u"one\r\ntwo\r\nthree>\r\n"_s} + after) << false;
    QTest::newRow("run again, settled text past the start")
        << (QStringList{numberedLines(u"early"_s, 0, 8) + u"end>\r\n"_s} + after) << false;
}

// The running block keeps the start of its output and the latest part, with one line
// between that says what went; it shows what the whole would show there. Completion
// cleans what is kept.
void TestOutputBudget::runningOutputKeepsItsStartAndLatest()
{
    QFETCH(QStringList, chunks);
    QFETCH(bool, exact);
    Fixture f(1);
    Fixture whole(1, kOutputBudget); // the same output, nothing elided
    f.submit(0, u"run"_s);
    whole.submit(0, u"run"_s);
    const OutputLimits limits = OutputLimits::scaledTo(kSmallBudget);
    SorrelTerminalInstance &instance = f.instance(0);
    const void *document = nullptr;
    int elisions = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        f.shell(0).print(chunks[i].toUtf8());
        whole.shell(0).print(chunks[i].toUtf8());
        QVERIFY(f.held() <= kSmallBudget);
        if (std::exchange(document, instance.outputBuffer.documentId()) != document) {
            // Just elided (or run again): the latest part is as large as it may be, near
            // enough.
            const auto split = splitAtElision(instance.outputBuffer.snapshot().toString());
            elisions += split ? 1 : 0;
            QVERIFY(!split || split->after.size() <= limits.runningRecent / 2);
            QVERIFY(!split || split->after.size() > limits.runningRecent / 4);
        }
        if (i % 200 != 199 && i + 1 < chunks.size())
            continue;
        const QString shown = instance.outputBuffer.snapshot().toString();
        const auto split = splitAtElision(shown);
        const QString all = whole.instance(0).outputBuffer.snapshot().toString();
        if (!split && i + 1 < chunks.size()) {
            QCOMPARE(shown, all); // not past the budget yet
            continue;
        }
        QVERIFY2(split, qPrintable(shown.left(200)));
        QVERIFY(split->before.size() <= limits.runningHead / 2);
        QVERIFY(all.startsWith(split->before) || all.startsWith(split->before.chopped(1)));
        QVERIFY(all.endsWith(split->after));
        if (!exact)
            continue;
        // What the line says is what went from the stripped text, to the byte.
        const QString kept = instance.outputBuffer.strippedText();
        const QString everything = whole.instance(0).outputBuffer.strippedText();
        const qsizetype lineAt = kept.indexOf(split->line);
        QString start = kept.first(lineAt);
        if (!everything.startsWith(start))
            start.chop(1); // the start of a line, given an end of its own
        const QString latest = kept.sliced(lineAt + split->line.size() + 1);
        QVERIFY(everything.endsWith(latest));
        const qsizetype end = everything.size() - latest.size();
        const QStringView middle = QStringView(everything).sliced(start.size(), end - start.size());
        const qint64 touched = everything.first(end - 1).count(u'\n') -
                               everything.first(start.size()).count(u'\n') + 1;
        QCOMPARE(split->line, sorrel::elisionLine({touched, utf8Size(middle)}));
    }

    QVERIFY(elisions > 2); // earlier lines were taken in

    // The prompt completes the block with the cleaned text of what was kept. It comes
    // just after an elision: the completed text, and the stripped text kept with it for
    // output that may follow, then take far less than the budget, and the block stays.
    for (int i = 0; i < 1000 && instance.outputBuffer.documentId() == document; ++i)
        f.shell(0).print(chunks.last().toUtf8());
    const LiveOutput::StrippedParts parts = instance.outputBuffer.strippedParts();
    f.shell(0).print("\r\nPS C:\\> ");
    QTRY_VERIFY(instance.blocks.last().isComplete());
    const QString expected =
        completeOutput(parts.settledText(), parts.join() + u"\r\nPS C:\\> "_s, {}, false).text;
    QCOMPARE(instance.blocks.last().output(), expected);
    QVERIFY(splitAtElision(expected));
    QVERIFY(expected.endsWith(u"\nPS C:\\>"_s));
}

// Twenty instances flooding at once: the whole stays within the budget, counted in
// running totals that match a count from scratch, and each keeps its own start and
// latest lines.
void TestOutputBudget::twentyFloodsStayWithinBudget()
{
    constexpr int kInstances = 20;
    Fixture f(kInstances);
    for (int i = 0; i < kInstances; ++i)
        f.submit(i, u"yes"_s);
    for (int round = 0; round < 150; ++round) {
        for (int i = 0; i < kInstances; ++i)
            f.shell(i).print(
                numberedLines(u"i%1"_s.arg(i, 2, 10, QChar(u'0')), round * 20, 20).toUtf8());
        QCOMPARE(f.state.outputBudget().counted(), f.held());
        QVERIFY(f.held() <= kSmallBudget);
    }
    for (int i = 0; i < kInstances; ++i) {
        const QString shown = f.instance(i).outputBuffer.snapshot().toString();
        const QString name = u"i%1"_s.arg(i, 2, 10, QChar(u'0'));
        QVERIFY(shown.startsWith(name + u" line 000000\n"_s));
        QVERIFY(shown.endsWith(name + u" line 002999\n"_s));
        QVERIFY(splitAtElision(shown));
    }
}

void TestOutputBudget::budgetFromMemoryLimits_data()
{
    using Limit = std::optional<qint64>;
    constexpr qint64 MiB = 1 << 20;
    QTest::addColumn<Limit>("cgroup");
    QTest::addColumn<Limit>("addressSpace");
    QTest::addColumn<Limit>("physical");
    QTest::addColumn<qint64>("budget");
    const Limit none;
    QTest::newRow("no limit known") << none << none << none << kOutputBudget;
    QTest::newRow("a large machine") << none << none << Limit(64'000 * MiB) << kOutputBudget;
    // (800 MB - 256 MiB) / 2.5
    QTest::newRow("800 MB cgroup")
        << Limit(800'000'000) << none << Limit(64'000 * MiB) << qint64(212'625'817);
    // ulimit -v 2000000: (2,048,000,000 - 1 GiB - 256 MiB) / 2.5
    QTest::newRow("address space") << none << Limit(2'048'000'000) << none << qint64(282'329'088);
    QTest::newRow("the smallest limit counts")
        << Limit(4'000 * MiB) << Limit(8'000 * MiB) << Limit(1'000 * MiB)
        << qint64(102'341'017); // (1000 MiB / 2 - 256 MiB) / 2.5
    QTest::newRow("never below the floor")
        << Limit(100 * MiB) << Limit(512 * MiB) << none << kSmallestOutputBudget;
}

// The budget leaves room for the rest of the app and for the peak a held byte costs: what
// the app may take at most stays within the smallest limit.
void TestOutputBudget::budgetFromMemoryLimits()
{
    using Limit = std::optional<qint64>;
    QFETCH(Limit, cgroup);
    QFETCH(Limit, addressSpace);
    QFETCH(Limit, physical);
    QFETCH(qint64, budget);
    QCOMPARE(outputBudgetFor({cgroup, addressSpace, physical}), budget);
    if (cgroup && budget > kSmallestOutputBudget)
        QVERIFY(budget * 5 / 2 + (qint64(256) << 20) <= *cgroup);
}

// A flood past what the process may allocate, with a budget too large to stop it first:
// the allocation that fails drops output, one line says so, and the process goes on to
// complete the block from what it kept.
void TestOutputBudget::allocationFailureElidesAndGoesOn()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's shadow memory takes more address space than the limit leaves");
#elif !defined(SORREL_FLOOD_UNDER_LIMIT)
    QSKIP("address-space limits are POSIX's");
#else
    QProcess flood;
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // 640 MiB of address space, 700 MB printed: 1.4 GB of held text, were it all kept.
    flood.start(QStringLiteral(SORREL_FLOOD_UNDER_LIMIT), {u"640"_s, u"700"_s});
    QVERIFY(flood.waitForFinished(240'000));
    const QString report = QString::fromUtf8(flood.readAllStandardOutput());
    QCOMPARE(flood.exitStatus(), QProcess::NormalExit);
    QCOMPARE(flood.exitCode(), 0);
    QVERIFY2(report.contains(u"running: "_s) && !report.contains(u" 0 elision lines"_s),
             qPrintable(report));
    QVERIFY2(report.contains(u"completed: yes, elided"_s), qPrintable(report));
#endif
}

QTEST_GUILESS_MAIN(TestOutputBudget)
#include "tst_output_budget.moc"
