#include "core/output/live_output.h"

#include <QRandomGenerator>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

class TestLiveOutput : public QObject
{
    Q_OBJECT
private slots:
    void equalsWholeBufferOverRandomChunks_data();
    void equalsWholeBufferOverRandomChunks();
    void snapshotsDoNotChange();
    void clearStartsAfresh();
    void startAfterSettledText();
    void takenPartsLeaveTheHeldSequenceHeld();
    void finishedLinesReadBackEveryWay_data();
    void finishedLinesReadBackEveryWay();
    void utf8SizeCountsEveryUnit_data();
    void utf8SizeCountsEveryUnit();
    void nextEscapeOrC1FindsTheFirst();
};

void TestLiveOutput::equalsWholeBufferOverRandomChunks_data()
{
    QTest::addColumn<QString>("alphabet");
    QTest::addColumn<int>("length");
    // Characters that exercise sequences, listing rules, field splitting and trimming.
    QTest::newRow("sequences and listings") << u"\x1b\x1b[[[0;? !m~dd--a \n\n\r x9"_s << 120;
    QTest::newRow("unicode white space") << u"d- ax\u0085\ufeff\u3000\u2028\u00a0\t\n"_s << 120;
    QTest::newRow("long listing lines") << u"d-  abc d e f g h i j k l\x1b[m\n"_s << 600;
    QTest::newRow("no line feeds at all") << u"\r\x1b[2Kd 1 2 3 4 5 6 7 8 9 % "_s << 600;
    QTest::newRow("long held sequences") << u"\x1b[0123456789;;;;;;; x\n\x1b[d-"_s << 600;
}

// After every chunk the live text is exactly what filtering the whole buffer gives, and a
// tail kept up to date from one snapshot to a later one (as a view does once a frame)
// equals the later one's.
void TestLiveOutput::equalsWholeBufferOverRandomChunks()
{
    QFETCH(QString, alphabet);
    QFETCH(int, length);
    QRandomGenerator rng(12345);
    for (int round = 0; round < 300; ++round) {
        QString input;
        const int len = rng.bounded(length);
        for (int i = 0; i < len; ++i)
            input += alphabet[rng.bounded(alphabet.size())];
        LiveOutput live;
        QString buffer;
        LiveText shown;
        QString tail;
        qsizetype pos = 0;
        while (pos < input.size()) {
            const qsizetype piece =
                1 + rng.bounded(int(std::min<qsizetype>(12, input.size() - pos)));
            const QStringView chunk = QStringView(input).sliced(pos, piece);
            live.append(chunk);
            buffer += chunk;
            pos += piece;
            const QString expected = decorateDirectoryListing(stripAnsi(buffer));
            const LiveText snapshot = live.snapshot();
            if (snapshot.toString() != expected) {
                qWarning() << "buffer" << buffer;
                QCOMPARE(snapshot.toString(), expected);
            }
            if (rng.bounded(3) == 0)
                continue; // no frame for this one
            snapshot.updateTail(tail, shown);
            shown = snapshot;
            if (tail != snapshot.tail()) {
                qWarning() << "buffer" << buffer;
                QCOMPARE(tail, snapshot.tail());
            }
        }
        QCOMPARE(live.strippedText(), stripAnsi(buffer));
    }
}

void TestLiveOutput::snapshotsDoNotChange()
{
    LiveOutput live;
    live.append(u"drwx 1 u g 4 Jan 1 12:00 my dir\nd 1 2 3 4 5 6 7 x\x1b[3"_s);
    const LiveText early = live.snapshot();
    const QString earlyText = early.toString();
    live.append(u"2m y\nmore text that follows\x1b[0m\n"_s);
    live.append(u"-rw 1 u g 4 Jan 1 12:00 last"_s);
    QCOMPARE(early.toString(), earlyText);
    QCOMPARE(live.snapshot().committed(), u"\ue5ff my dir\n\ue5ff x y\nmore text that follows\n"_s);
    QCOMPARE(live.snapshot().tail(), u"\uf15b last"_s);
}

