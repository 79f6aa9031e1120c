// The history's layout model without a widget: how outputs wrap to rows (tails, CR LF,
// text not read yet), where blocks lie, and which text offset a point lands on.
#include "core/output/live_output.h"
#include "ui/history/history_layout.h"

#include <QStringList>
#include <QTest>

using namespace sorrel::ui;

namespace {

// Round numbers, so that the places below can be told by hand: a row is 10 px, a cell
// 5 px, a header 20 px.
HistoryMetrics metricsFor(int columns)
{
    HistoryMetrics metrics;
    metrics.lineHeight = 10;
    metrics.advance = 5;
    metrics.headerHeight = 20;
    metrics.width = 2 * metrics.sideMargin + 2 * metrics.boxPadding + columns * metrics.advance;
    metrics.columns = metrics.columnsIn(metrics.width);
    return metrics;
}

void addCompleted(HistoryLayout &layout, const QString &output, bool indexed = true)
{
    layout.append(HistoryEntry::completed(layout.columns(), HistoryEntry::kCharsPerRow, output));
    HistoryEntry &entry = layout.entry(layout.count() - 1);
    if (indexed)
        entry.index.extend(entry.text());
}

} // namespace

class TestHistoryLayout : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void selectsAndCopiesAsShown();
    void runningTailKeepsItsCells();
    void blocksFollowEachOther();
    void hitTest_data();
    void hitTest();
};

void TestHistoryLayout::rows_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("indexed");
    QTest::addColumn<QStringList>("shown"); // row by row; only the count when not indexed
    QTest::addColumn<qint64>("rows");

    const auto row = [](QTestData &data, const QStringList &shown) {
        data << shown << qint64(shown.size());
    };
    row(QTest::newRow("one short line") << "abc" << 10 << true, {"abc"});
    row(QTest::newRow("an empty last line takes no row") << "abc\n" << 10 << true, {"abc"});
    row(QTest::newRow("empty lines take a row each") << "\n\n\n" << 10 << true, {"", "", ""});
    row(QTest::newRow("a line of exactly the columns") << "0123456789" << 10 << true,
        {"0123456789"});
    row(QTest::newRow("one cell more wraps") << "0123456789a\nb" << 10 << true,
        {"0123456789", "a", "b"});
    row(QTest::newRow("CR before LF takes no cell") << "0123456789\r\nx" << 10 << true,
        {"0123456789", "x"});
    row(QTest::newRow("a long tail wraps") << "a\n" + QString(25, u'x') << 10 << true,
        {"a", "xxxxxxxxxx", "xxxxxxxxxx", "xxxxx"});
    row(QTest::newRow("one column") << "abc\nde" << 1 << true, {"a", "b", "c", "d", "e"});
    row(QTest::newRow("tabs stop every eight columns") << "a\tb\tc\n12345678\tx" << 20 << true,
        {"a       b       c", "12345678        x"});
    row(QTest::newRow("wide characters never split across rows")
            << QStringLiteral("ab一丁丂七x") << 5 << true,
        {QStringLiteral("ab一"), QStringLiteral("丁丂"), QStringLiteral("七x")});
    row(QTest::newRow("combining marks take no column") << QStringLiteral("éééé") << 2 << true,
        {QStringLiteral("éé"), QStringLiteral("éé")});
    row(QTest::newRow("CR progress shows its last state") << "\r1%\r50%\r100%\ndone" << 10 << true,
        {"100%", "done"});
    row(QTest::newRow("backspaces step back") << "ab\bc\n|\b/\b-" << 10 << true, {"ac", "-"});
    row(QTest::newRow("a running progress tail") << "x\n\t10%\r\t100%\r" << 10 << true,
        {"x", "        10", "0%"});
    // 100 lines of 10 characters, 40 characters a row until some text is read.
    QTest::newRow("text not read yet is estimated") << QStringLiteral("123456789\n").repeated(100)
                                                    << 10 << false << QStringList() << qint64(25);
}

