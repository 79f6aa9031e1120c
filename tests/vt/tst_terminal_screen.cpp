// The terminal screen as full-screen programs draw on it: what they draw, the modes they
// switch, and what they are answered.

#include "vt/terminal_screen.h"

#include <QTest>

using namespace sorrel;

namespace {

QString describe(const std::optional<ScreenRgb> &color)
{
    if (!color)
        return QStringLiteral("default");
    return QStringLiteral("%1,%2,%3").arg(color->red).arg(color->green).arg(color->blue);
}

// The cell's look in one string, so a table row states it in one column.
QString describeLook(const ScreenCell &cell)
{
    QStringList parts{describe(cell.foreground), describe(cell.background)};
    if (cell.bold)
        parts << QStringLiteral("bold");
    if (cell.dim)
        parts << QStringLiteral("dim");
    if (cell.strike)
        parts << QStringLiteral("strike");
    if (cell.underline)
        parts << QStringLiteral("underline");
    if (cell.italic)
        parts << QStringLiteral("italic");
    if (cell.reverse)
        parts << QStringLiteral("reverse");
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestTerminalScreen : public QObject
{
    Q_OBJECT

private slots:
    void showsTextWithItsAttributes_data();
    void showsTextWithItsAttributes();
    void wideCharactersTakeTwoCells_data();
    void wideCharactersTakeTwoCells();
    void switchesToTheAlternateScreenAndBack_data();
    void switchesToTheAlternateScreenAndBack();
    void resizeKeepsWhatStillFits();
    void resizeBelowTheScrollMarginsScrollsTheWholeScreen();
    void survivesStreamsThatBrokeTheEmulator_data();
    void survivesStreamsThatBrokeTheEmulator();
    void recordsTheRowsThatChanged_data();
    void recordsTheRowsThatChanged();
    void tracksTheCursor();
    void answersQueriesThroughTheOutput();
    void answersColourQueries_data();
    void answersColourQueries();
    void paletteColoursAreAllDistinct();
    void columnSwitchClearsAndHomes_data();
    void columnSwitchClearsAndHomes();
};

void TestTerminalScreen::showsTextWithItsAttributes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("look");

    QTest::newRow("plain text has default colours") << QByteArray("X") << "default default";
    // libvterm's palette: its own 16 colours and grey ramp, the xterm colour cube.
    QTest::newRow("16-colour foreground") << QByteArray("\x1b[31mX") << "205,49,49 default";
    QTest::newRow("bright background") << QByteArray("\x1b[104mX") << "default 59,142,234";
    QTest::newRow("256-colour cube") << QByteArray("\x1b[38;5;196mX") << "255,0,0 default";
    QTest::newRow("256-colour grey background")
        << QByteArray("\x1b[48;5;244mX") << "default 133,133,133";
    QTest::newRow("truecolour both")
        << QByteArray("\x1b[38;2;1;2;3;48;2;250;251;252mX") << "1,2,3 250,251,252";
    QTest::newRow("bold underline italic reverse")
        << QByteArray("\x1b[1;4;3;7mX") << "default default bold underline italic reverse";
    QTest::newRow("reset after attributes")
        << QByteArray("\x1b[1;31m\x1b[0mX") << "default default";
    QTest::newRow("underline off keeps bold")
        << QByteArray("\x1b[1;4m\x1b[24mX") << "default default bold";
    QTest::newRow("faint and struck") << QByteArray("\x1b[2;9mX") << "default default dim strike";
    QTest::newRow("normal intensity ends faint and bold")
        << QByteArray("\x1b[1;2m\x1b[22;9mX") << "default default strike";
    QTest::newRow("a 2 inside a colour is no faint")
        << QByteArray("\x1b[38;2;2;2;2;48;5;2mX") << "2,2,2 13,188,121";
    QTest::newRow("a font choice leaves faint on")
        << QByteArray("\x1b[2m\x1b[11m\x1b[10mX") << "default default dim";
    QTest::newRow("reset ends faint") << QByteArray("\x1b[2m\x1b[mX") << "default default";
}

void TestTerminalScreen::showsTextWithItsAttributes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, look);
    TerminalScreen screen(4, 10);
    screen.feed(bytes);
    const ScreenCell cell = screen.cell(0, 0);
    QCOMPARE(cell.text, QStringLiteral("X"));
    QCOMPARE(describeLook(cell), look);
    QCOMPARE(screen.cell(0, 1).text, QString()); // what follows is blank
}

