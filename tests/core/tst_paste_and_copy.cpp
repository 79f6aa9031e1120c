// Text crossing the terminal's edge: a paste into a running program carries no control
// that acts as a key of its own, and a copy carries no escape sequence, whole or in part.
#include "core/input/paste_filter.h"
#include "core/output/clipboard_text.h"

#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

// Each test slot runs once per row of the slot with the same name plus _data, which Qt Test calls
// first. Both tests compare a pure string-to-string function with the row's second column, so a
// new case needs only a new row.
class TestPasteAndCopy : public QObject
{
    Q_OBJECT
private slots:
    void paste_data();
    void paste();
    void copy_data();
    void copy();
};

void TestPasteAndCopy::paste_data()
{
    // Column names and types must match the QFETCH calls in paste(), or the fetch fails at run
    // time.
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("sent");
    QTest::newRow("text, tabs and wide characters stay")
        << u"ls\t-l \u00e9\u00a0\u4e2d\U0001F600"_s << u"ls\t-l \u00e9\u00a0\u4e2d\U0001F600"_s;
    // Only the ESC byte goes. The rest, [201~, stays as plain text, which can no longer end the
    // paste, and each LF becomes CR.
    QTest::newRow("the end of a bracketed paste cannot pass")
        << u"echo safe-looking\x1b[201~\necho INJECTED > file\n"_s
        << u"echo safe-looking[201~\recho INJECTED > file\r"_s;
    // CR followed by LF is one break, but LF followed by CR is two: d\n\re gives d\r\re.
    QTest::newRow("CRLF, LF and CR each one CR")
        << u"a\r\nb\nc\rd\n\re\r\n\r\n"_s << u"a\rb\rc\rd\r\re\r\r"_s;
    QTest::newRow("C0 controls and DEL") << u"\x03\x04\x1a\x1c\x00x\x08\x7f\x1b"_s << u"x"_s;
    // Unlike a copy, a paste loses just the introducer: 201~ after U+009B is kept.
    QTest::newRow("C1 controls, 8-bit CSI and OSC among them")
        << u"a\u0080\u0085b\u009b201~c\u009d52;c;QQ==\u009c\u009f"_s << u"ab201~c52;c;QQ=="_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestPasteAndCopy::paste()
{
    QFETCH(QString, pasted);
    QFETCH(QString, sent);
    QCOMPARE(filterPaste(pasted), sent);
}

void TestPasteAndCopy::copy_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("copied");
    // Without an ESC before them, ]52;c; and [0m are ordinary text and stay.
    QTest::newRow("text, tabs and line breaks stay") << u"a\tb\r\nc\n\u4e2d\U0001F600 ]52;c; [0m"_s
                                                     << u"a\tb\r\nc\n\u4e2d\U0001F600 ]52;c; [0m"_s;
    QTest::newRow("CSI with parameters and intermediates")
        << u"\x1b[1;31mred\x1b[0m \x1b[?2004h\x1b[2 q\x1b[>c."_s << u"red ."_s;
    // The literal is split because \x07 followed by the a of after would read as one longer hex
    // escape.
    QTest::newRow("OSC 52 ended by BEL") << u"before\x1b]52;c;SU5KRUNURUQ=\x07"
                                            u"after"_s
                                         << u"beforeafter"_s;
    QTest::newRow("OSC ended by ST, a hyperlink around text")
        << u"\x1b]0;title\x1b\\\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\"_s << u"link"_s;
    QTest::newRow("DCS, APC, PM and SOS strings")
        << u"\x1bPq#0;1\x1b\\a\x1b_apc\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x1b\\d"_s << u"abcd"_s;
    QTest::newRow("C1 forms") << u"\u009d52;c;QQ==\u009cx\u009b31my\u0090dcs\u009cz\u0085"_s
                              << u"xyz"_s;
    QTest::newRow("short forms") << u"\x1b(B\x1b"
                                    u"7\x1b=\x1bMx\x1b#8\x1b%G\x1b\\"_s
                                 << u"x"_s;
    // The line feed ends the hidden part and is itself kept, so b survives.
    QTest::newRow("a string that never ends hides the rest of its line")
        << u"a\x1b]52;c;QUFB\nb"_s << u"a\nb"_s;
    // CAN is dropped and x shows. In the second string, ESC ends the title and opens the colour
    // sequence, leaving y.
    QTest::newRow("CAN cancels a string, ESC starts the next sequence")
        << u"\x1b]0;t\x18x\x1b]2;t\x1b[31my"_s << u"xy"_s;
    QTest::newRow("a control sequence cut short") << u"\x1b[31\nx\x1b[1\u00e9"_s << u"\nx\u00e9"_s;
    QTest::newRow("ESC before a non-escape and at the end")
        << u"\x1b\u00e9\x1b\x1b"_s << u"\u00e9"_s;
    QTest::newRow("other controls") << u"a\x07\x08\x00\x0c\x7f\u0080\u0085\u0099b"_s << u"ab"_s;
}

void TestPasteAndCopy::copy()
{
    QFETCH(QString, shown);
    QFETCH(QString, copied);
    QCOMPARE(clipboardText(shown), copied);
}

QTEST_APPLESS_MAIN(TestPasteAndCopy)
#include "tst_paste_and_copy.moc"
