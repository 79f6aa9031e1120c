// The command history across rebuilds and instance switches: live text shown at once,
// each instance's place kept, histories taller than an int can count, and lines wrapped
// anew at another width or size without the view moving.
#include "screen_fixture.h"

#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <limits>

using namespace sorrel;
using namespace sorrel::testing;

class TestHistoryView : public QObject
{
    Q_OBJECT
private slots:
    void liveTextShownWhenBuiltAgain_data();
    void liveTextShownWhenBuiltAgain();
    void completedOutputReplacesLiveText_data();
    void completedOutputReplacesLiveText();
    void placeKeptPerInstance_data();
    void placeKeptPerInstance();
    void placeKeptWhileOutputsAreIndexed();
    void placesOfClosedInstancesAreDropped();
    void scrollBarMapping_data();
    void scrollBarMapping();
    void veryTallHistoryReachesItsEnd();
    void elidedOutputShownInPlace();
    void wrapsAnewWithoutMovingTheView_data();
    void wrapsAnewWithoutMovingTheView();

private:
    static void appendCompleted(Screen &screen, const QString &output);
    static QString lines(int from, int count);
};

namespace {

struct Row
{
    qsizetype start; // of its first cell in the text
    qsizetype size;
};

// Every row of a text wrapped at `columns`, its last line included.
QList<Row> wrappedRows(const QString &text, int columns)
{
    QList<Row> rows;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype lf = text.indexOf(u'\n', start);
        const bool last = lf < 0;
        if (last)
            lf = text.size();
        const qsizetype cells = lf - start - (lf > start && text[lf - 1] == u'\r' ? 1 : 0);
        for (qsizetype at = 0; at == 0 || at < cells; at += columns)
            rows.append({start + at, std::min<qsizetype>(columns, cells - at)});
        if (last)
            break;
        start = lf + 1;
    }
    return rows;
}

// What the first block's output row at viewport height `y` holds, as the user selects it:
// pressed at its first cell and dragged past its end.
QString selectRowAt(ui::HistoryView &history, int y)
{
    const ui::HistoryMetrics &metrics = history.layout().metrics();
    const int left = int(metrics.sideMargin + metrics.boxPadding) + 1;
    QTest::mousePress(history.viewport(), Qt::LeftButton, {}, QPoint(left, y));
    QTest::mouseMove(history.viewport(), QPoint(history.viewport()->width() - 2, y));
    QTest::mouseRelease(history.viewport(), Qt::LeftButton, {},
                        QPoint(history.viewport()->width() - 2, y));
    return history.selectedText();
}

// The first output row of block 0 at viewport height `y`, by the view's own layout.
qsizetype rowIndexAt(const ui::HistoryView &history, int y)
{
    const ui::HistoryLayout &layout = history.layout();
    return qsizetype(std::floor((history.scrollPosition() + y - layout.textTop(0)) /
                                layout.metrics().lineHeight));
}

// The viewport height of the middle of a block's last output row.
int lastRowY(const ui::HistoryView &history, int block)
{
    const ui::HistoryLayout &layout = history.layout();
    const double row = double(history.rowCount(block)) - 0.5;
    return int(layout.textTop(block) + row * layout.metrics().lineHeight -
               history.scrollPosition());
}

} // namespace

void TestHistoryView::appendCompleted(Screen &screen, const QString &output)
{
    SorrelTerminalState &state = screen.state();
    state.setState([&] {
        state.activeInstance()->blocks.append(
            CommandBlock(QStringLiteral("cat"), QDateTime::currentDateTime()).copyWith(output));
    });
    screen.settle();
}

QString TestHistoryView::lines(int from, int count)
{
    QString text;
    for (int i = from; i < from + count; ++i)
        text += QStringLiteral("line %1\r\n").arg(i);
    return text;
}

void TestHistoryView::liveTextShownWhenBuiltAgain_data()
{
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ended line") << QByteArray("hi\r\n") << "hi\n";
    QTest::newRow("line still being written") << QByteArray("50%") << "50%";
}