void TestTerminalScreen::wideCharactersTakeTwoCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("widths"); // cell by cell, up to the first blank
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("CJK") << QStringLiteral("中a") << QList<int>{2, 0, 1}
                         << QStringList{"中", "", "a"};
    QTest::newRow("emoji outside the BMP") << QStringLiteral("\U0001F600b") << QList<int>{2, 0, 1}
                                           << QStringList{QStringLiteral("\U0001F600"), "", "b"};
    QTest::newRow("combining mark joins its base")
        << QStringLiteral("e\u0301x") << QList<int>{1, 1} << QStringList{"e\u0301", "x"};
}

void TestTerminalScreen::wideCharactersTakeTwoCells()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, widths);
    QFETCH(QStringList, cells);
    TerminalScreen screen(2, 10);
    screen.feed(text.toUtf8());
    for (int column = 0; column < widths.size(); ++column) {
        QCOMPARE(screen.cell(0, column).width, widths.at(column));
        QCOMPARE(screen.cell(0, column).text, cells.at(column));
    }
    QCOMPARE(screen.screenText(), text);
}

void TestTerminalScreen::switchesToTheAlternateScreenAndBack_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("1049, with the cursor saved") << 1049;
    QTest::newRow("1047") << 1047;
    QTest::newRow("47, the oldest form") << 47;
}

void TestTerminalScreen::switchesToTheAlternateScreenAndBack()
{
    QFETCH(int, mode);
    TerminalScreen screen(5, 20);
    screen.feed("shell line");
    QVERIFY(!screen.altScreenActive());

    // Byte by byte: a switch split between two reads still counts.
    for (char c : QStringLiteral("\x1b[?%1h").arg(mode).toLatin1())
        screen.feed(QByteArrayView(&c, 1));
    QVERIFY(screen.altScreenActive());
    screen.feed("\x1b[H\x1b[2Jeditor");
    QCOMPARE(screen.screenText(), QStringLiteral("editor"));

    screen.feed(QStringLiteral("\x1b[?%1l").arg(mode).toLatin1());
    QVERIFY(!screen.altScreenActive());
    QCOMPARE(screen.screenText(), QStringLiteral("shell line"));
}

void TestTerminalScreen::resizeKeepsWhatStillFits()
{
    TerminalScreen screen(4, 20);
    screen.feed("hello\r\nworld");
    screen.resize(10, 40);
    QCOMPARE(screen.rows(), 10);
    QCOMPARE(screen.columns(), 40);
    QCOMPARE(screen.screenText(), QStringLiteral("hello\nworld"));
    screen.feed("!");
    QCOMPARE(screen.screenText(), QStringLiteral("hello\nworld!"));

    screen.resize(4, 3);
    QCOMPARE(screen.cell(0, 0).text, QStringLiteral("h"));
    QVERIFY(screen.cursorColumn() < 3);
    QCOMPARE(screen.cell(0, 3).text, QString()); // outside the grid: blank

    screen.resize(0, -5);
    QCOMPARE(screen.rows(), 1);
    QCOMPARE(screen.columns(), 2);
    screen.feed("\xe4\xb8\xad\xe4\xb8\xad"); // wide characters still fit
    QCOMPARE(screen.cell(0, 0).width, 2);
}

void TestTerminalScreen::resizeBelowTheScrollMarginsScrollsTheWholeScreen()
{
    TerminalScreen screen(10, 20);
    screen.feed("one\r\ntwo\r\nthree\x1b[5;10r\x1b[3;2H");
    screen.resize(3, 5);
    QCOMPARE(screen.cursorRow(), 2); // the cursor stays where it was
    QCOMPARE(screen.cursorColumn(), 1);
    screen.feed("\n!");
    QCOMPARE(screen.screenText(), QStringLiteral("two\nthree\n !"));
    screen.feed("\x1b[S");
    QCOMPARE(screen.screenText(), QStringLiteral("three\n !"));

    // Repeating a character before any was printed repeats a blank, and returns (libvterm
    // 0.1 looped for ever; found by the fuzzer).
    TerminalScreen fresh(2, 5);
    fresh.feed("\x1b[31m\x1b[3b!");
    QCOMPARE(fresh.screenText(), QStringLiteral("   !"));

    // Long runs of sub-parameters are cut short, not written past libvterm's list (found
    // by the fuzzer); the sequence still ends where it did.
    fresh.feed("\x1b\xcf[" + QByteArray(40, ':') + "7l\x1b![" + QByteArray(40, ':') + "7l\x1b[" +
               QByteArray(40, ':') + "7l\r\n" + QByteArray("\x1b[1;") + QByteArray(30, ';') +
               "31mok");
    QCOMPARE(fresh.screenText(), QStringLiteral("   !\nok"));

    // A cursor saved before the screen shrank comes back on the grid at once, so the next
    // character lands there and not outside the grid (found by the fuzzer).
    screen.resize(10, 20);
    screen.feed("\x1b[8;15H\x1b"
                "7");
    screen.resize(3, 5);
    screen.feed("\x1b"
                "8!");
    QCOMPARE(screen.cell(2, 4).text, QStringLiteral("!"));
    QCOMPARE(screen.cursorRow(), 2);
    QCOMPARE(screen.cursorColumn(), 4);
}

