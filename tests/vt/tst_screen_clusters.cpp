// The terminal screen lays out grapheme clusters as the block screen does: the same bytes
// give the same clusters in the same columns, however the feeds cut them, and the
// stand-ins behind them stay bounded.

#include "vt/block_screen.h"
#include "vt/terminal_screen.h"

#include <QTest>

using namespace sorrel;

namespace {

// Feeds grapheme clusters to TerminalScreen and reduces what it shows to a list of Placed cells,
// to be compared with the list from a BlockScreen or from another terminal screen. fed() builds a
// four-row terminal with one feed() per chunk, and the two cellsOf() overloads bring both kinds of
// screen to the same form. layoutAsBlocks compares the two kinds, anyCutGivesTheSameScreen
// compares terminals fed the same bytes in different pieces, and the last two tests read single
// cells after long streams. Each test makes its own screens, so none depends on another having
// run.
struct Placed
{
    int row = 0;
    int column = 0;
    int width = 1;
    QString text;
    friend bool operator==(const Placed &, const Placed &) = default;
};

// QTest finds this by argument-dependent lookup and prints the result when a QCOMPARE of two
// Placed values fails. It frees the string with delete[], hence the copy made by qstrdup.
char *toString(const Placed &p)
{
    // Percent-encoding makes joiners and marks readable: an e with a combining acute at row 0,
    // column 1 prints as 0:1 w1 [e%CC%81]. The text has to be the last arg(), since a later one
    // could take its %81 for a place marker.
    return qstrdup(QStringLiteral("%1:%2 w%3 [%4]")
                       .arg(p.row)
                       .arg(p.column)
                       .arg(p.width)
                       .arg(QString::fromLatin1(p.text.toUtf8().toPercentEncoding()))
                       .toUtf8()
                       .constData());
}

// Every cell that shows something, in order.
QList<Placed> cellsOf(const TerminalScreen &screen)
{
    QList<Placed> out;
    for (int row = 0; row < screen.rows(); ++row) {
        for (int column = 0; column < screen.columns(); ++column) {
            const ScreenCell cell = screen.cell(row, column);
            // Width 0 is the second half of a wide cluster, so 中 at column 1 is listed once and
            // its neighbour follows at column 3. Blanks are left out whether the cell is empty or
            // holds a space.
            if (cell.width > 0 && !cell.text.isEmpty() && cell.text != u" ")
                out.append({row, column, cell.width, cell.text});
        }
    }
    return out;
}

QList<Placed> cellsOf(const BlockScreen &screen)
{
    QList<Placed> out;
    for (qint64 row = 0; row < screen.rowCount(); ++row) {
        // Block cells carry their own column, so no half cells are skipped here. Row numbers can
        // be compared with the terminal's only while nothing scrolls off its four rows; the
        // table's texts need two at most.
        for (const BlockRow::Cell &cell : screen.row(row).cells()) {
            if (cell.text != u" ")
                out.append({int(row), cell.column, cell.width, cell.text});
        }
    }
    return out;
}

// The caller owns the screen; each call here hands it straight to a unique_ptr. A chunk may end
// inside a code point or an escape sequence.
TerminalScreen *fed(const QList<QByteArray> &chunks, int columns)
{
    auto *screen = new TerminalScreen(4, columns);
    for (const QByteArray &chunk : chunks)
        screen->feed(chunk);
    return screen;
}

} // namespace

class TestScreenClusters : public QObject
{
    Q_OBJECT

private slots:
    void layoutAsBlocks_data();
    void layoutAsBlocks();
    void anyCutGivesTheSameScreen();
    void standInsStayBounded();
    void hiddenScreenKeepsItsClusters();
};