void TestHistoryView::liveTextShownWhenBuiltAgain()
{
    // The command printed once and waits; nothing is published while another instance
    // is shown, yet its block shows that text as soon as it is shown again.
    QFETCH(QByteArray, printed);
    QFETCH(QString, shown);
    Screen screen;
    screen.submit(QStringLiteral("echo hi; sleep 1000"));
    screen.process(0)->print(printed);
    screen.settle();
    ui::HistoryView &history = *screen.history();
    QCOMPARE(history.outputText(0), shown);

    screen.state()._createNewTerminal();
    screen.settle();
    QCOMPARE(history.blockCount(), 0);
    screen.state()._switchToTerminal(0);
    screen.root->build(); // the rebuild alone, no frame or flush after it
    QCOMPARE(history.outputText(0), shown);
    QVERIFY(!history.hasLiveOutputPending());

    // It goes on listening.
    screen.process(0)->print("more\r\n");
    screen.settle();
    QCOMPARE(history.outputText(0), shown + QStringLiteral("more\n"));
}

void TestHistoryView::completedOutputReplacesLiveText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("middle");
    // The completed text is mostly the live text's own, grown at its end, which the view
    // goes on reading; with a line that cleaning removes, it is a text of its own.
    QTest::newRow("completed on the spot") << 20 << QString();
    QTest::newRow("completed on a worker") << 30000 << QString();
    QTest::newRow("a line cleaning removes") << 20 << QStringLiteral("    Directory: C:\\x\r\n");
}

void TestHistoryView::completedOutputReplacesLiveText()
{
    QFETCH(int, count);
    QFETCH(QString, middle);
    Screen screen;
    screen.submit(QStringLiteral("cat x"));
    const SorrelTerminalInstance &instance = *screen.state().activeInstance();
    ui::HistoryView &history = *screen.history();
    screen.process(0)->print((lines(0, count) + middle + lines(count, count)).toUtf8());
    screen.settle();
    screen.process(0)->print("PS /x> ");
    QVERIFY(QTest::qWaitFor([&] { return instance.blocks.at(0).isComplete(); }, 10000));
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen.settle();
            return !history.isIndexing();
        },
        10000));
    const QString output = instance.blocks.at(0).output();
    QVERIFY(output.endsWith(QStringLiteral("\nPS /x>")));
    QCOMPARE(history.outputText(0), output);
    QCOMPARE(history.rowCount(0), wrappedRows(output, history.columns()).size());
}

void TestHistoryView::placeKeptPerInstance_data()
{
    QTest::addColumn<double>("leftAt"); // fraction of the way down; 1 is the end
    QTest::addColumn<bool>("printedWhileAway");
    QTest::newRow("top") << 0.0 << false;
    QTest::newRow("middle") << 0.5 << false;
    QTest::newRow("middle, output below it while away") << 0.5 << true;
    QTest::newRow("end") << 1.0 << false;
    QTest::newRow("end, output while away: the new end") << 1.0 << true;
}

void TestHistoryView::placeKeptPerInstance()
{
    QFETCH(double, leftAt);
    QFETCH(bool, printedWhileAway);
    Screen screen;
    ui::HistoryView &history = *screen.history();
    appendCompleted(screen, lines(0, 400));
    screen.submit(QStringLiteral("tail -f log"));
    screen.process(0)->print(lines(0, 100).toUtf8());
    screen.settle();
    QScrollBar *bar = history.verticalScrollBar();
    bar->setValue(int(bar->maximum() * leftAt));
    const double place = history.scrollPosition();
    const double end = history.maxScrollExtent();

    screen.state()._createNewTerminal();
    screen.settle();
    screen.submit(QStringLiteral("pwd"));
    if (printedWhileAway) {
        screen.process(0)->print(lines(100, 50).toUtf8());
        // The jump to the end that output asks for lands on the list shown at the next
        // frame (in the app the caret's blinking brings one within half a second).
        screen.root->update();
        screen.settle();
    }
    QCOMPARE(history.scrollPosition(), history.maxScrollExtent()); // a new one opens at its end

    screen.state()._switchToTerminal(0);
    screen.settle();
    QCOMPARE(history.outputText(1), lines(0, printedWhileAway ? 150 : 100).remove(u'\r'));
    if (leftAt < 1) {
        QCOMPARE(history.scrollPosition(), place);
    } else {
        QCOMPARE(history.scrollPosition(), history.maxScrollExtent());
        QCOMPARE(history.maxScrollExtent() > end, printedWhileAway);
    }
    QCOMPARE(bar->value(), int(history.scrollPosition()));
}

