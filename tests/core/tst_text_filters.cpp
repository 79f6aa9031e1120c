/*
 * Checks the functions that clean shell output for display: removing CSI escape sequences,
 * rewriting directory listings with a folder or file glyph, and trimming white space. The tables
 * pair an input with its exact output, and Qt Test runs a test slot once per row of the _data slot
 * that shares its name. CsiStripper, which takes text in pieces, is compared with stripAnsi on
 * random input, so the stripAnsi table is the base for both.
 */
#include "core/output/text_filters.h"

#include <QRandomGenerator>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {
const QString D = QString(QChar(kFolderGlyph)) + u' ';
const QString F = QString(QChar(kFileGlyph)) + u' ';
} // namespace

class TestTextFilters : public QObject
{
    Q_OBJECT
private slots:
    void stripAnsi_data();
    void stripAnsi();
    void stripAnsiInPieces();
    void decorate_data();
    void decorate();
    void trimming_data();
    void trimming();
};

// A sequence is removed only when complete: ESC [, then parameters, then intermediates, then one
// final byte from @ to ~. One that breaks this order or has no end stays in full.
void TestTextFilters::stripAnsi_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("colours") << u"\x1b[32mgreen\x1b[0m"_s << u"green"_s;
    QTest::newRow("private mode before prompt") << u"\x1b[?2004h$ "_s << u"$ "_s;
    QTest::newRow("256 colours") << u"\x1b[38;5;12mz"_s << u"z"_s;
    QTest::newRow("intermediate byte") << u"\x1b[ q"_s << QString();
    QTest::newRow("erase line keeps CR") << u"a\x1b[2K\rb"_s << u"a\rb"_s;
    QTest::newRow("OSC title stays") << u"\x1b]0;title\ay"_s << u"\x1b]0;title\ay"_s;
    QTest::newRow("two-char escape stays") << u"\x1bM"_s << u"\x1bM"_s;
    QTest::newRow("unfinished stays") << u"\x1b[12"_s << u"\x1b[12"_s;
    QTest::newRow("BEL is no final byte") << u"\x1b[1\ax"_s << u"\x1b[1\ax"_s;
    QTest::newRow("lone ESC at end") << u"ab\x1b"_s << u"ab\x1b"_s;
    QTest::newRow("ESC then a sequence") << u"\x1b\x1b[mX"_s << u"\x1bX"_s;
    // The search starts anew at the ESC that broke the first sequence. ESC [ 12 stays as text, and
    // the ESC [ m after it is removed.
    QTest::newRow("broken by ESC, next one removed") << u"\x1b[12\x1b[mX"_s << u"\x1b[12X"_s;
    // The space is an intermediate, after which no parameter may follow. The 1 therefore breaks
    // the sequence, and the m is not taken as its final byte.
    QTest::newRow("parameter after intermediate breaks") << u"\x1b[ 1mX"_s << u"\x1b[ 1mX"_s;
    QTest::newRow("params and intermediates") << u"a\x1b[1;2 !@b"_s << u"ab"_s;
    QTest::newRow("8-bit CSI stays") << u"\u009b31mx"_s << u"\u009b31mx"_s;
    QTest::newRow("LF breaks a sequence") << u"\x1b[3\nx"_s << u"\x1b[3\nx"_s;
    QTest::newRow("tilde final") << u"\x1b[2~z"_s << u"z"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestTextFilters::stripAnsi()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The qualification is needed, as the plain name would find this slot and not the function.
    QCOMPARE(sorrel::stripAnsi(input), expected);
}

// Any cut of the input into pieces gives the same text as the whole, once the
// pending tail is added back.
void TestTextFilters::stripAnsiInPieces()
{
    // ESC and [ are repeated to make sequence starts more frequent. The rest mixes parameters,
    // intermediates, final bytes and characters that break a sequence.
    const QString alphabet = u"\x1b\x1b[[[0;?9 /!@m~\ax\n\r"_s;
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (int round = 0; round < 2000; ++round) {
        QString input;
        const int len = rng.bounded(40);
        for (int i = 0; i < len; ++i)
            input += alphabet[rng.bounded(alphabet.size())];
        CsiStripper stripper;
        QString out;
        qsizetype pos = 0;
        while (pos < input.size()) {
            // With 5 characters left this gives 1 to 5: at least one, so the loop ends, and not
            // more than remain.
            const qsizetype piece = 1 + rng.bounded(int(input.size() - pos));
            stripper.feed(QStringView(input).sliced(pos, piece), out);
            pos += piece;
        }
        // stripAnsi leaves an unfinished sequence in its result, while the stripper still holds it
        // as pending, so the two match only once it is added.
        out += stripper.pending();
        QCOMPARE(out, sorrel::stripAnsi(input));
    }
}

