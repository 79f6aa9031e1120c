// The sparse line index against a plain per-line count: every row is found in the right
// line and place, however the text arrives and whatever the width, and rows estimated
// after a change of width come right where they are counted.
#include "ui/history/line_index.h"

#include <QRandomGenerator>
#include <QTest>

using sorrel::ui::LineIndex;

namespace {

struct Row
{
    qsizetype lineStart;
    qint64 rowInLine;
};

// Every row of the ended lines, one by one.
QList<Row> expectedRows(QStringView text, int columns)
{
    QList<Row> rows;
    qsizetype start = 0;
    for (qsizetype lf = text.indexOf(u'\n'); lf >= 0; lf = text.indexOf(u'\n', start)) {
        qsizetype length = lf - start;
        if (length > 0 && text[lf - 1] == u'\r')
            --length;
        const qint64 count = sorrel::DisplayLine(text.sliced(start, length)).rowCount(columns);
        for (qint64 r = 0; r < count; ++r)
            rows.append({start, r});
        start = lf + 1;
    }
    return rows;
}

void compare(const LineIndex &index, QStringView text, int columns)
{
    const QList<Row> rows = expectedRows(text, columns);
    QCOMPARE(index.rows(), rows.size());
    QCOMPARE(index.lineCount(), text.count(u'\n'));
    QCOMPARE(index.end(), text.lastIndexOf(u'\n') + 1);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const LineIndex::Position at = index.locate(text, r);
        if (at.lineStart != rows[r].lineStart || at.rowInLine != rows[r].rowInLine)
            QFAIL(qPrintable(QStringLiteral("row %1: line at %2 row %3, expected %4 row %5")
                                 .arg(r)
                                 .arg(at.lineStart)
                                 .arg(at.rowInLine)
                                 .arg(rows[r].lineStart)
                                 .arg(rows[r].rowInLine)));
    }
    // Rows past the ended lines belong to the line still open.
    const LineIndex::Position past = index.locate(text, rows.size() + 2);
    QCOMPARE(past.lineStart, index.end());
    QCOMPARE(past.rowInLine, 2);
    // And back: each line's first row, and its end.
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows[r].rowInLine != 0)
            continue;
        QCOMPARE(index.rowOfLine(text, rows[r].lineStart), r);
        QCOMPARE(index.lineEnd(text, rows[r].lineStart), text.indexOf(u'\n', rows[r].lineStart));
    }
}

QString randomText(QRandomGenerator &random, int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i) {
        // Mostly short lines, some empty, some CRLF, a few far longer than a row, and a
        // few with tabs and wide characters.
        const int kind = random.bounded(10);
        const int length = kind == 0   ? 0
                           : kind == 1 ? random.bounded(100, 400)
                                       : random.bounded(1, 30);
        for (int c = 0; c < length; ++c) {
            const int pick = kind == 2 ? random.bounded(4) : 3;
            text += pick == 0   ? QChar(u'\t')
                    : pick == 1 ? QChar(0x4e00)
                                : QChar(u'a' + random.bounded(26));
        }
        text += random.bounded(4) == 0 ? u"\r\n" : u"\n";
    }
    return text;
}

} // namespace

class TestLineIndex : public QObject
{
    Q_OBJECT

private slots:
    void matchesPerLineCount_data();
    void matchesPerLineCount();
    void growsInAnyPieces();
    void rewrapsAtAnyWidth();
    void countsWhatIsShownFirst_data();
    void countsWhatIsShownFirst();
};

void TestLineIndex::matchesPerLineCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::newRow("empty") << QString() << 80;
    QTest::newRow("no line ended") << QStringLiteral("abc") << 80;
    QTest::newRow("empty lines") << QStringLiteral("\n\n\r\n") << 80;
    QTest::newRow("exactly one row") << QStringLiteral("abcd\nabcd\r\n") << 4;
    QTest::newRow("one cell over") << QStringLiteral("abcde\n") << 4;
    QTest::newRow("CR before LF takes no cell") << QStringLiteral("abcd\r\n") << 4;
    QTest::newRow("CR elsewhere goes back over the line") << QStringLiteral("abcde\rxy\n") << 4;
    QTest::newRow("tabs take the columns to their stop") << QStringLiteral("a\tb\n\t\tc\n") << 8;
    QTest::newRow("wide characters wrap whole")
        << QString(QString(101, QChar(0x4e00)) + u'\n').repeated(3) << 9;
    QTest::newRow("a wide line longer than a span") << QString(5000, QChar(0x4e00)) + u'\n' << 7;
    QTest::newRow("one column") << QStringLiteral("abc\n\nd\n") << 1;
    QTest::newRow("many spans of short lines") << QStringLiteral("y\n").repeated(1000) << 80;
    QTest::newRow("runs of empty lines across spans")
        << QString(130, u'\n') + QStringLiteral("ab\n") + QString(64, u'\n') +
               QStringLiteral("\r\n\n")
        << 80;
    QTest::newRow("spans cut by size") << QString(QString(3000, u'x') + u'\n').repeated(5) << 80;
    QTest::newRow("line longer than a span")
        << QString(20000, u'x') + QStringLiteral("\nshort\n") << 7;
}

