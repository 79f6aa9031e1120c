// The history view after a clear: `clear` or ESC [2J in an integrated shell's block, or
// Ctrl+L, starts the view at its end where the screen was cleared, the older blocks above.
#include "core/output/block_output.h"
#include "marked_screen.h"

using namespace sorrel;
using namespace sorrel::testing;

class TestClearedView : public QObject
{
    Q_OBJECT
private slots:
    void clearedViewStartsAtTheClear_data();
    void clearedViewStartsAtTheClear();
    void integratedClearKeepsItsPlace();

private:
    static void appendCompleted(Screen &screen, const QString &output);
    static QString lines(int from, int count);
};

void TestClearedView::appendCompleted(Screen &screen, const QString &output)
{
    SorrelTerminalState &state = screen.state();
    state.setState([&] {
        state.activeInstance()->blocks.append(
            CommandBlock(QStringLiteral("cat"), QDateTime::currentDateTime()).copyWith(output));
    });
    screen.settle();
}

QString TestClearedView::lines(int from, int count)
{
    QString text;
    for (int i = from; i < from + count; ++i)
        text += QStringLiteral("line %1\r\n").arg(i);
    return text;
}

void TestClearedView::clearedViewStartsAtTheClear_data()
{
    // Steps: "N" a plain block of N lines; "clear" a block that prints old lines, clears
    // its screen and prints "new 0", "new 1"; "bare clear" one that only clears, as
    // `clear` does; "^L" Ctrl+L in the command line. The view
    // at its end starts at `block`'s line "new 0", or at its top when `line` is empty.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("line");
    QTest::newRow("clear in the last block") << QStringList{"60", "clear"} << 1 << "new 0";
    QTest::newRow("a short block after it") << QStringList{"60", "clear", "2"} << 1 << "new 0";
    QTest::newRow("Ctrl+L after a clear") << QStringList{"clear", "^L", "2"} << 1 << "";
    QTest::newRow("clear after Ctrl+L") << QStringList{"60", "^L", "3", "clear"} << 2 << "new 0";
    QTest::newRow("clear printing nothing after") << QStringList{"60", "bare clear"} << 2 << "";
    QTest::newRow("a block after a bare clear") << QStringList{"bare clear", "2"} << 1 << "";
}

void TestClearedView::clearedViewStartsAtTheClear()
{
    QFETCH(QStringList, steps);
    QFETCH(int, block);
    QFETCH(QString, line);
    Screen screen;
    SorrelTerminalState &state = screen.state();
    ui::HistoryView &history = *screen.history();
    for (const QString &step : steps) {
        if (step == u"^L") {
            state._clearView();
            screen.settle();
        } else if (step.endsWith(u"clear")) {
            BlockOutput out;
            out.feed(step == u"clear"
                         ? lines(0, 30) + QStringLiteral("\x1b[H\x1b[2Jnew 0\r\nnew 1\r\n")
                         : QStringLiteral("\x1b[H\x1b[2J\x1b[3J"));
            BlockOutput::Result done = out.finish();
            state.setState([&] {
                state.activeInstance()->blocks.append(
                    CommandBlock(QStringLiteral("clear"), QDateTime::currentDateTime())
                        .copyWith(done.text, 0, 0, done.look));
            });
            screen.settle();
        } else {
            appendCompleted(screen, lines(0, step.toInt()));
        }
    }
    QTRY_VERIFY(!history.isIndexing());
    screen.settle();
    const ui::HistoryLayout &layout = history.layout();
    QCOMPARE(history.blockCount(), steps.size() - steps.count(QStringLiteral("^L")));
    QCOMPARE(history.scrollPosition(), history.maxScrollExtent());
    if (line.isEmpty()) {
        QCOMPARE(history.scrollPosition(), std::round(layout.top(block)));
    } else {
        const ui::HistoryMetrics &metrics = layout.metrics();
        const int left = int(metrics.sideMargin + metrics.boxPadding) + 1;
        const ui::HistoryHit hit =
            layout.hitTest(QPointF(left, history.scrollPosition() + metrics.lineHeight / 2));
        QCOMPARE(hit.block, block);
        QVERIFY2(history.outputText(block).mid(hit.offset).startsWith(line),
                 qPrintable(history.outputText(block).mid(hit.offset, 20)));
    }
    // Below the last block the view stays empty until output comes; what was before the
    // clear is above, reachable by scrolling.
    QVERIFY(layout.contentHeight() <= history.scrollPosition() + history.viewport()->height());
    QVERIFY(history.scrollPosition() > 0);
    history.jumpTo(0);
    QCOMPARE(history.scrollPosition(), 0.0);
    QCOMPARE(layout.blockAt(history.scrollPosition() + layout.metrics().lineHeight), 0);
}

// An integrated shell's command clears while it runs: the view starts at the clear then,
// and keeps that place when the block completes, colours and all.
void TestClearedView::integratedClearKeepsItsPlace()
{
    Screen screen;
    SorrelTerminalState &state = screen.state();
    FakePtyProcess *opened = openIntegratedBash(screen);
    QVERIFY(opened);
    FakePtyProcess &shell = *opened;
    state._sendCommandToActive(QStringLiteral("seq 40; clear; ls"));
    shell.print(
        expand(u"{C}"_s + lines(0, 40) + u"{ESC}[H{ESC}[2J{ESC}[3J{ESC}[34mnew 0{ESC}[m\r\n"_s)
            .toUtf8());
    ui::HistoryView &history = *screen.history();
    const ui::HistoryLayout &layout = history.layout();
    const auto topRow = [&] {
        const ui::HistoryMetrics &metrics = layout.metrics();
        const ui::HistoryHit hit =
            layout.hitTest(QPointF(metrics.sideMargin + metrics.boxPadding + 1,
                                   history.scrollPosition() + metrics.lineHeight / 2));
        return hit.block < 0 ? QString() : history.outputText(hit.block).mid(hit.offset, 5);
    };
    for (const bool done : {false, true}) {
        if (done)
            shell.print(expand(u"{D0}"_s + kPrompt).toUtf8());
        screen.settle();
        QCOMPARE(state.activeInstance()->blocks.last().isComplete(), done);
        QCOMPARE(topRow(), QStringLiteral("new 0"));
        QCOMPARE(history.scrollPosition(), history.maxScrollExtent());
    }
    const ui::HistoryEntry &entry = layout.entry(layout.count() - 1);
    QVERIFY(entry.showsCompleted());
    QVERIFY(entry.look && !entry.look->runsOf(entry.output.indexOf(u"new 0")).empty());
}

QTEST_MAIN(TestClearedView)
#include "tst_cleared_view.moc"