void TestHistoryView::placeKeptWhileOutputsAreIndexed()
{
    // Large outputs are laid out a slice per turn once shown again; the place, deep in
    // one of them, is where it was when they are done.
    Screen screen;
    ui::HistoryView &history = *screen.history();
    QString big;
    for (int i = 0; i < 1'000'000; ++i)
        big += QStringLiteral("row %1\n").arg(i);
    appendCompleted(screen, big);
    appendCompleted(screen, big);
    QTRY_VERIFY_WITH_TIMEOUT(!history.isIndexing(), 10000);
    QScrollBar *bar = history.verticalScrollBar();
    bar->setValue(int(bar->maximum() * 0.7));
    const double place = history.scrollPosition();

    screen.state()._createNewTerminal();
    screen.settle();
    screen.state()._switchToTerminal(0);
    screen.root->build();
    QVERIFY(history.isIndexing());
    QTRY_VERIFY_WITH_TIMEOUT(!history.isIndexing(), 10000);
    QCOMPARE(history.scrollPosition(), place);
}

void TestHistoryView::placesOfClosedInstancesAreDropped()
{
    Screen screen;
    ui::HistoryView &history = *screen.history();
    screen.state()._createNewTerminal();
    screen.settle();
    screen.state()._createNewTerminal();
    screen.settle();
    QCOMPARE(history.rememberedPlaces(), 2);
    screen.state()._closeTerminal(0); // not shown
    screen.settle();
    QCOMPARE(history.rememberedPlaces(), 1);
    screen.state()._closeTerminal(1); // shown: the other one is shown instead
    screen.settle();
    QCOMPARE(history.rememberedPlaces(), 0);
}

void TestHistoryView::scrollBarMapping_data()
{
    QTest::addColumn<double>("maxPosition");
    QTest::addColumn<int>("barMaximum");
    QTest::addColumn<double>("position");
    QTest::addColumn<int>("barValue");
    const int limit = ui::ScrollBarMapping::kBarLimit;
    QTest::newRow("nothing to scroll") << 0.0 << 0 << 0.0 << 0;
    QTest::newRow("short: pixels") << 1000.0 << 1000 << 250.0 << 250;
    QTest::newRow("short: end") << 1000.0 << 1000 << 1000.0 << 1000;
    QTest::newRow("at the limit: still pixels") << double(limit) << limit << 12345.0 << 12345;
    QTest::newRow("tall: in proportion") << 4.0 * limit << limit << 2.0 * limit << limit / 2;
    QTest::newRow("tall: end") << 4.0 * limit << limit << 4.0 * limit << limit;
    QTest::newRow("tall: a pixel short of the end is not the end")
        << 4.0 * limit << limit << 4.0 * limit - 1 << limit - 1;
    QTest::newRow("tall: a pixel past the start is not the start")
        << 4.0 * limit << limit << 1.0 << 1;
    QTest::newRow("past 2^53 px") << 1e17 << limit << 1e17 << limit;
}

void TestHistoryView::scrollBarMapping()
{
    QFETCH(double, maxPosition);
    QFETCH(int, barMaximum);
    QFETCH(double, position);
    QFETCH(int, barValue);
    ui::ScrollBarMapping mapping;
    mapping.setMaxPosition(maxPosition);
    QCOMPARE(mapping.barMaximum(), barMaximum);
    QCOMPARE(mapping.toBar(position), barValue);
    // Back from the bar: the same place, or the nearest a bar unit can stand for.
    const double unit = std::max(1.0, maxPosition / std::max(1, barMaximum));
    QVERIFY(std::abs(mapping.fromBar(barValue) - position) <= unit);
    QCOMPARE(mapping.toBar(mapping.fromBar(barValue)), barValue);
    QCOMPARE(mapping.fromBar(0), 0.0);
    QCOMPARE(mapping.fromBar(barMaximum), maxPosition);
}