namespace {

QString rowText(const HistoryLayout &layout, const HistoryRow &at)
{
    const HistoryLayout::Span span = layout.rowSpan(at.line, at.rowInLine);
    if (at.line.display)
        return at.line.display->shownText(at.line.cells, span.from, span.to);
    return at.line.cells.sliced(span.from, span.to - span.from).toString();
}

} // namespace

void TestHistoryLayout::rows()
{
    QFETCH(QString, output);
    QFETCH(int, columns);
    QFETCH(bool, indexed);
    QFETCH(QStringList, shown);
    QFETCH(qint64, rows);

    HistoryLayout layout;
    layout.setMetrics(metricsFor(columns));
    QCOMPARE(layout.columns(), columns);
    addCompleted(layout, output, indexed);
    const HistoryEntry &entry = layout.entry(0);
    QCOMPARE(layout.rowsOf(entry), rows);
    if (!indexed)
        return;

    // Each row shows its columns, no more than a row holds; each row's start leads back
    // to it, and the whole copies as it shows.
    for (qint64 row = 0; row < rows; ++row) {
        const HistoryRow at = layout.rowAt(entry, row);
        QVERIFY(!at.blank);
        const HistoryLayout::Span span = layout.rowSpan(at.line, at.rowInLine);
        QVERIFY(span.to - span.from <= columns);
        QCOMPARE(rowText(layout, at), shown[row]);
        QCOMPARE(layout.continuesAfter(at.line, at.rowInLine),
                 row + 1 < rows && layout.rowAt(entry, row + 1).line.start == at.line.start);
        const qsizetype start = layout.offsetAtColumn(at.line, at.rowInLine, 0);
        QCOMPARE(layout.rowInLineOf(at.line, start - at.line.start), at.rowInLine);
    }
}

// A selection of characters on rows of wide characters, tabs and overwrites copies what
// those rows show, and a click lands on the character in the cell clicked.
void TestHistoryLayout::selectsAndCopiesAsShown()
{
    HistoryLayout layout;
    layout.setMetrics(metricsFor(10));
    const QString cjk = QStringLiteral("日本語の文字です");
    addCompleted(layout, cjk + QStringLiteral("\r\na\tb\n50%\r100%"));
    layout.relayoutFrom(0);
    const HistoryEntry &entry = layout.entry(0);
    QCOMPARE(layout.rowsOf(entry), 4); // 10 + 6 columns, then "a       b", "100%"
    QCOMPARE(layout.shownText(entry, 1, 3), QStringLiteral("本語"));
    QCOMPARE(layout.shownText(entry, 0, entry.length()), cjk + QStringLiteral("\na       b\n100%"));

    const double textLeft = 16 + 10, textTop = 12 + 36;
    const auto hit = [&](double cell, double row) {
        return layout.hitTest(QPointF(textLeft + cell * 5, textTop + row * 10)).offset;
    };
    QCOMPARE(hit(4.2, 0.5), 2);  // the third character's cell
    QCOMPARE(hit(3.4, 0.5), 1);  // the right half of the second
    QCOMPARE(hit(0.1, 1.5), 5);  // the second row begins with the sixth
    QCOMPARE(hit(8.0, 2.5), 12); // the 'b' after the tab
    QCOMPARE(hit(0.2, 3.5), 18); // the '1' of "100%"
}

