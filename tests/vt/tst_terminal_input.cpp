// The terminal screen from the keyboard and the mouse: the bytes keys, typed text, pastes
// and mouse reports become, in the modes a full-screen program asked for.

#include "vt/terminal_screen.h"

#include <QTest>

using namespace sorrel;

// Checks the bytes TerminalScreen makes of keys, text, pastes and mouse events. Where modes
// matter, a test first feeds the escape sequences a program would send, because encoding depends
// on the state they leave in the screen, and then compares what the encode call returns. Apart
// from encodesText, the tests also check that takeOutput() stays empty: input bytes go back to the
// caller and do not mix with the screen's answers to queries. Each table row gets a fresh 24 by 80
// screen, so no mode carries over.
class TestTerminalInput : public QObject
{
    Q_OBJECT

private slots:
    // QTest pairs a slot with the one of the same name ending in _data and runs it once for each
    // row; renaming one alone breaks the pair.
    void encodesKeys_data();
    void encodesKeys();
    void encodesText_data();
    void encodesText();
    void bracketsPastesOnlyWhenAsked();
    void reportsTheWheelInTheMouseModeAsked_data();
    void reportsTheWheelInTheMouseModeAsked();
    void reportsButtonsAndMovesInTheModeAsked_data();
    void reportsButtonsAndMovesInTheModeAsked();
};

void TestTerminalInput::encodesKeys_data()
{
    QTest::addColumn<QByteArray>("modes"); // what the program sent first
    QTest::addColumn<TerminalKey>("key");
    QTest::addColumn<KeyModifiers>("modifiers");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray normal;
    // Mode ?1 switches the cursor keys to their application form: the final letter stays, but ESC
    // O replaces ESC [ in front of it.
    const QByteArray application("\x1b[?1h");
    const KeyModifiers none;
    QTest::newRow("Up, normal cursor keys")
        << normal << TerminalKey::Up << none << QByteArray("\x1b[A");
    QTest::newRow("Up, application cursor keys")
        << application << TerminalKey::Up << none << QByteArray("\x1bOA");
    QTest::newRow("Left, application cursor keys")
        << application << TerminalKey::Left << none << QByteArray("\x1bOD");
    // The modifier parameter is 1 plus Shift 1, Alt 2 and Control 4, so Control alone gives 5. The
    // leading 1 is there only to make room for a second parameter.
    QTest::newRow("Ctrl+Right") << normal << TerminalKey::Right
                                << KeyModifiers(KeyModifier::Control) << QByteArray("\x1b[1;5C");
    QTest::newRow("Home") << normal << TerminalKey::Home << none << QByteArray("\x1b[H");
    QTest::newRow("End") << normal << TerminalKey::End << none << QByteArray("\x1b[F");
    QTest::newRow("PgUp") << normal << TerminalKey::PageUp << none << QByteArray("\x1b[5~");
    QTest::newRow("PgDn") << normal << TerminalKey::PageDown << none << QByteArray("\x1b[6~");
    QTest::newRow("Insert") << normal << TerminalKey::Insert << none << QByteArray("\x1b[2~");
    QTest::newRow("Delete") << normal << TerminalKey::Delete << none << QByteArray("\x1b[3~");
    // F1 to F4 are ESC O with P to S; from F5 on the keys are numbers closed by a tilde.
    QTest::newRow("F1") << normal << TerminalKey::F1 << none << QByteArray("\x1bOP");
    QTest::newRow("F4") << normal << TerminalKey::F4 << none << QByteArray("\x1bOS");
    QTest::newRow("F5") << normal << TerminalKey::F5 << none << QByteArray("\x1b[15~");
    // The numbers have gaps at 16 and 22, so F10 is 21 and F12 is 24; they cannot be had by adding
    // to F5's 15.
    QTest::newRow("F10") << normal << TerminalKey::F10 << none << QByteArray("\x1b[21~");
    QTest::newRow("F12") << normal << TerminalKey::F12 << none << QByteArray("\x1b[24~");
    QTest::newRow("Esc") << normal << TerminalKey::Escape << none << QByteArray("\x1b");
    QTest::newRow("Tab") << normal << TerminalKey::Tab << none << QByteArray("\t");
    // A tab byte cannot carry Shift, so back-tab has a sequence of its own.
    QTest::newRow("Shift+Tab") << normal << TerminalKey::Tab << KeyModifiers(KeyModifier::Shift)
                               << QByteArray("\x1b[Z");
    // Backspace sends DEL, not the BS control 0x08, which is what Ctrl+h stands for.
    QTest::newRow("Backspace") << normal << TerminalKey::Backspace << none << QByteArray("\x7f");
    QTest::newRow("Enter") << normal << TerminalKey::Enter << none << QByteArray("\r");
    // Alt puts an ESC in front of the bytes the key sends without it.
    QTest::newRow("Alt+Enter") << normal << TerminalKey::Enter << KeyModifiers(KeyModifier::Alt)
                               << QByteArray("\x1b\r");
}

