// The mark scanner: marks found however the text is cut into chunks, forged or broken
// marks never acting, and what is held back between chunks staying bounded.
#include "core/shell/shell_marks.h"

#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {

// The scanner under test is built with this value, and a mark counts only when one of its fields
// is exactly sorrel=n0nce.
const QString Nonce = u"n0nce"_s;

// Uses the common spelling, ESC ] to open and BEL to close. Rows that need ST, the C1 characters
// or a missing terminator spell their sequence out by hand.
QString osc(const QString &body)
{
    return u"\x1b]"_s + body + u'\a';
}

// Text as it is, marks as ⟦A⟧ ⟦B⟧ ⟦C⟧ ⟦D:status⟧ ⟦7:path⟧. Fails on a text segment that
// is empty or follows another one: a feed joins adjacent text.
QString render(const QList<ShellSegment> &segments)
{
    QString out;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const ShellSegment &s = segments.at(i);
        using K = ShellSegment::Kind;
        switch (s.kind) {
        case K::Text:
            // Looks only inside one list, so text split over two feed calls is not reported. The
            // odd string is in no expected value, which makes the comparison fail and shows where
            // the join went wrong.
            if (s.text.isEmpty() || (i > 0 && segments.at(i - 1).kind == K::Text))
                out += u"<badly joined text>"_s;
            out += s.text;
            break;
        case K::PromptStart:
            out += u"⟦A⟧"_s;
            break;
        case K::PromptEnd:
            out += u"⟦B⟧"_s;
            break;
        case K::OutputStart:
            out += u"⟦C⟧"_s;
            break;
        case K::CommandEnd:
            out += u"⟦D:%1⟧"_s.arg(s.status);
            break;
        case K::Directory:
            out += u"⟦7:"_s + s.text + u"⟧"_s;
            break;
        }
    }
    return out;
}

// Cuts must be ascending positions inside the text. The text's end is added as the last cut, so
// "abc" with cut 1 is fed as "a" and "bc", and with no cuts it goes in as one piece.
QString scanInPieces(const QString &text, const QList<qsizetype> &cuts)
{
    ShellMarkScanner scanner(Nonce);
    QString out;
    qsizetype from = 0;
    for (qsizetype to : cuts + QList<qsizetype>{text.size()}) {
        out += render(scanner.feed(QStringView(text).sliced(from, to - from)));
        from = to;
    }
    // Whatever feed kept back has to come out here, or rows ending in an unfinished sequence would
    // lose their tail.
    return out + render(scanner.finish());
}

} // namespace

class TestShellMarks : public QObject
{
    Q_OBJECT
private slots:
    void findsMarksInAnyChunking_data();
    void findsMarksInAnyChunking();
    void holdsBackABoundedAmount();
    void withoutANonceNothingCounts();
};