void TestScreenClusters::layoutAsBlocks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("firstCluster"); // the first cell after "a", whole

    const QByteArray thumbs = "\xf0\x9f\x91\x8d";
    const QByteArray tone = "\xf0\x9f\x8f\xbd";
    // Three people of four bytes each and two joiners of three, 18 bytes in all. The cuts below
    // count on this: left(7) ends right after the first joiner, left(9) two bytes into the second
    // person.
    const QByteArray family =
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
    const QByteArray flag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";
    const QByteArray acute = "\xcc\x81";
    const QByteArray heart = "\xe2\x9d\xa4\xef\xb8\x8f";
    QTest::newRow("skin tone") << QList<QByteArray>{"a" + thumbs + tone + "b"} << 20
                               << QString::fromUtf8(thumbs + tone);
    QTest::newRow("zwj family") << QList<QByteArray>{"a" + family + " c"} << 20
                                << QString::fromUtf8(family);
    QTest::newRow("flag") << QList<QByteArray>{"a" + flag + "x"} << 20 << QString::fromUtf8(flag);
    QTest::newRow("combining mark")
        << QList<QByteArray>{"ae" + acute + "x"} << 20 << QString::fromUtf8("e" + acute);
    QTest::newRow("precomposed") << QList<QByteArray>{"a\xc3\xa9x"} << 20 << QStringLiteral("é");
    QTest::newRow("cjk") << QList<QByteArray>{"a\xe4\xb8\xad\xe6\x96\x87x"} << 20
                         << QStringLiteral("中");
    QTest::newRow("selector widens")
        << QList<QByteArray>{"a" + heart + "x"} << 20 << QString::fromUtf8(heart);
    QTest::newRow("keycap") << QList<QByteArray>{"a1\xef\xb8\x8f\xe2\x83\xa3x"} << 20
                            << QString::fromUtf8("1\xef\xb8\x8f\xe2\x83\xa3");
    QTest::newRow("styled") << QList<QByteArray>{"a\x1b[31m" + thumbs + tone + "\x1b[0mb"} << 20
                            << QString::fromUtf8(thumbs + tone);
    // A mark that opens a row has no base there, and must leave no visible cell of its own: the
    // cell listed after "a" is already the x.
    QTest::newRow("lone mark") << QList<QByteArray>{"a\r\n" + acute + "x"} << 20
                               << QStringLiteral("x");

    QTest::newRow("split: modifier")
        << QList<QByteArray>{"a" + thumbs, tone + "b"} << 20 << QString::fromUtf8(thumbs + tone);
    QTest::newRow("split: inside a code point")
        << QList<QByteArray>{"a" + family.left(9), family.mid(9) + " c"} << 20
        << QString::fromUtf8(family);
    QTest::newRow("split: after a joiner") << QList<QByteArray>{"a" + family.left(7), family.mid(7)}
                                           << 20 << QString::fromUtf8(family);
    QTest::newRow("split: flag halves") << QList<QByteArray>{"a" + flag.left(4), flag.mid(4) + "x"}
                                        << 20 << QString::fromUtf8(flag);
    QTest::newRow("split: mark on ascii")
        << QList<QByteArray>{"ae", acute + "x"} << 20 << QString::fromUtf8("e" + acute);
    // The heart is drawn narrow before its selector comes in the next feed. It then grows to
    // columns 1 and 2, so the x belongs at column 3.
    QTest::newRow("split: selector widens")
        << QList<QByteArray>{"a" + heart.left(3), heart.mid(3) + "x"} << 20
        << QString::fromUtf8(heart);

    // At the last column: a wide cluster wraps whole, a narrow one stays and takes its mark.
    QTest::newRow("last column: wide wraps")
        << QList<QByteArray>{"abcd" + thumbs + tone + "z"} << 5 << QStringLiteral("b");
    QTest::newRow("last column: mark")
        << QList<QByteArray>{"abcde" + acute + "z"} << 5 << QStringLiteral("b");
    // The five letters fill the row before the mark arrives, so it must still find the e at column
    // 4 rather than start the next row.
    QTest::newRow("last column: split mark")
        << QList<QByteArray>{"abcde", acute, "z"} << 5 << QStringLiteral("b");
    // The wide cluster fills columns 3 and 4 exactly, and its tone comes when the row is already
    // full. It must join in place, leaving only the z to wrap.
    QTest::newRow("last column: split wide")
        << QList<QByteArray>{"abc" + thumbs, tone + "z"} << 5 << QStringLiteral("b");
}

void TestScreenClusters::layoutAsBlocks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, columns);
    QFETCH(QString, firstCluster);

    std::unique_ptr<TerminalScreen> screen(fed(chunks, columns));
    BlockScreen block(4, columns);
    // The chunks are joined before decoding, because decoding them one by one would turn a code
    // point cut in two into replacement characters. Only the terminal screen sees the cuts.
    block.feed(QString::fromUtf8(chunks.join()));

    const QList<Placed> cells = cellsOf(*screen);
    const QList<Placed> expected = cellsOf(block);
    // Cells are compared before the counts, so a failure names the first cell that differs. The
    // std::min keeps at() in range when one list is shorter.
    for (qsizetype i = 0; i < std::min(cells.size(), expected.size()); ++i)
        QCOMPARE(cells.at(i), expected.at(i));
    QCOMPARE(cells.size(), expected.size());
    QVERIFY(!cells.isEmpty());
    // Ties the result to a known cluster, so two screens that agree on the same wrong split still
    // fail.
    QCOMPARE(cells.size() > 1 ? cells.at(1).text : QString(), firstCluster);
    if (block.cursorColumn() < columns) // past the row's end the two say it differently
        QCOMPARE(screen->cursorColumn(), block.cursorColumn());
    QCOMPARE(qint64(screen->cursorRow()), block.cursorRow());
    // Copying gives the clusters, never what stands in for them.
    QStringList rows;
    for (qint64 row = 0; row < block.rowCount(); ++row)
        rows.append(block.row(row).text);
    // The terminal's text has no padding at the row ends, so trailing spaces are cut from the
    // block rows before joining.
    for (QString &row : rows) {
        while (row.endsWith(u' '))
            row.chop(1);
    }
    QCOMPARE(screen->screenText(), rows.join(u'\n'));
}

