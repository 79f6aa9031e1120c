// An integrated shell's block output: the text is the terminal's rendering of what the
// command printed, whole and unchanged, its look keeps colours per line, and what the
// views see while it runs ends as that text.
#include "core/output/block_output.h"

#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

class TestBlockOutput : public QObject
{
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void looksFollowLines();
    void liveTextEndsAsTheText();
    void clearIsWhereTheViewStarts();
    void rowsTakenAreNotHeldTwice();
    void renderedAsideIsTheSame();
};

namespace {

// A result as the views read it: the text, then each line's runs with their styles and
// links resolved (ids may differ between two screens), and where the view starts.
QStringList describe(const BlockOutput::Result &result)
{
    QStringList out{result.text};
    if (!result.look)
        return out;
    const BlockLook &look = *result.look;
    out << u"clear %1"_s.arg(look.clearStart());
    qsizetype start = 0;
    for (const QStringView line : QStringView(result.text).split(u'\n')) {
        for (const StyleRun &run : look.runsOf(start)) {
            const BlockStyle &style = look.style(run.style);
            out << u"%1+%2:%3 fg %4/%5 bg %6/%7 %8"_s.arg(start)
                       .arg(run.column)
                       .arg(run.columns)
                       .arg(int(style.foreground.kind))
                       .arg(style.foreground.index)
                       .arg(int(style.background.kind))
                       .arg(style.background.index)
                       .arg(u"%1 %2"_s.arg(style.flags).arg(look.linkTarget(style.link)));
        }
        start += line.size() + 1;
    }
    return out;
}

} // namespace

void TestBlockOutput::text_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("expected");
    const QString long200 = QString(200, u'x');
    QTest::newRow("listing rows keep every column")
        << u"-rw-r--r-- 1 u u 5 Jan  1 10:00 f\r\ndrwxr-xr-x 2 u u 4096 Jan  1 10:00 d\r\n"_s
        << u"-rw-r--r-- 1 u u 5 Jan  1 10:00 f\ndrwxr-xr-x 2 u u 4096 Jan  1 10:00 d"_s;
    QTest::newRow("diff lines and indentation")
        << u"-line one\r\n+line two\r\n    indented\r\n        ^~~~\r\n"_s
        << u"-line one\n+line two\n    indented\n        ^~~~"_s;
    QTest::newRow("three-line progress redrawn")
        << u"a 10%\r\nb 10%\r\nc 10%\r\n\x1b[3A\x1b[2Ka 99%\r\n\x1b[2Kb 99%\r\n\x1b[2Kc 99%\r\n"_s
        << u"a 99%\nb 99%\nc 99%"_s;
    QTest::newRow("erased to the end")
        << u"this is a long line of old text\r\x1b[Kshort\r\n"_s << u"short"_s;
    QTest::newRow("a wrapped line is joined") << long200 + u"\r\n"_s << long200;
    {
        // The row a line wrapped into is erased whole after the row before it scrolled
        // out of the screen: the line ends there.
        QString printed, expected;
        for (int i = 0; i < 23; ++i) {
            printed += u"line %1\r\n"_s.arg(i);
            expected += u"line %1\n"_s.arg(i);
        }
        printed += QString(85, u'D') + u"\r\n"_s.repeated(23) + u"\x1b[H\x1b[2Kz\r\n"_s;
        expected += QString(80, u'D') + u"\nz"_s;
        QTest::newRow("a line ends where the row it wrapped into was erased") << printed << expected;
    }
    QTest::newRow("titles and device strings leave nothing")
        << u"a\x1b]0;title\ab\x1bPq#0\x1b\\c\x1b_app\x1b\\d\r\n"_s << u"abcd"_s;
    QTest::newRow("a string never ended ends at its line")
        << u"a\x1b]2;never ended\r\nb\r\n"_s << u"a\nb"_s;
    QTest::newRow("a link's text stays")
        << u"\x1b]8;;https://e.org\x1b\\site\x1b]8;;\x1b\\\r\n"_s << u"site"_s;
    QTest::newRow("colours next to strings")
        << u"\x1b[1mbold\x1b[0m\x1b]0;t\a \x1b[32mok\x1b]2;u\x1b\\\x1b[0m\x1bPx\x1b\\.\r\n"_s
        << u"bold ok."_s;
}