// Streams the fuzzer found to break libvterm 0.1, fed in the pieces given: the screen shows
// what it should and keeps the cursor on the grid.
void TestTerminalScreen::survivesStreamsThatBrokeTheEmulator_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QString>("text");

    // Insert mode ("\x1b[4h") makes a cursor off the left edge crash at the next character.
    const QByteArray insert = "\x1b[4hab\r";
    // A C1 control shows as a blank; a lead byte cut off by anything else shows as U+FFFD, and
    // so does the continuation byte left alone after it.
    const QString blankThenC = QStringLiteral("\u00a0cab");
    const QString cutOff = QStringLiteral("\uFFFD\uFFFDcab");
    QTest::newRow("C1 control as UTF-8") << QByteArrayList{insert + "\xc2\x82"
                                                                    "c"}
                                         << blankThenC;
    QTest::newRow("C1 control as UTF-8 across feeds")
        << QByteArrayList{insert + "\xc2", "\x82", "c"} << blankThenC;
    QTest::newRow("C1 control as UTF-8, lead before a sequence")
        << QByteArrayList{insert + "\xc2\x1b[m\x82"
                                   "c"}
        << cutOff;
    QTest::newRow("C1 control as UTF-8, lead before a control and across feeds")
        << QByteArrayList{insert + "\xc2", "\a", "\x82", "c"} << cutOff;
    QTest::newRow("C1 control as UTF-8, lead before a title")
        << QByteArrayList{insert + "\xc2\x1b]0;\xa0\a\x82"
                                   "c"}
        << cutOff;
    QTest::newRow("C1 control as UTF-8, lead before a single shift")
        << QByteArrayList{insert + "\xc2\x1bN\xa0\x82"
                                   "c"}
        << QStringLiteral("\uFFFD\uFFFD\uFFFDcab");
    // libvterm 0.1 looped for ever repeating a lone combining mark, of width 0.
    QTest::newRow("repeat after a lone combining mark is cancelled")
        << QByteArrayList{"a\x1b[2;1H\xcc\x81\x1b[3b!"} << QStringLiteral("a\n!");
    QTest::newRow("repeat after a title ending in ASCII is cancelled too")
        << QByteArrayList{"a\x1b[2;1H\xcc\x81\x1b]0;t\a\x1b[3b!"} << QStringLiteral("a\n!");
    QTest::newRow("repeat after ASCII repeats it")
        << QByteArrayList{"ab\x1b[3", "bc"} << QStringLiteral("abbbbc");
    QTest::newRow("long sub-parameter run after an escape with a DEL inside")
        << QByteArrayList{"\x1b!\x7f[" + QByteArray(40, ':') + "7lok"} << QStringLiteral("ok");
    QTest::newRow("long sub-parameter run after a dropped string, its ESC and a DEL")
        << QByteArrayList{"\x1b_body\x1b\x7f[" + QByteArray(40, ':') + "7lok"}
        << QStringLiteral("ok");
    QTest::newRow("a byte above ASCII ends a sequence: what follows is text")
        << QByteArrayList{"\x1b[\x95" + QByteArray(20, ':') + "ok"}
        << QStringLiteral("::::::::::\n::::::::::\nok");
    // libvterm 0.1 overflowed a long parameter and moved by what was left of it.
    QTest::newRow("parameter past 32 bits, capped")
        << QByteArrayList{"\x1b[4294967296Cx\r\n\x1b[2147483648", "Gy"}
        << QStringLiteral("         x\n         y");
    QTest::newRow("parameter across feeds with a control inside")
        << QByteArrayList{"\x1b[1", "\x0b", "0Gx"} << QStringLiteral("\n         x");
    // libvterm wrote one code point past its buffer here (seen with its own sanitized build).
    QTest::newRow("sequence cut short by a control, then text")
        << QByteArrayList{"~\xdb\x02"
                          "8~\xe2\x80",
                          "\r\n!"}
        << QStringLiteral("~\uFFFD8~\uFFFD\n!");
    QTest::newRow("ordinary UTF-8 text is untouched")
        << QByteArrayList{"\xc2\xb0\xe2\x80\x94\xc2\xb7\xc2", "\xa0\xc3\xa9\xe2\x80\x9c"}
        << QStringLiteral("\u00b0\u2014\u00b7\u00a0\u00e9\u201c");
}