void TestHistoryView::veryTallHistoryReachesItsEnd()
{
    // 200 million lines: 200 blocks that share one output of a million empty lines (the
    // text is held once; each block's lines are indexed), the last one ending in a line
    // of text.
    Screen screen;
    ui::HistoryView &history = *screen.history();
    const QString million(1'000'000, u'\n');
    SorrelTerminalState &state = screen.state();
    state.setState([&] {
        auto &blocks = state.activeInstance()->blocks;
        for (int i = 0; i < 199; ++i)
            blocks.append(
                CommandBlock(QStringLiteral("cat %1").arg(i), QDateTime::currentDateTime())
                    .copyWith(million));
        blocks.append(CommandBlock(QStringLiteral("cat last"), QDateTime::currentDateTime())
                          .copyWith(million + QStringLiteral("the end")));
    });
    screen.settle();
    QTRY_VERIFY_WITH_TIMEOUT(!history.isIndexing(), 60000);
    QCOMPARE(history.blockCount(), 200);
    const int last = 199;
    QCOMPARE(history.rowCount(last), 1'000'001);

    for (double scale : {1.0, 2.5}) {
        state.setState([&] { state._fontScale = scale; });
        screen.settle();
        const double end = history.maxScrollExtent();
        QVERIFY2(end > double(std::numeric_limits<int>::max()), qPrintable(QString::number(end)));

        // The scroll handle brings the list to its end, and the bar stands there too.
        state._historyScrollController->jumpToEnd();
        QCOMPARE(history.scrollPosition(), end);
        QScrollBar *bar = history.verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(history.blockRect(last).bottom() + ui::HistoryView::kDividerGap,
                 end + history.viewport()->height());

        // The last line is on screen, painted and under the pointer.
        const int lineY = lastRowY(history, last);
        QVERIFY(lineY > 0 && lineY < history.viewport()->height());
        const QImage shot = history.viewport()->grab().toImage();
        bool painted = false;
        for (int x = 0; x < shot.width() && !painted; ++x)
            painted = qGray(shot.pixel(x, lineY)) > 100;
        QVERIFY(painted);
        const ui::HistoryMetrics &metrics = history.layout().metrics();
        const QPoint onWord(int(metrics.sideMargin + metrics.boxPadding + 4), lineY);
        QTest::mouseDClick(history.viewport(), Qt::LeftButton, {}, onWord);
        QCOMPARE(history.selectedText(), QStringLiteral("the"));

        // The bar's middle stands for the middle of the content, and the wheel moves
        // by pixels there.
        bar->setValue(bar->maximum() / 2);
        QVERIFY(std::abs(history.scrollPosition() - end / 2) < end / 1e6);
        const double middle = history.scrollPosition();
        QWheelEvent wheel(QPointF(10, 10), history.mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(history.viewport(), &wheel);
        QVERIFY(history.scrollPosition() > middle);
        QVERIFY(history.scrollPosition() - middle < history.viewport()->height());
    }
}

// Past the budget for held output, the running block goes on showing its live text, now
// a new document that begins with its kept start and the line, and the earlier block,
// which the flood's own trimming spares, shows its output whole.
void TestHistoryView::elidedOutputShownInPlace()
{
    Screen screen;
    SorrelTerminalState &state = screen.state();
    state.outputBudget().setLimits(OutputLimits::scaledTo(64 * 1024));
    appendCompleted(screen, lines(0, 2000));
    screen.submit(QStringLiteral("yes"));
    const SorrelTerminalInstance &instance = *state.activeInstance();
    ui::HistoryView &history = *screen.history();
    int elisions = 0;
    const QString earlier = instance.blocks.first().output();
    const void *document = instance.outputBuffer.documentId();
    for (int i = 0; i < 400 && elisions < 3; ++i) {
        screen.process(0)->print(lines(i * 100, 100).toUtf8());
        if (instance.outputBuffer.documentId() == document)
            continue;
        document = instance.outputBuffer.documentId();
        ++elisions;
        screen.settle();
        QCOMPARE(instance.blocks.first().output(), earlier);
        QCOMPARE(history.outputText(0), earlier);
        const QString live = instance.outputBuffer.snapshot().toString();
        QVERIFY(live.startsWith(QStringLiteral("line 0\n")));
        QVERIFY(live.contains(QStringLiteral(" not kept \u2026\n")));
        QCOMPARE(history.outputText(1), live);
        QCOMPARE(history.rowCount(1), live.count(u'\n')); // the empty last line takes no row
    }
    QCOMPARE(elisions, 3);
}

void TestHistoryView::wrapsAnewWithoutMovingTheView_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("zoom in") << "zoom";
    QTest::newRow("narrower window") << "narrower";
    QTest::newRow("wider window") << "wider";
    QTest::newRow("sidebar folded") << "fold";
}