void TestTerminalInput::encodesKeys()
{
    QFETCH(QByteArray, modes);
    QFETCH(TerminalKey, key);
    QFETCH(KeyModifiers, modifiers);
    QFETCH(QByteArray, bytes);
    TerminalScreen screen(24, 80);
    // The modes have to be fed before the key is encoded; the same Up gives other bytes
    // afterwards.
    screen.feed(modes);
    QCOMPARE(screen.encodeKey(key, modifiers), bytes);
    QCOMPARE(screen.takeOutput(), QByteArray()); // keys are returned, never queued
}

void TestTerminalInput::encodesText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<KeyModifiers>("modifiers");
    QTest::addColumn<QByteArray>("bytes");

    const KeyModifiers ctrl(KeyModifier::Control);
    const KeyModifiers alt(KeyModifier::Alt);
    QTest::newRow("plain UTF-8") << QStringLiteral("é中") << KeyModifiers()
                                 << QByteArray("\xc3\xa9\xe4\xb8\xad");
    // The text already holds the shifted letter, so Shift has nothing to add.
    QTest::newRow("Shift alone changes nothing")
        << QStringLiteral("A") << KeyModifiers(KeyModifier::Shift) << QByteArray("A");
    // Control keeps the low five bits of the character: c is 0x63, which leaves 0x03.
    QTest::newRow("Ctrl+c") << QStringLiteral("c") << ctrl << QByteArray("\x03");
    // X is 0x58 and x is 0x78; both leave 0x18, so case is lost under Control.
    QTest::newRow("Ctrl+Shift+X is Ctrl+X")
        << QStringLiteral("X") << (ctrl | KeyModifier::Shift) << QByteArray("\x18");
    QTest::newRow("Ctrl+o (nano's write out)") << QStringLiteral("o") << ctrl << QByteArray("\x0f");
    // m is 0x6d and leaves 0x0d, the same byte Enter sends, so a program cannot tell the two
    // apart.
    QTest::newRow("Ctrl+m is CR") << QStringLiteral("m") << ctrl << QByteArray("\r");
    QTest::newRow("Ctrl+j is LF") << QStringLiteral("j") << ctrl << QByteArray("\n");
    // The rule reaches past the letters: [ is 0x5b and leaves 0x1b.
    QTest::newRow("Ctrl+[ is Esc") << QStringLiteral("[") << ctrl << QByteArray("\x1b");
    QTest::newRow("Alt+x") << QStringLiteral("x") << alt << QByteArray("\x1bx");
    QTest::newRow("Alt+.") << QStringLiteral(".") << alt << QByteArray("\x1b.");
    // Control is applied first and the ESC of Alt goes in front of the result; the ESC itself is
    // not changed.
    QTest::newRow("Ctrl+Alt+c") << QStringLiteral("c") << (ctrl | KeyModifier::Alt)
                                << QByteArray("\x1b\x03");
}

void TestTerminalInput::encodesText()
{
    QFETCH(QString, text);
    QFETCH(KeyModifiers, modifiers);
    QFETCH(QByteArray, bytes);
    TerminalScreen screen(24, 80);
    QCOMPARE(screen.encodeText(text, modifiers), bytes);
}

void TestTerminalInput::bracketsPastesOnlyWhenAsked()
{
    TerminalScreen screen(24, 80);
    // The line break and the é show that a paste keeps its LF and goes out as UTF-8, with or
    // without brackets.
    const QString text = QStringLiteral("two\nlines é");
    QVERIFY(!screen.bracketedPasteRequested());
    QCOMPARE(screen.encodePaste(text), text.toUtf8());

    screen.feed("\x1b[?2004h");
    QVERIFY(screen.bracketedPasteRequested());
    QCOMPARE(screen.encodePaste(text), "\x1b[200~" + text.toUtf8() + "\x1b[201~");

    // Switching the mode off must bring back the bare text, or the shell that follows would
    // receive the markers as input.
    screen.feed("\x1b[?2004l");
    QVERIFY(!screen.bracketedPasteRequested());
    QCOMPARE(screen.encodePaste(text), text.toUtf8());
    QCOMPARE(screen.takeOutput(), QByteArray());
}

void TestTerminalInput::reportsTheWheelInTheMouseModeAsked_data()
{
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<MouseMode>("mode");
    QTest::addColumn<QByteArray>("wheelUp"); // at row 1, column 2

    QTest::newRow("no mouse mode: no report") << QByteArray() << MouseMode::None << QByteArray();
    // ?1000 chooses which events are reported and ?1006 how they are written. Wheel up is button
    // 64, and positions go out counted from 1 with the column first, so row 1, column 2 becomes
    // 3;2.
    QTest::newRow("clicks, SGR reports")
        << QByteArray("\x1b[?1000h\x1b[?1006h") << MouseMode::Click << QByteArray("\x1b[<64;3;2M");
    QTest::newRow("drags, SGR reports")
        << QByteArray("\x1b[?1002h\x1b[?1006h") << MouseMode::Drag << QByteArray("\x1b[<64;3;2M");
    QTest::newRow("every move, SGR reports")
        << QByteArray("\x1b[?1003h\x1b[?1006h") << MouseMode::Move << QByteArray("\x1b[<64;3;2M");
    // The classic form writes each value as one byte with 32 added: 64 gives 0x60, column 3 gives
    // 0x23 and row 2 gives 0x22.
    QTest::newRow("clicks, classic reports")
        << QByteArray("\x1b[?1000h") << MouseMode::Click << QByteArray("\x1b[M\x60\x23\x22");
    QTest::newRow("switched off again")
        << QByteArray("\x1b[?1000h\x1b[?1000l") << MouseMode::None << QByteArray();
}