void TestLiveOutput::clearStartsAfresh()
{
    LiveOutput live;
    live.append(u"old\nline\x1b["_s);
    const LiveText before = live.snapshot();
    live.clear();
    QVERIFY(live.isEmpty());
    QCOMPARE(live.snapshot().toString(), QString());
    live.append(u"new"_s);
    QVERIFY(live.snapshot().documentId() != before.documentId());
    QCOMPARE(live.snapshot().toString(), u"new"_s);
    QCOMPARE(before.toString(), u"old\nline\x1b["_s);
}

// A buffer can start after the settled text of a completed output: it shows it first,
// but its stripped text is only what was appended.
void TestLiveOutput::startAfterSettledText()
{
    LiveOutput live;
    live.startAfter(u"\ue5ff dir\nsettled\n"_s);
    QVERIFY(!live.hasText());
    live.appendStripped(u"rest of a line\r\nd-----"_s);
    live.append(u" 1/2/2024 \x1b[1mMy Documents"_s);
    QCOMPARE(live.snapshot().toString(),
             u"\ue5ff dir\nsettled\nrest of a line\n\ue5ff Documents"_s);
    QCOMPARE(live.strippedText(), u"rest of a line\r\nd----- 1/2/2024 My Documents"_s);
    QCOMPARE(live.size(), 14 + live.strippedText().size()); // the settled text's 14

    LiveOutput::StrippedParts parts = live.takeStrippedParts();
    QCOMPARE(parts.settledText(), u"\ue5ff dir\nsettled\n"_s);
    QCOMPARE(parts.takeText(), u"rest of a line\r\nd----- 1/2/2024 My Documents"_s);
    QVERIFY(live.isEmpty());
}

// The stream goes on after the parts are taken: a sequence split there is still removed
// once it ends.
void TestLiveOutput::takenPartsLeaveTheHeldSequenceHeld()
{
    LiveOutput live;
    live.append(u"red>\x1b[3"_s);
    LiveOutput::StrippedParts parts = live.takeStrippedParts();
    QCOMPARE(parts.held, u"\x1b[3"_s);
    QCOMPARE(parts.join(), u"red>\x1b[3"_s);
    QCOMPARE(parts.takeText(), u"red>"_s);
    QVERIFY(!live.hasText());
    QCOMPARE(live.held(), u"\x1b[3"_s);
    live.append(u"1mx"_s);
    QCOMPARE(live.snapshot().toString(), u"x"_s);
}

void TestLiveOutput::finishedLinesReadBackEveryWay_data()
{
    QTest::addColumn<QString>("input");
    // Lines read back from their decorated form, from it and a CR, and packed ones (trimmed,
    // blank but for spaces, listing entries, a lone surrogate), then an unfinished one.
    QTest::newRow("each kind of line")
        << u"plain\nwith cr\r\n  trimmed \n\r\n\n \t\ndrwx 1 u g 4 Jan 1 12:00 my dir\r\n"
           u"\x1b[1m\u00e9t\u00e9\x1b[0m \r\n-a---- x\n"_s +
               QChar(0xD83D) + u"\nlast"_s;
    // Packed lines of over a thousand bytes each, enough for more than one piece, among
    // lines that are not packed.
    QString pieces;
    for (qsizetype i = 0; i <= LiveOutput::kPackedPiece / 1000; ++i)
        pieces += u" \u00e9"_s + QString(1000, u'x') + u"\r\nok\n"_s;
    QTest::newRow("packed pieces") << pieces;
}