// A trimmed line starting with d gets the folder glyph, and one starting with a hyphen the file
// glyph. The name is the ninth field onward, joined by single spaces, or the last field when there
// are eight or fewer. Other lines are only trimmed.
void TestTextFilters::decorate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("PowerShell folder keeps last word")
        << u"d----- 1/2/2024 3:04 PM My Documents"_s << D + u"Documents"_s;
    QTest::newRow("PowerShell file")
        << u"-a---- 1/2/2024 3:04 PM 1234 notes.txt"_s << F + u"notes.txt"_s;
    QTest::newRow("other attributes fall to hyphen rule")
        << u"-ar--- 1/2/2024 3:04 PM 10 a b.txt"_s << F + u"b.txt"_s;
    // Eight fields precede the name, so a, b and c are kept, but the two spaces before c shrink to
    // one.
    QTest::newRow("ls -l name with spaces")
        << u"drwxr-xr-x 2 u g 4096 Jan 1 12:00 a b  c"_s << D + u"a b c"_s;
    QTest::newRow("ls -l file") << u"-rw-r--r-- 1 u g 12 Jan 1 12:00 a.txt"_s << F + u"a.txt"_s;
    QTest::newRow("eight fields, no name")
        << u"drwxr-xr-x 2 u g 4096 Jan 1 12:00"_s << D + u"12:00"_s;
    QTest::newRow("any lower-case d") << u"done"_s << D + u"done"_s;
    QTest::newRow("padded d") << u"   done  "_s << D + u"done"_s;
    QTest::newRow("d sentence") << u"downloading 3 files"_s << D + u"files"_s;
    QTest::newRow("upper-case D stays") << u"Done"_s << u"Done"_s;
    QTest::newRow("Directory stays") << u"Directory listing"_s << u"Directory listing"_s;
    // The rule sees only the first character, so a table's underline is rewritten like a file
    // line.
    QTest::newRow("header underline") << u"---- ------------- ------ ----"_s << F + u"----"_s;
    QTest::newRow("double hyphen") << u"-- note"_s << F + u"note"_s;
    QTest::newRow("lone hyphen") << u"-"_s << F + u"-"_s;
    QTest::newRow("bare d-----") << u"d-----"_s << D + u"d-----"_s;
    QTest::newRow("bare -a----") << u"-a----"_s << F + u"-a----"_s;
    QTest::newRow("no rule") << u"la--- 1/2/2024 link"_s << u"la--- 1/2/2024 link"_s;
    QTest::newRow("CRLF") << u"a\r\nb"_s << u"a\nb"_s;
    QTest::newRow("trailing LF") << u"a\n"_s << u"a\n"_s;
    QTest::newRow("blank lines kept") << u"\n\n"_s << u"\n\n"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("trimmed") << u"  x  "_s << u"x"_s;
    QTest::newRow("CR inside a line stays") << u"10%\r20%"_s << u"10%\r20%"_s;
    QTest::newRow("U+2028 belongs to its line") << u"a\u2028b\nc"_s << u"a\u2028b\nc"_s;
    // NEL is trimmed at both ends yet does not split fields, so a, NEL and b remain one field, the
    // ninth.
    QTest::newRow("NEL trimmed but not a separator")
        << u"\u0085d 1 2 3 4 5 6 7 a\u0085b  c\u0085"_s << D + u"a\u0085b c"_s;
    // BOM does split: the fields are the hyphen, a and b, and with fewer than nine the last one is
    // the name.
    QTest::newRow("BOM trimmed and splits fields") << u"\ufeff- a\ufeffb"_s << F + u"b"_s;
    QTest::newRow("ideographic space splits")
        << u"d 1 2 3 4 5 6 7\u3000x\u3000\u3000y"_s << D + u"x y"_s;
}

void TestTextFilters::decorate()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(decorateDirectoryListing(input), expected);
}

void TestTextFilters::trimming_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ASCII") << u" \t\r\n\v\fx y \t"_s << u"x y"_s;
    // QString::trimmed would leave the BOM in place, since QChar::isSpace does not count it as a
    // space.
    QTest::newRow("NEL, NBSP, BOM") << u"\u0085\u00a0\ufeffx\ufeff\u0085"_s << u"x"_s;
    QTest::newRow("wide spaces") << u"\u2003\u2028\u3000x\u202f\u205f\u1680"_s << u"x"_s;
    QTest::newRow("zero-width space is not white space") << u"\u200bx"_s << u"\u200bx"_s;
    QTest::newRow("all white") << u" \u0085 "_s << QString();
}

void TestTextFilters::trimming()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(trimmed(input), expected);
}

// The filters need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestTextFilters)
#include "tst_text_filters.moc"