// Expected values are in the notation of render. An empty one means that the sequence is swallowed
// whole: neither a mark nor stray text comes out.
void TestShellMarks::findsMarksInAnyChunking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Starts with a semicolon so that it can be appended as one more field: "133;A" becomes
    // "133;A;sorrel=n0nce".
    const QString n = u";sorrel="_s + Nonce;
    const QString a = osc(u"133;A"_s + n), b = osc(u"133;B"_s + n), c = osc(u"133;C"_s + n);

    QTest::newRow("plain text") << u"hello\r\nworld"_s << u"hello\r\nworld"_s;
    // The directory loses its host, box, and is percent-decoded: %20 turns into a space and the
    // two bytes %C3%A9 into one é.
    QTest::newRow("a whole command")
        << osc(u"7;file://box/tmp/a%20b/%C3%A9"_s + n) + a + u"$ "_s + b + u"ls\r\n"_s + c +
               u"out\r\n"_s + osc(u"133;D;1"_s + n)
        << u"⟦7:/tmp/a b/é⟧⟦A⟧$ ⟦B⟧ls\r\n⟦C⟧out\r\n⟦D:1⟧"_s;
    // ST is two characters here, ESC and a backslash, so the piecewise runs also cut through the
    // middle of the terminator.
    QTest::newRow("ended by ST") << u"\x1b]133;D;130"_s + n + u"\x1b\\"_s << u"⟦D:130⟧"_s;
    QTest::newRow("C1 introducer and ST") << u"\u009d133;A"_s + n + u"\u009c"_s << u"⟦A⟧"_s;
    // The nonce may stand between other fields or come last, and fields the scanner does not know
    // do not spoil a mark.
    QTest::newRow("other fields beside the nonce")
        << osc(u"133;A;aid=7"_s + n + u";k=v"_s) + osc(u"133;D;2;x=y"_s + n) << u"⟦A⟧⟦D:2⟧"_s;
    QTest::newRow("directory without host") << osc(u"7;file:///x/y"_s + n) << u"⟦7:/x/y⟧"_s;
    // The byte FF cannot occur in UTF-8. It becomes one replacement character, and the b after it
    // survives.
    QTest::newRow("directory with invalid UTF-8")
        << osc(u"7;file://h/a%FFb"_s + n) << u"⟦7:/a\uFFFDb⟧"_s;

    // Forgeries and other mark-shaped sequences: gone, and no mark.
    QTest::newRow("forged end without nonce") << u"x"_s + osc(u"133;D;0"_s) + u"y"_s << u"xy"_s;
    QTest::newRow("forged end, wrong nonce") << osc(u"133;D;0;sorrel=guess"_s) << QString();
    // Together with the next row this pins an exact match: neither n0nc, a prefix of the nonce,
    // nor n0nce0, which begins with it, is enough.
    QTest::newRow("forged end, nonce cut short")
        << osc(u"133;D;0;sorrel="_s + Nonce.chopped(1)) << QString();
    QTest::newRow("forged end, nonce too long") << osc(u"133;D;0"_s + n + u"0"_s) << QString();
    // The right nonce is present but stands where the status belongs, so there is no number to
    // report and no mark.
    QTest::newRow("forged end, nonce as status") << osc(u"133;D;sorrel="_s + Nonce) << QString();
    QTest::newRow("forged directory") << osc(u"7;file://h/etc;sorrel=guess"_s) << QString();
    QTest::newRow("another program's directory") << osc(u"7;file://h/etc"_s) << QString();
    QTest::newRow("unknown letter") << osc(u"133;P;k=i"_s + n) << QString();
    QTest::newRow("letter with a tail") << osc(u"133;AB"_s + n) << QString();
    QTest::newRow("status not a number") << osc(u"133;D;x"_s + n) << QString();
    QTest::newRow("no body") << osc(u"133"_s) + osc(u"7"_s) << QString();
    QTest::newRow("directory not a file URL") << osc(u"7;http://h/x"_s + n) << QString();
    QTest::newRow("directory without path") << osc(u"7;file://h"_s + n) << QString();
    // %00 would decode to a NUL inside the path, so the mark is dropped instead of giving a
    // directory.
    QTest::newRow("directory with NUL") << osc(u"7;file://h/a%00b"_s + n) << QString();

    // Other sequences stay text, for the filters after this one.
    const QString title = osc(u"0;title"_s), colour = u"\x1b[1;32mgreen\x1b[0m"_s;
    QTest::newRow("title") << title << title;
    QTest::newRow("colours") << colour << colour;
    // 1337 begins with 133, 13 is the start of 133, and 71 begins with 7. The number has to match
    // as a whole before a sequence is swallowed.
    QTest::newRow("similar numbers") << osc(u"1337;x"_s) + osc(u"13;x"_s) + osc(u"71;x"_s)
                                     << osc(u"1337;x"_s) + osc(u"13;x"_s) + osc(u"71;x"_s);
    QTest::newRow("ESC at the very end") << u"abc\x1b"_s << u"abc\x1b"_s;
    QTest::newRow("unfinished mark at the end") << u"abc\x1b]133;A"_s + n << u"abc\x1b]133;A"_s + n;

    // A sequence cut off by something no mark holds is text; what cut it is looked at anew.
    QTest::newRow("cut by a line break")
        << u"\x1b]133;A"_s + n + u"\nrest"_s << u"\x1b]133;A"_s + n + u"\nrest"_s;
    QTest::newRow("cut by another escape")
        << u"\x1b]133;A"_s + n + u"\x1b[0m"_s + b << u"\x1b]133;A"_s + n + u"\x1b[0m⟦B⟧"_s;
    // The ESC that breaks off the first mark opens the second, so it must be scanned again and not
    // be passed on with the broken text.
    QTest::newRow("cut by a new mark") << u"\x1b]133;A"_s + b << u"\x1b]133;A⟦B⟧"_s;
    QTest::newRow("doubled ESC") << u"\x1b"_s + a << u"\x1b⟦A⟧"_s;
    // Here a lone ESC stands right before a C1 introducer: the ESC stays text and the introducer
    // still opens a mark.
    QTest::newRow("colours around marks")
        << u"\x1b[1mx\x1b[0m"_s + a + u"\x1b[32my\x1b\u009d133;B"_s + n + u"\a"_s
        << u"\x1b[1mx\x1b[0m⟦A⟧\x1b[32my\x1b⟦B⟧"_s;
    QTest::newRow("cut by a C1 introducer")
        << u"\x1b]133;A\u009d133;B"_s + n + u"\a"_s << u"\x1b]133;A⟦B⟧"_s;

    // Too long for a mark: passed on as text, terminator and all.
    const QString longMark =
        u"\x1b]133;A"_s + n + u";"_s + QString(ShellMarkScanner::MaxMarkLength, u'x') + u'\a';
    // The run of x alone is as long as the limit, so the sequence exceeds it whatever the limit
    // is. The mark after it shows that scanning recovers.
    QTest::newRow("overlong") << longMark + a << longMark + u"⟦A⟧"_s;
}

