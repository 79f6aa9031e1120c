/*
 * Checks how DisplayLine lays one line of terminal output out in columns, by comparing the text
 * its cells show with expected strings. Data tables feed the layout and row tests: each line is
 * laid out whole, then grown in random pieces, then wrapped at given widths. Offsets into the line
 * and columns on the screen are different counts here, and the later tests check the mapping
 * between them. The layout is handed the line again whenever text is read back, so both must
 * belong together.
 */
#include "core/output/display_line.h"

#include <QRandomGenerator>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

class TestDisplayLine : public QObject
{
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void rows_data();
    void rows();
    void selectionAndClicks();
    void hostileClusterIsCut();
};

void TestDisplayLine::layout_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("simple");

    QTest::newRow("plain text") << u"ls -l"_s << u"ls -l"_s << true;
    QTest::newRow("latin, greek and box drawing take a column each")
        << u"caf\u00e9 \u03bb \u2500\u2502"_s << u"caf\u00e9 \u03bb \u2500\u2502"_s << true;
    // The 'a' sits in column 0 and its tab fills columns 1 to 7; "bb" takes 8 and 9 and its tab
    // fills 10 to 15, so 'c' lands in column 16.
    QTest::newRow("tabs stop every eight columns")
        << u"a\tbb\tc"_s << u"a       bb      c"_s << false;
    // The eight digits end at column 7, so the tab starts on the stop at column 8 and runs to 16,
    // giving eight blanks rather than none.
    QTest::newRow("a tab at a stop moves a whole stop")
        << u"12345678\tx"_s << u"12345678        x"_s << false;
    QTest::newRow("a trailing tab shows nothing") << u"ab\t"_s << u"ab"_s << false;
    QTest::newRow("wide characters") << u"\u4e2d\u6587 ok"_s << u"\u4e2d\u6587 ok"_s << false;
    QTest::newRow("combining marks stay on their letter")
        << u"e\u0301x"_s << u"e\u0301x"_s << false;
    QTest::newRow("emoji, presentation selector, joined sequence")
        << u"\U0001F600\u2764\ufe0f\U0001F469\u200d\U0001F4BB."_s
        << u"\U0001F600\u2764\ufe0f\U0001F469\u200d\U0001F4BB."_s << false;
    QTest::newRow("CR: the last state of a progress line")
        << u"\r1%\r2%\r10%\r100%"_s << u"100%"_s << false;
    // CR only moves back to column 0 and erases nothing: "5%" replaces "10", and the old "0%"
    // stays in columns 2 and 3.
    QTest::newRow("CR: a shorter state leaves the rest") << u"100%\r5%"_s << u"5%0%"_s << false;
    QTest::newRow("backspace spinner") << u"|\b/\b-\b\\"_s << u"\\"_s << false;
    QTest::newRow("backspace at the start stays there") << u"\b\bx"_s << u"x"_s << false;
    // The wide character held columns 0 and 1. Once 'x' takes column 0 the other half cannot stand
    // alone, so column 1 turns blank.
    QTest::newRow("a narrow character over half of a wide one")
        << u"\u4e2d\rx"_s << u"x "_s << false;
    QTest::newRow("a narrow character over its right half") << u"\u4e2d\bx"_s << u" x"_s << false;
    QTest::newRow("a wide character over two narrow ones")
        << u"abc\r\u4e2d"_s << u"\u4e2dc"_s << false;
    // The literal is split because a hex escape would otherwise take in the 'b' that follows as
    // another digit. The line counts as simple although its shown text differs from it.
    QTest::newRow("controls and bidi overrides show as blanks") << u"a\x01"
                                                                   "b\u202ec\x7f"_s
                                                                << u"a b c "_s << true;
    QTest::newRow("a zero-width character alone takes no column")
        << u"\u200bx"_s << u"x"_s << false;
    QTest::newRow("a lone surrogate takes a column") << u"a\xd800"
                                                        "b"_s
                                                     << u"a\xd800"
                                                        "b"_s
                                                     << false;
}