// The text is the block screen's own: fed whole to a screen of its own, it gives the same.
void TestBlockOutput::text()
{
    QFETCH(QString, printed);
    QFETCH(QString, expected);
    // Whole, in threes and a character at a time: escapes and strings cut anywhere.
    for (const qsizetype piece : {printed.size(), qsizetype(3), qsizetype(1)}) {
        BlockOutput output;
        for (qsizetype i = 0; i < printed.size(); i += piece)
            output.feed(QStringView(printed).sliced(i, std::min(piece, printed.size() - i)));
        QCOMPARE(output.finish().text, expected);
    }
}

void TestBlockOutput::looksFollowLines()
{
    BlockOutput output;
    // A coloured name, then a line of 90 columns whose colour starts on its second row.
    output.feed(u"plain\r\n\x1b[01;34mdir\x1b[0m  file\r\n"_s + QString(85, u'a') +
                u"\x1b[31mred\x1b[0m\r\n"_s);
    const BlockOutput::Result done = output.finish();
    QVERIFY(done.look);
    const BlockLook &look = *done.look;
    QVERIFY(look.runsOf(0).empty());
    const auto dir = look.runsOf(6);
    QCOMPARE(dir.size(), size_t(1));
    QCOMPARE(dir[0].column, 0);
    QCOMPARE(dir[0].columns, 3);
    QCOMPARE(look.style(dir[0].style).foreground, BlockColour::palette(4));
    QVERIFY(look.style(dir[0].style).flags & BlockStyle::Bold);
    const auto red = look.runsOf(16);
    QCOMPARE(red.size(), size_t(1));
    QCOMPARE(red[0].column, 85);
    QCOMPARE(look.style(red[0].style).foreground, BlockColour::palette(1));

    // A link reaches the look; plain text needs none.
    BlockOutput linked;
    linked.feed(u"\x1b]8;;https://e.org\x1b\\site\x1b]8;;\x1b\\\r\n"_s);
    const BlockOutput::Result link = linked.finish();
    QVERIFY(link.look);
    const quint32 linkId = link.look->style(link.look->runsOf(0)[0].style).link;
    QVERIFY(linkId != 0);
    // Its target outlives the screen it was read on.
    QCOMPARE(link.look->linkTarget(linkId), u"https://e.org"_s);
    QVERIFY(link.look->linkTarget(0).isEmpty());
    QVERIFY(link.look->linkTarget(linkId + 100).isEmpty());
    BlockOutput plain;
    plain.feed(u"just text\r\n"_s);
    QVERIFY(!plain.finish().look);
}

// While it runs, the final lines only grow and the screen's rows follow each redraw; at
// the end the views' text is the block's.
void TestBlockOutput::liveTextEndsAsTheText()
{
    BlockOutput output;
    QString printed;
    for (int i = 0; i < 40; ++i)
        printed += u"line %1\r\n"_s.arg(i);
    output.feed(printed);
    LiveText live = output.snapshot();
    QVERIFY(live.committed().startsWith(u"line 0\nline 1\n"_s));
    QCOMPARE(live.toString(), printed.remove(u'\r').chopped(1));
    output.feed(u"\x1b[A\x1b[2Kagain\r\n"_s);
    live = output.snapshot();
    QVERIFY(live.tail().endsWith(u"line 38\nagain"_s));
    QCOMPARE(output.snapshot().tail(), live.tail()); // unchanged: the same snapshot

    // A line that never ends shows broken while it runs, whole at the end.
    BlockOutput endless;
    const QString line(BlockOutput::kLongestOpenLine + 5000, u'z');
    endless.feed(line);
    endless.feed(u"\r\n"_s);
    QVERIFY(endless.snapshot().committed().contains(u'\n'));
    QCOMPARE(endless.finish().text, line);
}

void TestBlockOutput::clearIsWhereTheViewStarts()
{
    BlockOutput output;
    output.feed(u"one\r\ntwo\r\n\x1b[H\x1b[2J\x1b[3Jthree\r\n"_s);
    const BlockOutput::Result done = output.finish();
    QCOMPARE(done.text, u"one\ntwo\nthree"_s); // nothing removed
    QVERIFY(done.look);
    QCOMPARE(done.look->clearStart(), 8);

    // `clear` alone: nothing after it, and still a clear.
    BlockOutput bare;
    bare.feed(u"\x1b[H\x1b[2J\x1b[3J"_s);
    const BlockOutput::Result cleared = bare.finish();
    QCOMPARE(cleared.text, QString());
    QVERIFY(cleared.look);
    QCOMPARE(cleared.look->clearStart(), 0);
}