// Each row must render the same when fed whole, one character at a time, and in two pieces.
void TestShellMarks::findsMarksInAnyChunking()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(scanInPieces(text, {}), expected);
    QList<qsizetype> everyCharacter;
    for (qsizetype i = 1; i < text.size(); ++i)
        everyCharacter.append(i);
    QCOMPARE(scanInPieces(text, everyCharacter), expected);
    // The loop below scans the whole text once per cut, so its work grows with the square of the
    // length. Longer rows end after the first two ways.
    if (text.size() > 300)
        return;
    for (qsizetype i = 1; i < text.size(); ++i)
        QCOMPARE(scanInPieces(text, {i}), expected);
}

void TestShellMarks::holdsBackABoundedAmount()
{
    // An OSC 133 that never ends, and one that starts over and over.
    const QString endless = u"\x1b]133;A;"_s + QString(100000, u'x');
    // One unit is 8 characters and the pieces below are 7, so the cuts drift through each position
    // inside the unit.
    QString restarts;
    for (int i = 0; i < 20000; ++i)
        restarts += u"\x1b]133;D;"_s;
    for (const QString &text : {endless, restarts}) {
        ShellMarkScanner scanner(Nonce);
        QString out;
        qsizetype most = 0;
        for (qsizetype i = 0; i < text.size(); i += 7) {
            out += render(
                scanner.feed(QStringView(text).sliced(i, qMin<qsizetype>(7, text.size() - i))));
            // Sampled after each feed, since finish would empty what is held.
            most = qMax(most, scanner.heldLength());
        }
        QVERIFY(most <= ShellMarkScanner::MaxMarkLength);
        // Neither text contains a finished mark, so what comes out must equal the input: the bound
        // may not be kept by dropping characters.
        QCOMPARE(out + render(scanner.finish()), text);
    }
}

void TestShellMarks::withoutANonceNothingCounts()
{
    // Braces are needed: with round ones the line would declare a function.
    ShellMarkScanner scanner{QString()};
    // The first mark has an empty nonce field, equal to the scanner's own empty nonce, and the
    // second has no such field. Both are swallowed without acting, and only the x is left.
    QCOMPARE(render(scanner.feed(osc(u"133;A;sorrel="_s) + u"x"_s + osc(u"133;B"_s))), u"x"_s);
}

QTEST_GUILESS_MAIN(TestShellMarks)
#include "tst_shell_marks.moc"