// A progress line that never ends arrives in pieces, its escapes cut anywhere (an
// unfinished one shows as text until it ends); the running tail's cells, kept from piece
// to piece, show what the same text laid out whole shows.
void TestHistoryLayout::runningTailKeepsItsCells()
{
    QString line;
    for (int p = 0; p <= 100; p += 7)
        line += QStringLiteral("\r\x1b[2K%1% [\x1b[32m%2\x1b[0m]\t\u4e2d\b\bok")
                    .arg(p, 3)
                    .arg(QString(p / 10, u'='));
    for (int step : {1, 2, 3, 5, 11}) {
        const auto entry = HistoryEntry::running(20, HistoryEntry::kCharsPerRow);
        sorrel::LiveOutput output;
        sorrel::LiveText shown;
        for (qsizetype at = 0; at < line.size(); at += step) {
            output.append(
                QStringView(line).sliced(at, std::min<qsizetype>(step, line.size() - at)));
            const sorrel::LiveText now = output.snapshot();
            entry->tailChanged(now.updateTail(entry->tail, shown), now.tailSettled());
            shown = now;
            entry->live = now;
            const HistoryLine tail = entry->tailLine();
            if (!tail.display) { // one column per character: nothing to lay out
                QVERIFY(sorrel::DisplayLine::isSimple(tail.cells));
                continue;
            }
            const sorrel::DisplayLine whole(tail.cells);
            const QString kept = tail.display->shownText(tail.cells, 0, tail.display->columns());
            if (kept != whole.shownText(tail.cells, 0, whole.columns())) {
                qWarning() << "pieces of" << step << "up to" << at + step;
                QCOMPARE(kept, whole.shownText(tail.cells, 0, whole.columns()));
            }
        }
    }
}

void TestHistoryLayout::blocksFollowEachOther()
{
    // A block is its header, the gap, a box of its rows with padding, and the divider
    // with its gaps; an empty output has no box.
    HistoryLayout layout;
    layout.setMetrics(metricsFor(10));
    addCompleted(layout, QStringLiteral("one\ntwo"));
    addCompleted(layout, QString());
    addCompleted(layout, QString(25, u'x'));
    layout.relayoutFrom(0);
    QCOMPARE(layout.top(0), 12.0);
    QCOMPARE(layout.top(1), 12.0 + 20 + 6 + 2 * 10 + 2 * 10 + 2 * 8 + 1);
    QCOMPARE(layout.top(2), layout.top(1) + 20 + 6 + 2 * 8 + 1);
    QCOMPARE(layout.top(3), layout.top(2) + 20 + 6 + 2 * 10 + 3 * 10 + 2 * 8 + 1);
    QCOMPARE(layout.contentHeight(), layout.top(3) + 8);
    QCOMPARE(layout.blockAt(0), -1);
    QCOMPARE(layout.blockAt(layout.top(1) - 1), 0);
    QCOMPARE(layout.blockAt(layout.top(1)), 1);
    QCOMPARE(layout.blockAt(1e9), 2);
    QCOMPARE(layout.blockRect(1), QRectF(16, layout.top(1), 10 * 5 + 2 * 10, 43));

    // Wrapped anew, the rows change and the blocks below move with them.
    layout.setMetrics(metricsFor(5));
    layout.relayoutFrom(0);
    QCOMPARE(layout.rowsOf(layout.entry(2)), 5);
    QCOMPARE(layout.top(3), layout.top(2) + 20 + 6 + 2 * 10 + 5 * 10 + 2 * 8 + 1);

    // A header of three rows (a three-line command) moves its box, and the hits in it,
    // down by two header rows; the blocks below follow.
    const double before = layout.top(3);
    layout.entry(1).headerRows = 3;
    layout.entry(2).headerRows = 3;
    layout.relayoutFrom(1);
    QCOMPARE(layout.top(2), layout.top(1) + 3 * 20 + 6 + 2 * 8 + 1);
    QCOMPARE(layout.boxTop(2), layout.top(2) + 3 * 20 + 6);
    QCOMPARE(layout.textTop(2), layout.boxTop(2) + 10);
    QCOMPARE(layout.top(3), before + 2 * 2 * 20);
    const HistoryHit hit = layout.hitTest(QPointF(16 + 10 + 1, layout.textTop(2) + 10 + 5));
    QCOMPARE(hit.block, 2);
    QCOMPARE(hit.offset, 5); // the second row's first cell
}

