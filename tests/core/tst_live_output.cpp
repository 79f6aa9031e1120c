#include "live_output.h"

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
}

// After every chunk the live text is exactly what filtering the whole buffer gives.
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
        qsizetype pos = 0;
        while (pos < input.size()) {
            const qsizetype piece =
                1 + rng.bounded(int(std::min<qsizetype>(12, input.size() - pos)));
            const QStringView chunk = QStringView(input).sliced(pos, piece);
            live.append(chunk);
            buffer += chunk;
            pos += piece;
            const QString expected = decorateDirectoryListing(stripAnsi(buffer));
            if (live.snapshot().toString() != expected) {
                qWarning() << "buffer" << buffer;
                QCOMPARE(live.snapshot().toString(), expected);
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

QTEST_APPLESS_MAIN(TestLiveOutput)
#include "tst_live_output.moc"