// Output cut anywhere between feeds, into two pieces or byte by byte, gives the screen the
// whole of it gives.
void TestScreenClusters::anyCutGivesTheSameScreen()
{
    // The literal is broken before "b" because a hex escape takes every hex digit that follows.
    // The closing cursor move puts a marked 中 at columns 3 and 4, which at width 5 is the row's
    // end. There the 21 columns of text before it also outgrow four rows, so the screen scrolls.
    const QByteArray text = "a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"
                            "b \xf0\x9f\x91\xa8\xe2\x80\x8d"
                            "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 e\xcc\x81\xcc\xa3 "
                            "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xe4\xb8\xad\xe2\x9d\xa4\xef\xb8\x8f"
                            "xyzw\xcc\x81q\x1b[1;4H\xe4\xb8\xad\xcc\x81";
    // At each width another cluster meets the row's end.
    for (int columns = 5; columns <= 13; ++columns) {
        std::unique_ptr<TerminalScreen> whole(fed({text}, columns));
        const QList<Placed> expected = cellsOf(*whole);
        // Both pieces hold at least one byte, and the cuts fall inside code points, between parts
        // of a cluster and inside the escape sequence.
        for (qsizetype cut = 1; cut < text.size(); ++cut) {
            std::unique_ptr<TerminalScreen> screen(fed({text.left(cut), text.mid(cut)}, columns));
            QCOMPARE(cellsOf(*screen), expected);
            // The cursor is compared too, since a wrong position after the last byte would not
            // show in the cells.
            QCOMPARE(screen->cursorRow(), whole->cursorRow());
            QCOMPARE(screen->cursorColumn(), whole->cursorColumn());
        }
        QList<QByteArray> bytes;
        for (const char c : text)
            bytes.append(QByteArray(1, c));
        std::unique_ptr<TerminalScreen> screen(fed(bytes, columns));
        QCOMPARE(cellsOf(*screen), expected);
    }
}

// A stream of ever new clusters keeps no more stand-ins than the screen shows, give or
// take a bounded slack, and the screen still reads right after they were let go. The
// characters are CJK from plane 2, where the wide stand-ins come from too.
void TestScreenClusters::standInsStayBounded()
{
    TerminalScreen screen(4, 10);
    QString last;
    // No cluster comes twice, so repeats cannot be what keeps the count low.
    for (char32_t cp = 0x20000; cp < 0x20000 + 40000; ++cp) {
        last = QString::fromUcs4(&cp, 1) + QStringLiteral("\u0301");
        screen.feed((QStringLiteral("\r\n") + last).toUtf8());
    }
    QVERIFY2(screen.clusterStandIns() <= 2 * 4096 + 1,
             QByteArray::number(screen.clusterStandIns()).constData());
    QCOMPARE(screen.cell(3, 0).text, last);
    QCOMPARE(screen.cell(3, 0).width, 2);
    // Each cluster starts a new line, so the last one, 0x20000 + 39999, is on the bottom row and
    // the one before it, 39998, just above. Both must outlive the letting go.
    const char32_t previous = 0x20000 + 40000 - 2;
    QCOMPARE(screen.cell(2, 0).text, QString::fromUcs4(&previous, 1) + QStringLiteral("\u0301"));
}

// What the alternate screen hides is still there, with its clusters, when it closes.
void TestScreenClusters::hiddenScreenKeepsItsClusters()
{
    TerminalScreen screen(4, 10);
    screen.feed("e\xcc\x81 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\x1b[?1049h");
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 20000; ++cp)
        screen.feed((QStringLiteral("\r") + QString::fromUcs4(&cp, 1)).toUtf8());
    screen.feed("\x1b[?1049l");
    QCOMPARE(screen.cell(0, 0).text, QStringLiteral("e\u0301"));
    // The e with its mark takes column 0 and the space column 1, so the emoji starts at 2.
    QCOMPARE(screen.cell(0, 2).text, QStringLiteral("👍🏽"));
    QCOMPARE(screen.cell(0, 2).width, 2);
}

// Runs without an application object, so nothing tested here may rely on one or on an event loop.
QTEST_APPLESS_MAIN(TestScreenClusters)
#include "tst_screen_clusters.moc"