// The screen lets go of the rows the text holds; a long line shown broken is still read
// whole at the end, after megabytes of rows let go of, colours kept.
void TestBlockOutput::rowsTakenAreNotHeldTwice()
{
    BlockOutput output;
    QString expected;
    for (int i = 0; i < 40000; ++i) {
        output.feed(u"\x1b[32mline %1\x1b[m of text that fills the screen's chunks\r\n"_s.arg(i));
        expected += u"line %1 of text that fills the screen's chunks\n"_s.arg(i);
    }
    QVERIFY2(output.screen().bytesHeld() < 1'000'000,
             qPrintable(QString::number(output.screen().bytesHeld())));
    const qsizetype lastGreen = expected.lastIndexOf(u"line ");
    const QString line(BlockOutput::kLongestOpenLine + 5000, u'x');
    output.feed(u"\x1b[31m"_s + line + u"\x1b[m\r\nend\r\n"_s);
    QVERIFY(output.snapshot().toString().contains(u"x\nx"_s)); // shown broken while it runs
    const BlockOutput::Result done = output.finish();
    QCOMPARE(done.text, expected + line + u"\nend"_s);
    QVERIFY(done.look);
    for (const qsizetype start : {qsizetype(0), lastGreen}) {
        const std::span<const StyleRun> runs = done.look->runsOf(start);
        QCOMPARE(runs.size(), size_t(1));
        QCOMPARE(runs.front().column, 0);
    }
    // The long line's runs, a row's each, cover it from its first column to its last.
    int column = 0;
    for (const StyleRun &run : done.look->runsOf(expected.size())) {
        QCOMPARE(run.column, column);
        column += run.columns;
    }
    QCOMPARE(column, int(line.size()));
}

// Rendered on a worker, a block gives what it gives rendered as fed: while it runs (all
// that was fed, once asked for), after the budget's elision, and at its end, also when it
// switched from one way to the other on the way.
void TestBlockOutput::renderedAsideIsTheSame()
{
    QString listing;
    for (int i = 0; i < 300; ++i)
        listing += u"-rw-r--r-- 1 u u %1 \x1b[01;3%2mfile%1\x1b[0m\r\n"_s.arg(i).arg(i % 7);
    const QString longLine(BlockOutput::kLongestOpenLine + 300, u'w');
    const QStringList streams = {
        listing,
        u"one\r\n\x1b[44mtwo\x1b[H\x1b[2J\x1b[3Jthree\r\n"_s + listing,
        u"\x1b[31m"_s + longLine + u"\x1b[m\r\nafter\r\n"_s,
        u"\x1b]8;;https://e.org\x1b\\site\x1b]8;;\x1b\\ \x1b]0;title\a\x1b[1A\x1b[5Gx\r\n"_s,
    };
    for (const QString &printed : streams) {
        BlockOutput here, aside;
        int published = 0;
        aside.renderAside([&published] { ++published; });
        const qsizetype piece = 4099;
        for (qsizetype i = 0, k = 0; i < printed.size(); i += piece, ++k) {
            const QStringView part = QStringView(printed).sliced(i, std::min(piece, printed.size() - i));
            here.feed(part);
            aside.feed(part);
            // An instance shown and hidden again goes from one way to the other mid-stream.
            if (k % 5 == 3)
                aside.renderHere();
            else if (k % 5 == 4)
                aside.renderAside([&published] { ++published; });
        }
        aside.renderAside([&published] { ++published; });
        aside.feed(u"!"_s);
        here.feed(u"!"_s);
        QTRY_VERIFY(published > 0);
        QTRY_COMPARE(aside.latest().toString(), here.snapshot().toString());
        QCOMPARE(aside.snapshot().toString(), here.snapshot().toString());
        QCOMPARE(aside.lineOpen(), here.lineOpen());
        const auto gone = [](qint64 lines, qint64 chars) {
            return u"[%1 lines, %2 characters]"_s.arg(lines).arg(chars);
        };
        QCOMPARE(aside.elideMiddle(200, gone), here.elideMiddle(200, gone));
        aside.feed(u"\x1b[32mlast\x1b[m\r\n"_s);
        here.feed(u"\x1b[32mlast\x1b[m\r\n"_s);
        QCOMPARE(describe(aside.finish()), describe(here.finish()));
    }
}

QTEST_GUILESS_MAIN(TestBlockOutput)
#include "tst_block_output.moc"