// The finished lines read back in order, from the end, line by line (from a position too)
// and joined are the stripped text's lines, whatever form each one was kept in.
void TestLiveOutput::finishedLinesReadBackEveryWay()
{
    QFETCH(QString, input);
    LiveOutput live;
    live.append(input);
    QStringList expected = stripAnsi(input).split(u'\n');
    expected.removeLast(); // the current line
    QCOMPARE(live.finishedLines(), expected.size());

    QStringList forward, backward;
    live.forEachLine(LiveOutput::Order::FirstToLast, [&](QStringView line) {
        forward.append(line.toString());
        return true;
    });
    live.forEachLine(LiveOutput::Order::LastToFirst, [&](QStringView line) {
        backward.prepend(line.toString());
        return true;
    });
    QCOMPARE(forward, expected);
    QCOMPARE(backward, expected);
    int visited = 0;
    live.forEachLine(LiveOutput::Order::FirstToLast, [&](QStringView) { return ++visited < 2; });
    QCOMPARE(visited, 2);

    LiveOutput::StrippedParts parts = live.strippedParts();
    LiveOutput::StrippedParts::Lines lines(parts);
    const auto lineRead = [&lines] {
        return lines.line().toString() + (lines.endsWithCr() ? u"\r"_s : QString());
    };
    QStringList read;
    LiveOutput::StrippedParts::Lines::Position middle;
    while (lines.next()) {
        read.append(lineRead());
        if (lines.lineStart().index == expected.size() / 2)
            middle = lines.lineStart();
    }
    QCOMPARE(read, expected);
    lines.seek(middle);
    QStringList rest;
    while (lines.next())
        rest.append(lineRead());
    QCOMPARE(rest, expected.mid(expected.size() / 2));

    QCOMPARE(parts.takeText(), stripAnsi(input));
    QCOMPARE(live.strippedText(), stripAnsi(input)); // taking the copy left the buffer's own
}

void TestLiveOutput::utf8SizeCountsEveryUnit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");
    // Long enough to be counted eight units at a time, with a rest counted one by one.
    const QString mixed = u"ascii \u00e9\u07ff \u0800\u2713\uffff \U0001F600 end"_s.repeated(7);
    QTest::newRow("ASCII") << u"plain text, no more than that."_s.repeated(3) << qint64(90);
    QTest::newRow("one to four bytes") << mixed << qint64(mixed.toUtf8().size());
    QTest::newRow("lone surrogates, two each") << QString(19, QChar(0xDC00)) << qint64(38);
}

// The size the budget counts held text in, however it is laid out in memory.
void TestLiveOutput::utf8SizeCountsEveryUnit()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    for (qsizetype from = 0; from < 8; ++from)
        QCOMPARE(utf8Size(QStringView(text).sliced(from)) + utf8Size(QStringView(text).first(from)),
                 bytes);
}

// Every unit that may start a sequence, at every place in and after the first eight-unit
// step, is found first; neighbours of the C1 range and of ESC are not.
void TestLiveOutput::nextEscapeOrC1FindsTheFirst()
{
    const QList<char16_t> near = {0x1a, 0x1c, 0x7f, 0xa0, 0x11b, 0x180, 0x2080};
    QString plain;
    for (int i = 0; i < 24; ++i)
        plain += QChar(near[i % near.size()]);
    QCOMPARE(nextEscapeOrC1(QStringView(plain).utf16(), 0, plain.size()), plain.size());
    for (const char16_t hit : {char16_t(0x1b), char16_t(0x80), char16_t(0x9d), char16_t(0x9f)}) {
        for (qsizetype at = 0; at < plain.size(); ++at) {
            QString text = plain;
            text[at] = QChar(hit);
            text[plain.size() - 1] = QChar(0x1b); // a later one
            QCOMPARE(nextEscapeOrC1(QStringView(text).utf16(), 0, text.size()), at);
            QCOMPARE(nextEscapeOrC1(QStringView(text).utf16(), at + 1, text.size()),
                     at + 1 < text.size() ? text.size() - 1 : text.size());
        }
    }
}

QTEST_APPLESS_MAIN(TestLiveOutput)
#include "tst_live_output.moc"