void TestLineIndex::matchesPerLineCount()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    LineIndex index(columns);
    index.extend(text);
    compare(index, text, columns);
}

void TestLineIndex::growsInAnyPieces()
{
    // A running block's text grows a piece at a time, and a completed one is indexed a
    // slice at a time: pieces end anywhere, mid-line and between CR and LF included.
    QRandomGenerator random(7);
    const QString text = randomText(random, 3000) + QString(500, u'\n') + QStringLiteral("end\n");
    for (int piece : {1, 2, 7, 64, 4096, 100000}) {
        LineIndex index(13);
        for (qsizetype at = 0; at < text.size(); at += random.bounded(1, piece + 1))
            index.extend(QStringView(text).first(at));
        index.extend(text);
        compare(index, text, 13);
    }
    // A limit short of the text's end leaves the rest for later.
    LineIndex sliced(13);
    for (qsizetype limit = 0; limit < text.size(); limit += 1000)
        sliced.extend(text, limit);
    sliced.extend(text);
    compare(sliced, text, 13);
}

void TestLineIndex::rewrapsAtAnyWidth()
{
    QRandomGenerator random(11);
    const QString text = randomText(random, 2000) + QString(9000, u'y') + u'\n';
    LineIndex index(80);
    index.extend(text);
    for (int columns : {40, 1, 500, 17, 80}) {
        index.setColumns(columns);
        // Wider than any line, or only spans of one line to count: nothing is estimated.
        QCOMPARE(index.isExact(), columns == 500);
        // Estimates stay near the rows they stand for, so that the scroll bar barely moves
        // as they are counted.
        const double exact = expectedRows(text, columns).size();
        QVERIFY2(std::abs(index.rows() - exact) <= 0.25 * exact,
                 qPrintable(
                     QStringLiteral("%1 rows estimated, %2 counted").arg(index.rows()).arg(exact)));
        // Counted a slice at a time, as a view does between events.
        while (!index.refine(text, 1000)) {
        }
        compare(index, text, columns);
    }
    // Lines added while rows are estimated count at the new width.
    index.setColumns(13);
    const QString more = text + QStringLiteral("tail line of some length\n").repeated(50);
    index.extend(more);
    index.refine(more, more.size());
    compare(index, more, 13);
    // A long line of wide characters is counted anew at every width.
    const QString wide = QString(7000, QChar(0x4e00)) + u'\n';
    LineIndex wideIndex(80);
    wideIndex.extend(wide);
    for (int columns : {9, 2, 81}) {
        wideIndex.setColumns(columns);
        while (!wideIndex.refine(wide, 1000)) {
        }
        compare(wideIndex, wide, columns);
    }
    // A reset index starts over on a new text.
    index.reset();
    index.extend(u"a\nb\n");
    compare(index, u"a\nb\n", 13);
}

void TestLineIndex::countsWhatIsShownFirst_data()
{
    QTest::addColumn<double>("at"); // where the line lies, as a fraction of the text
    QTest::addColumn<int>("above");
    QTest::addColumn<int>("below");
    QTest::newRow("first line, a screen below") << 0.0 << 0 << 60;
    QTest::newRow("middle, a screen below") << 0.5 << 0 << 60;
    QTest::newRow("middle, a screen either side") << 0.5 << 60 << 60;
    QTest::newRow("the end, a screen above") << 1.0 << 60 << 0;
}

void TestLineIndex::countsWhatIsShownFirst()
{
    // After a change of width, the rows around a line are counted at once and the rest
    // is left estimated; the rows around it are where a full count puts them, relative
    // to the line (the rows above it may still move).
    QFETCH(double, at);
    QFETCH(int, above);
    QFETCH(int, below);
    QRandomGenerator random(5);
    const QString text = randomText(random, 4000);
    const int columns = 23;
    LineIndex index(80);
    index.extend(text);
    index.setColumns(columns);
    QVERIFY(!index.isExact());

    const QList<Row> rows = expectedRows(text, columns);
    qsizetype lineRow = std::min<qsizetype>(rows.size(), qsizetype(at * rows.size()));
    while (lineRow < rows.size() && rows[lineRow].rowInLine != 0)
        ++lineRow;
    const qsizetype lineStart = lineRow < rows.size() ? rows[lineRow].lineStart : index.end();
    index.refineAround(text, lineStart, above, below);
    QVERIFY(!index.isExact()); // not all of it
    const qint64 shownRow = index.rowOfLine(text, lineStart);
    for (qsizetype r = std::max<qsizetype>(0, lineRow - above);
         r < std::min<qsizetype>(rows.size(), lineRow + below); ++r) {
        const LineIndex::Position found = index.locate(text, shownRow + (r - lineRow));
        QCOMPARE(found.lineStart, rows[r].lineStart);
        QCOMPARE(found.rowInLine, rows[r].rowInLine);
    }
    index.refine(text, text.size());
    compare(index, text, columns);
}

QTEST_APPLESS_MAIN(TestLineIndex)
#include "tst_line_index.moc"