// Each line shows as a terminal shows it, laid out whole or in pieces as it arrives, and
// the index's measure agrees with the layout.
void TestDisplayLine::layout()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QFETCH(bool, simple);

    QCOMPARE(DisplayLine::isSimple(line), simple);
    const DisplayLine whole(line);
    QCOMPARE(whole.shownText(line, 0, whole.columns()), shown);
    // This counts units of the line consumed, not columns, so it reaches the full size even where
    // tabs, CR or marks make the two differ.
    QCOMPARE(whole.laidOut(), line.size());

    // The fixed seed repeats the same cuts on each run, so a failure can be reproduced.
    QRandomGenerator rng(7);
    for (int round = 0; round < 50; ++round) {
        DisplayLine growing;
        for (qsizetype to = 0; to < line.size();) {
            // Steps of one to three units let cuts fall inside surrogate pairs, clusters and
            // joined sequences.
            to = std::min<qsizetype>(line.size(), to + 1 + rng.bounded(3));
            growing.extendTo(QStringView(line).first(to));
            // What has come so far shows as if it were all, but for half a surrogate pair.
            QStringView prefix = QStringView(line).first(to);
            // The growing layout was given this half too, so the comparison holds only if it shows
            // nothing for it until the next unit arrives.
            if (prefix.back().isHighSurrogate())
                prefix.chop(1);
            const DisplayLine sofar(prefix);
            QCOMPARE(growing.shownText(line, 0, growing.columns()),
                     sofar.shownText(line, 0, sofar.columns()));
        }
    }
    for (int width : {1, 2, 3, 5, 80}) {
        const DisplayLine::Measure m = DisplayLine::measure(line, width);
        QCOMPARE(m.columns, whole.columns());
        QCOMPARE(m.rows, whole.rowCount(width));
    }
}

void TestDisplayLine::rows_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("plain text wraps at the width")
        << u"abcdefg"_s << 3 << QStringList{u"abc"_s, u"def"_s, u"g"_s};
    // Two characters fill four of the five columns and the third needs two, so the rows start at
    // columns 0, 4 and 8.
    QTest::newRow("a wide character never splits: it starts the next row")
        << u"\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05"_s << 5
        << QStringList{u"\u4e00\u4e01"_s, u"\u4e02\u4e03"_s, u"\u4e04\u4e05"_s};
    QTest::newRow("mixed narrow and wide")
        << u"a\u4e00\u4e01b"_s << 4 << QStringList{u"a\u4e00"_s, u"\u4e01b"_s};
    QTest::newRow("tabs wrap as the columns they take")
        << u"a\tb"_s << 4 << QStringList{u"a   "_s, u"    "_s, u"b"_s};
    QTest::newRow("an empty line is one row") << QString() << 10 << QStringList{QString()};
}

void TestDisplayLine::rows()
{
    QFETCH(QString, line);
    QFETCH(int, width);
    QFETCH(QStringList, rows);

    const DisplayLine layout(line);
    QCOMPARE(layout.rowCount(width), rows.size());
    for (qint64 r = 0; r < rows.size(); ++r) {
        // The end of a row is the start of the next, so for the last row this asks for a row past
        // the end, which must give the column count.
        const qsizetype from = layout.rowStart(r, width), to = layout.rowStart(r + 1, width);
        QCOMPARE(layout.shownText(line, from, to), rows[r]);
        QVERIFY(to - from <= width);
        for (qsizetype c = from; c < to; ++c)
            QCOMPARE(layout.rowOfColumn(c, width), r);
    }
    QCOMPARE(layout.rowStart(rows.size(), width), layout.columns());
}

// A selection is of characters; it copies what their cells show, and a click stands for
// the character in the cell clicked.
void TestDisplayLine::selectionAndClicks()
{
    const QString cjk = u"\u65e5\u672c\u8a9e\u306e\u6587"_s; // five wide characters
    const DisplayLine wide(cjk);
    QCOMPARE(wide.columns(), 10);
    QCOMPARE(wide.offsetAt(0, cjk.size()), 0);
    QCOMPARE(wide.offsetAt(3, cjk.size()), 1); // the right half of the second
    QCOMPARE(wide.offsetAt(4, cjk.size()), 2);
    QCOMPARE(wide.offsetAt(10, cjk.size()), cjk.size());
    // The last two arguments select offsets 1 up to but not including 3, which are the second and
    // third characters.
    QCOMPARE(wide.shownText(cjk, 0, wide.columns(), 1, 3), u"\u672c\u8a9e"_s);

    const QString progress = u"50%\r100%"_s;
    const DisplayLine over(progress);
    QCOMPARE(over.shownText(progress, 0, over.columns(), 0, progress.size()), u"100%"_s);
    // The overwritten "50%" and the CR still take up offsets 0 to 3 in the line.
    QCOMPARE(over.offsetAt(0, progress.size()), 4); // the '1' that shows there
}

void TestDisplayLine::hostileClusterIsCut()
{
    QString line = u"a"_s + QString(100000, QChar(0x0301)) + u"b"_s;
    const DisplayLine layout(line);
    QCOMPARE(layout.columns(), 2);
    // The cell stops at the limit, and the marks beyond it take no column, so 'b' still follows in
    // column 1.
    QCOMPARE(int(layout.cells()[0].length), DisplayLine::kMaxClusterUnits);
    QCOMPARE(layout.shownText(line, 1, 2), u"b"_s);
}

QTEST_APPLESS_MAIN(TestDisplayLine)
#include "tst_display_line.moc"