void TestHistoryLayout::hitTest_data()
{
    // Block 0 wraps at 10 columns to five rows: "hello worl", "d", "0123456789",
    // "abcdefghij" (its CR at offset 32), "last". Block 1 has no box; block 2 is "x".
    QTest::addColumn<int>("block");   // whose text the point is measured from
    QTest::addColumn<double>("row");  // rows down from its text's top (may be negative)
    QTest::addColumn<double>("cell"); // cells right from the text's left edge
    QTest::addColumn<int>("onlyBlock");
    QTest::addColumn<int>("hitBlock");
    QTest::addColumn<qsizetype>("offset");

    QTest::newRow("first cell") << 0 << 0.5 << 0.2 << -1 << 0 << qsizetype(0);
    QTest::newRow("nearest cell edge") << 0 << 0.5 << 5.6 << -1 << 0 << qsizetype(6);
    QTest::newRow("second row of a wrapped line") << 0 << 1.5 << 0.0 << -1 << 0 << qsizetype(10);
    QTest::newRow("past a short row: its end") << 0 << 1.5 << 8.0 << -1 << 0 << qsizetype(11);
    QTest::newRow("after a CR LF line") << 0 << 3.5 << 0.0 << -1 << 0 << qsizetype(22);
    QTest::newRow("a CR takes no cell") << 0 << 3.5 << 10.0 << -1 << 0 << qsizetype(32);
    QTest::newRow("the tail") << 0 << 4.5 << 2.0 << -1 << 0 << qsizetype(36);
    QTest::newRow("in the padding left of the text") << 0 << 0.5 << -1.5 << -1 << 0 << qsizetype(0);
    QTest::newRow("in the padding under the text") << 0 << 5.5 << 1.0 << -1 << 0 << qsizetype(35);
    QTest::newRow("in the header: not text") << 0 << -1.5 << 1.0 << -1 << -1 << qsizetype(0);
    QTest::newRow("left of the box: not text") << 0 << 0.5 << -2.5 << -1 << -1 << qsizetype(0);
    QTest::newRow("right of the box: not text") << 0 << 0.5 << 12.5 << -1 << -1 << qsizetype(0);
    QTest::newRow("a block without a box") << 1 << 0.5 << 1.0 << -1 << -1 << qsizetype(0);
    QTest::newRow("the next block") << 2 << 0.5 << 0.8 << -1 << 2 << qsizetype(1);
    QTest::newRow("dragged above its box: its start")
        << 2 << -30.0 << 1.0 << 0 << 0 << qsizetype(0);
    QTest::newRow("dragged below its box: its end") << 0 << 40.0 << 1.0 << 0 << 0 << qsizetype(38);
}

void TestHistoryLayout::hitTest()
{
    QFETCH(int, block);
    QFETCH(double, row);
    QFETCH(double, cell);
    QFETCH(int, onlyBlock);
    QFETCH(int, hitBlock);
    QFETCH(qsizetype, offset);

    HistoryLayout layout;
    layout.setMetrics(metricsFor(10));
    addCompleted(layout, QStringLiteral("hello world\n0123456789abcdefghij\r\nlast"));
    addCompleted(layout, QString());
    addCompleted(layout, QStringLiteral("x"));
    layout.relayoutFrom(0);
    // By hand: block 0 is 113 px tall, block 1 43 px; a text starts 36 px below its top.
    const double textTops[] = {12 + 36, 12 + 113 + 36, 12 + 113 + 43 + 36};
    const QPointF at(16 + 10 + cell * 5, textTops[block] + row * 10);
    const HistoryHit hit = layout.hitTest(at, onlyBlock);
    QCOMPARE(hit.block, hitBlock);
    if (hitBlock >= 0)
        QCOMPARE(hit.offset, offset);
}

QTEST_APPLESS_MAIN(TestHistoryLayout)
#include "tst_history_layout.moc"