void TestTerminalInput::reportsTheWheelInTheMouseModeAsked()
{
    QFETCH(QByteArray, modes);
    QFETCH(MouseMode, mode);
    QFETCH(QByteArray, wheelUp);
    TerminalScreen screen(24, 80);
    screen.feed(modes);
    QCOMPARE(screen.mouseMode(), mode);
    QCOMPARE(screen.encodeWheel(1, 2, true), wheelUp);
    QCOMPARE(screen.takeOutput(), QByteArray());
}

void TestTerminalInput::reportsButtonsAndMovesInTheModeAsked_data()
{
    QTest::addColumn<QByteArray>("modes");
    // Left press at row 1 column 2, a move to column 5 with it held, its release there,
    // Ctrl+Alt+right press and release (the modifiers show in both), then a move with no button to
    // row 3 column 6, each report separated by |.
    QTest::addColumn<QByteArray>("reports");

    // Five separators make six empty reports, one for each call in the test.
    QTest::newRow("no mouse mode") << QByteArray() << QByteArray("|||||");
    // A classic release does not name its button, it sends 3: # is 32 + 3. The right press with
    // Alt 8 and Control 16 is 32 + 2 + 24 = 58, a colon, and its release 59, a semicolon. Moves
    // are not reported in this mode, which leaves two entries empty.
    QTest::newRow("clicks, classic form")
        << QByteArray("\x1b[?1000h") << QByteArray("\x1b[M #\"||\x1b[M#&\"|\x1b[M:&\"|\x1b[M;&\"|");
    // The SGR form keeps the button in a release and marks it with a small m instead. Here 26 is
    // right button 2 plus 24 for the modifiers, with no 32 added.
    QTest::newRow("clicks, SGR form")
        << QByteArray("\x1b[?1000h\x1b[?1006h")
        << QByteArray("\x1b[<0;3;2M||\x1b[<0;6;2m|\x1b[<26;6;2M|\x1b[<26;6;2m|");
    // A move with a button held adds 32 to the button, so a left drag is 32. The last move has no
    // button down and stays unreported.
    QTest::newRow("drags, SGR form")
        << QByteArray("\x1b[?1002h\x1b[?1006h")
        << QByteArray("\x1b[<0;3;2M|\x1b[<32;6;2M|\x1b[<0;6;2m|\x1b[<26;6;2M|\x1b[<26;6;2m|");
    // The press comes at a cell the pointer was not known to be in, so a move goes out before it
    // in the same entry. Moves without a button are 32 + 3 = 35.
    QTest::newRow("every move, SGR form")
        << QByteArray("\x1b[?1003h\x1b[?1006h")
        << QByteArray("\x1b[<35;3;2M\x1b[<0;3;2M|\x1b[<32;6;2M|\x1b[<0;6;2m|\x1b[<26;6;2M|"
                      "\x1b[<26;6;2m|\x1b[<35;7;4M");
    // The urxvt form writes decimal numbers but adds 32 to the button alone: a drag is 32 + 32 =
    // 64, a release 32 + 3 = 35, while column and row stay as they are.
    QTest::newRow("drags, urxvt form")
        << QByteArray("\x1b[?1002h\x1b[?1015h")
        << QByteArray("\x1b[32;3;2M|\x1b[64;6;2M|\x1b[35;6;2M|\x1b[58;6;2M|\x1b[59;6;2M|");
}

void TestTerminalInput::reportsButtonsAndMovesInTheModeAsked()
{
    QFETCH(QByteArray, modes);
    QFETCH(QByteArray, reports);
    TerminalScreen screen(24, 80);
    screen.feed(modes);
    const KeyModifiers ctrlAlt = KeyModifier::Control | KeyModifier::Alt;
    // A braced list is evaluated from left to right, and the order matters: the moves depend on
    // the button pressed or released before them and on the last position.
    const QList<QByteArray> sent{
        screen.encodeMouseButton(1, 2, MouseButton::Left, true),
        screen.encodeMouseMove(1, 5),
        screen.encodeMouseButton(1, 5, MouseButton::Left, false),
        screen.encodeMouseButton(1, 5, MouseButton::Right, true, ctrlAlt),
        screen.encodeMouseButton(1, 5, MouseButton::Right, false, ctrlAlt),
        screen.encodeMouseMove(3, 6),
    };
    // Splitting at | works because no report contains that character; a new row must keep to this.
    QCOMPARE(sent, reports.split('|'));
    QCOMPARE(screen.takeOutput(), QByteArray());
}

// Runs with a QCoreApplication but no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestTerminalInput)
#include "tst_terminal_input.moc"
