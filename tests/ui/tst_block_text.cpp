// The texts of a block header: breadcrumb runs with their colours, a multi-line command's
// rows, and the time.
#include "ui/glyphs.h"
#include "ui/history/block_text.h"
#include "ui/history/header_lines.h"
#include "ui/theme.h"

#include <QTest>

using namespace sorrel;
using namespace sorrel::ui;
using namespace Qt::StringLiterals;

using Runs = QList<TextRun>;
// Rows hand their runs to the test through QVariant, which needs the metatype; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Runs)

class TestBlockText : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its _data function by name and calls it once for each row, so both
    // have to be renamed together.
    void headerRuns_data();
    void headerRuns();
    void headerLines_data();
    void headerLines();
    void time_data();
    void time();
    void result_data();
    void result();
};

void TestBlockText::headerRuns_data()
{
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<Runs>("expected");
    const QString folder = QString(QChar(glyphs::kFolder)) + u' ';
    const QString sep = QStringLiteral(" ") + QChar(glyphs::kAngleRight) + u' ';
    const QString arrow = QString(QChar(glyphs::kHeavyArrow)) + u' ';
    const TextRun start{folder, theme::folderIcon()};
    const TextRun end{arrow, theme::prompt()};
    const TextRun command{QStringLiteral("dir"), theme::text()};
    // A segment before the last carries the separator that follows it in its own run, in the
    // prompt colour.
    auto blue = [&](const char *segment) { return TextRun{segment + sep, theme::prompt()}; };
    auto last = [&](const char *segment) {
        return TextRun{QString::fromUtf8(segment) + u' ', theme::text()};
    };

    QTest::newRow("windows path") << "C:\\Users\\dev"
                                  << Runs{start,       blue("C:"), blue("Users"),
                                          last("dev"), end,        command};
    // An empty path gives the same runs as "/": one separator between two empty segments.
    QTest::newRow("empty counts as slash") << "" << Runs{start, blue(""), last(""), end, command};
    QTest::newRow("posix path") << "/home/dev"
                                << Runs{start, blue(""), blue("home"), last("dev"), end, command};
    // The white segment is chosen by its place, not by its name: the first "dev" stays in the
    // prompt colour.
    QTest::newRow("repeated name, only the last is white")
        << "C:\\dev\\dev" << Runs{start, blue("C:"), blue("dev"), last("dev"), end, command};
    QTest::newRow("no separator") << "box" << Runs{start, last("box"), end, command};
    // Both kinds of slash separate and empty segments are kept: "a\/b/" gives "a", "", "b" and,
    // after the final slash, "".
    QTest::newRow("mixed and doubled separators")
        << "a\\/b/" << Runs{start, blue("a"), blue(""), blue("b"), last(""), end, command};
    // The slash of the closing tag separates like any other, so the text falls into "<b>x<" and
    // "b>".
    QTest::newRow("markup stays text")
        << "<b>x</b>" << Runs{start, blue("<b>x<"), last("b>"), end, command};
}

void TestBlockText::headerRuns()
{
    QFETCH(QString, cwd);
    QFETCH(Runs, expected);
    // The lists are compared run by run, so the same text divided differently fails.
    QCOMPARE(_buildHeaderRuns(cwd, QStringLiteral("dir")), expected);
}

void TestBlockText::headerLines_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("more");
    QTest::newRow("one line") << u"ls -l"_s << QStringList{u"ls -l"_s} << false;
    // An empty command still yields one empty line, so its header keeps a row.
    QTest::newRow("empty") << QString() << QStringList{QString()} << false;
    // The final line break ends "done" and adds no fourth, empty line.
    QTest::newRow("a pasted loop, its line break at the end")
        << u"for f in a b\ndo echo $f\ndone\n"_s
        << QStringList{u"for f in a b"_s, u"do echo $f"_s, u"done"_s} << false;
    QTest::newRow("CR LF, a blank line inside kept")
        << u"echo a\r\n\r\necho b\r\n"_s << QStringList{u"echo a"_s, QString(), u"echo b"_s}
        << false;
    QTest::newRow("as many lines as rows")
        << u"1\n2\n3\n4"_s << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s} << false;
    // Only the first four of the six lines are kept, and the flag tells that some were left out;
    // exactly four, as above, leave it false.
    QTest::newRow("more lines than rows")
        << u"1\n2\n3\n4\n5\n6"_s << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s} << true;
}

void TestBlockText::headerLines()
{
    QFETCH(QString, command);
    const HeaderLines lines = headerLinesOf(command);
    QTEST(lines.lines, "lines");
    QTEST(lines.more, "more");
    // The row count has to agree with the lines kept: 4 for the six-line command, not 6.
    QCOMPARE(headerRowsOf(command), lines.lines.size());
}

void TestBlockText::time_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("padded") << QTime(9, 5, 3) << "09:05:03";
    QTest::newRow("evening") << QTime(21, 40, 0) << "21:40:00";
    QTest::newRow("midnight") << QTime(0, 0, 7) << "00:00:07";
    // 47159999 ms is 13:05:59.999: the fraction is cut off, as rounding would give 13:06:00.
    QTest::newRow("microseconds dropped")
        << QTime::fromMSecsSinceStartOfDay(47159999) << "13:05:59";
}

void TestBlockText::time()
{
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    QCOMPARE(_formatTime(QDateTime(QDate(2024, 3, 1), time)), expected);
}

void TestBlockText::result_data()
{
    QTest::addColumn<std::optional<int>>("status");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected"); // the runs' texts joined with '|'
    const QString check(QChar(glyphs::kCheck)), cross(QChar(glyphs::kCross));
    // A status of 0 is a known success, so an unknown one is an empty optional; -1 ms is an
    // unknown duration.
    QTest::newRow("nothing known") << std::optional<int>() << qint64(-1) << QString();
    QTest::newRow("success") << std::optional<int>(0) << qint64(85) << check + u"|  85 ms"_s;
    // A failure puts its status in the same run as the cross, while success shows no number; 4249
    // ms becomes seconds with one decimal.
    QTest::newRow("failure") << std::optional<int>(127) << qint64(4249)
                             << cross + u" 127|  4.2 s"_s;
    // 187 s is 3 minutes and 7 seconds, the seconds padded to two digits.
    QTest::newRow("minutes") << std::optional<int>(0) << qint64(187000) << check + u"|  3 m 07 s"_s;
    QTest::newRow("hours") << std::optional<int>(130) << qint64(7'500'000)
                           << cross + u" 130|  2 h 05 m"_s;
    // The two leading spaces only set the duration off from a status, so they are absent here; 999
    // is the last value below a full second.
    QTest::newRow("no status, a duration") << std::optional<int>() << qint64(999) << u"999 ms"_s;
}

void TestBlockText::result()
{
    QFETCH(std::optional<int>, status);
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    QStringList texts;
    for (const TextRun &run : _buildResultRuns(status, ms))
        texts << run.text;
    // The '|' makes the borders between runs visible; colours are not compared here.
    QCOMPARE(texts.join(u'|'), expected);
}

// No application object is created, so a test added here that needs widgets would have to change
// this macro.
QTEST_APPLESS_MAIN(TestBlockText)
#include "tst_block_text.moc"