void TestTerminalScreen::survivesStreamsThatBrokeTheEmulator()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QString, text);
    TerminalScreen screen(3, 10);
    for (const QByteArray &piece : pieces)
        screen.feed(piece);
    QCOMPARE(screen.screenText(), text);
    QVERIFY(screen.cursorColumn() >= 0 && screen.cursorColumn() < 10);
}

void TestTerminalScreen::recordsTheRowsThatChanged_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("rows");

    QTest::newRow("text on the cursor's row")
        << QByteArray("\x1b[3;1H") << QByteArray("abc") << QList<int>{2};
    QTest::newRow("cursor moves: old and new row")
        << QByteArray("\x1b[2;1H") << QByteArray("\x1b[5;1H") << QList<int>{1, 4};
    QTest::newRow("erase of one line")
        << QByteArray("\x1b[4;1Hxyz") << QByteArray("\x1b[2K") << QList<int>{3};
    QTest::newRow("scroll at the bottom moves every row")
        << QByteArray("\x1b[6;1Hz") << QByteArray("\n") << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("nothing visible changes")
        << QByteArray("abc") << QByteArray("\x1b[0m") << QList<int>{};
}

void TestTerminalScreen::recordsTheRowsThatChanged()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, rows);
    TerminalScreen screen(6, 10);
    QCOMPARE(screen.takeDamagedRows().size(), 6); // a new screen must be painted whole
    screen.feed(before);
    screen.takeDamagedRows();
    screen.feed(bytes);
    QCOMPARE(screen.takeDamagedRows(), rows);
    QCOMPARE(screen.takeDamagedRows(), QList<int>{});

    screen.resize(3, 10);
    QCOMPARE(screen.takeDamagedRows(), (QList<int>{0, 1, 2}));
}

void TestTerminalScreen::tracksTheCursor()
{
    TerminalScreen screen(10, 20);
    screen.feed("\x1b[4;7H");
    QCOMPARE(screen.cursorRow(), 3);
    QCOMPARE(screen.cursorColumn(), 6);
    QVERIFY(screen.cursorVisible());
    screen.feed("\x1b[?25l");
    QVERIFY(!screen.cursorVisible());
    screen.feed("\x1b[?25h");
    QVERIFY(screen.cursorVisible());
}

void TestTerminalScreen::answersQueriesThroughTheOutput()
{
    TerminalScreen screen(10, 20);
    QCOMPARE(screen.takeOutput(), QByteArray());
    screen.feed("\x1b[c");
    const QByteArray attributes = screen.takeOutput();
    QVERIFY2(attributes.startsWith("\x1b[?") && attributes.endsWith('c'), attributes.constData());

    // Device control and private strings are dropped whole, status requests too, however
    // they are cut; CAN ends one early, and the text after each shows.
    for (const QByteArray piece :
         {"\x1bP$qm\x1b", "\\a",
          "\x1bP1000p junk\x18"
          "b",
          "\x1b_G payload\x07 still\x1b\\c", "\x1bP\x12\xc7$q", "m\x1b\x1b\\d"})
        screen.feed(piece);
    QCOMPARE(screen.takeOutput(), QByteArray());
    QCOMPARE(screen.screenText(), QString("abcd"));
    screen.feed("\x1b[H\x1b[2J");

    screen.feed("\x1b[3;5H\x1b[6n");
    // Encoding a key in between leaves the pending answer alone.
    QCOMPARE(screen.encodeKey(TerminalKey::Up), QByteArray("\x1b[A"));
    QCOMPARE(screen.takeOutput(), QByteArray("\x1b[3;5R"));
    QCOMPARE(screen.takeOutput(), QByteArray());
}