void TestHistoryView::wrapsAnewWithoutMovingTheView()
{
    // Lines of many lengths, most of them wrapping at some width: a new width leaves
    // their rows estimated, counted a slice per turn. The row at the top of the screen
    // holds the same text throughout, and once all is counted every row is where a
    // full wrap of the text puts it, under the pointer too.
    QFETCH(QString, change);
    Screen screen;
    ui::HistoryView &history = *screen.history();
    QString text;
    for (int i = 0; i < 40'000; ++i)
        text += QStringLiteral("line%1 ").arg(i) +
                QStringLiteral("word ").repeated((i * 7919) % 60) + u'\n';
    text += QStringLiteral("the last line");
    appendCompleted(screen, text);
    QTRY_VERIFY_WITH_TIMEOUT(!history.isIndexing(), 10000);

    // The row at the top of the screen, four tenths of the way down.
    const int probe = 0;
    history.jumpTo(history.maxScrollExtent() * 0.4);
    QList<Row> rows = wrappedRows(text, history.columns());
    const Row top = rows.at(rowIndexAt(history, probe));
    QCOMPARE(selectRowAt(history, probe), text.mid(top.start, top.size));
    const double before = history.scrollPosition();

    SorrelTerminalState &state = screen.state();
    const int widthBefore = history.viewport()->width();
    if (change == u"zoom") {
        state.setState([&] { state._fontScale = 1.6; });
        screen.root->build(); // the change alone: nothing counted but what is shown
        QVERIFY(history.isIndexing());
        rows = wrappedRows(text, history.columns());
        const auto holding = std::find_if(rows.cbegin(), rows.cend(), [&](const Row &row) {
            return row.start <= top.start &&
                   top.start < row.start + std::max<qsizetype>(1, row.size);
        });
        QCOMPARE(selectRowAt(history, probe), text.mid(holding->start, holding->size));
    } else if (change == u"fold") {
        state.toggleSidebar();
        QTRY_VERIFY(!screen.sidebar()->isAnimating() && history.viewport()->width() > widthBefore);
    } else {
        screen.root->resize(change == u"wider" ? 1500 : 900, 800);
        QTRY_VERIFY(history.viewport()->width() != widthBefore);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!history.isIndexing(), 10000);

    rows = wrappedRows(text, history.columns());
    QCOMPARE(history.rowCount(0), rows.size());
    const auto holding = std::find_if(rows.cbegin(), rows.cend(), [&](const Row &row) {
        return row.start <= top.start && top.start < row.start + std::max<qsizetype>(1, row.size);
    });
    QVERIFY(holding != rows.cend());
    QCOMPARE(rowIndexAt(history, probe), holding - rows.cbegin());
    QCOMPARE(selectRowAt(history, probe), text.mid(holding->start, holding->size));
    QVERIFY(history.scrollPosition() != before); // the rows above it did change
    // Rows further down, and the last one, are where the full wrap puts them.
    const int lower = history.viewport()->height() - 3;
    const Row below = rows.at(rowIndexAt(history, lower));
    QCOMPARE(selectRowAt(history, lower), text.mid(below.start, below.size));
    history.copySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(below.start, below.size));
    state._historyScrollController->jumpToEnd();
    const int last = lastRowY(history, 0);
    QCOMPARE(selectRowAt(history, last), QStringLiteral("the last line"));
}

QTEST_MAIN(TestHistoryView)
#include "tst_history_view.moc"