void TestTerminalScreen::answersColourQueries_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("background, BEL")
        << QByteArray("\x1b]11;?\a") << QByteArray("\x1b]11;rgb:0000/0000/0000\a");
    QTest::newRow("foreground, ST")
        << QByteArray("\x1b]10;?\x1b\\") << QByteArray("\x1b]10;rgb:d4d4/d4d4/d4d4\x1b\\");
    QTest::newRow("both in one") << QByteArray("\x1b]10;?;?\a")
                                 << QByteArray(
                                        "\x1b]10;rgb:d4d4/d4d4/d4d4\a\x1b]11;rgb:0000/0000/0000\a");
    QTest::newRow("palette entries, each answered")
        << QByteArray("\x1b]4;1;?;12;?;196;?\x1b\\")
        << QByteArray("\x1b]4;1;rgb:cdcd/3131/3131\x1b\\\x1b]4;12;rgb:3b3b/8e8e/eaea\x1b\\"
                      "\x1b]4;196;rgb:ffff/0000/0000\x1b\\");
    QTest::newRow("cut between feeds")
        << QByteArray("\x1b]1|1;|?\x1b|\\") << QByteArray("\x1b]11;rgb:0000/0000/0000\x1b\\");
    // Nothing else is answered: setting colours, the cursor's colour, the clipboard, titles.
    QTest::newRow("unasked") << QByteArray("\x1b]4;1;#ff0000\a\x1b]11;#ffffff\a\x1b]12;?\a"
                                           "\x1b]52;c;?\a\x1b]2;?\a\x1b]4;300;?\a")
                             << QByteArray();
}

void TestTerminalScreen::answersColourQueries()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, answer);
    TerminalScreen screen(10, 20);
    for (const QByteArray &piece : query.split('|'))
        screen.feed(piece);
    QCOMPARE(screen.takeOutput(), answer);
    QCOMPARE(screen.screenText(), QString()); // no query shows as text
}

void TestTerminalScreen::paletteColoursAreAllDistinct()
{
    TerminalScreen screen(4, 10);
    QList<ScreenRgb> seen;
    for (int index = 0; index < 16; ++index) {
        const ScreenRgb colour = screen.paletteColour(index);
        QVERIFY2(!seen.contains(colour), qPrintable(QString::number(index)));
        seen.append(colour);
        // Drawn cells show the colour that queries answer.
        screen.feed("\x1b[H\x1b[38;5;" + QByteArray::number(index) + "mX");
        QCOMPARE(screen.cell(0, 0).foreground, std::optional<ScreenRgb>(colour));
    }
}

void TestTerminalScreen::columnSwitchClearsAndHomes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");

    const QByteArray border("\x1b[2;5r\x1b[1;1Htop\x1b[4;3Hborder");
    QTest::newRow("to 132 columns") << border + "\x1b[?3h" << QString() << 0 << 0;
    QTest::newRow("to 80 columns") << border + "\x1b[?3l" << QString() << 0 << 0;
    QTest::newRow("among other modes") << border + "\x1b[?7;3h" << QString() << 0 << 0;
    // The margins went back to the whole screen: the last row scrolls it.
    QTest::newRow("margins reset") << border + "\x1b[?3h\x1b[6;1Hx\n"
                                   << "\n\n\n\nx" << 5 << 1;
    QTest::newRow("DECNCSM keeps the screen") << "\x1b[?95h" + border + "\x1b[?3h"
                                              << "top\n\n\n  border" << 3 << 8;
    QTest::newRow("DECNCSM off again")
        << "\x1b[?95h\x1b[?95l" + border + "\x1b[?3h" << QString() << 0 << 0;
}

void TestTerminalScreen::columnSwitchClearsAndHomes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, row);
    QFETCH(int, column);
    TerminalScreen screen(6, 20);
    screen.feed(bytes);
    QCOMPARE(screen.screenText(), text);
    QCOMPARE(screen.cursorRow(), row);
    QCOMPARE(screen.cursorColumn(), column);
    QCOMPARE(screen.columns(), 20); // the screen keeps the area's size
}

QTEST_GUILESS_MAIN(TestTerminalScreen)
#include "tst_terminal_screen.moc"
