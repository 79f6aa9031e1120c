#include "core/output/completed_output.h"
#include "core/output/live_output.h"
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"

#include <QRandomGenerator>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

class TestCompletedOutput : public QObject
{
    Q_OBJECT
private slots:
    void equalsTheWholeOverRandomCompletions_data();
    void equalsTheWholeOverRandomCompletions();
    void completedTextIsTheLiveText_data();
    void completedTextIsTheLiveText();
    void settledEnd_data();
    void settledEnd();
    void clearingCommandSettlesNothing();
};

void TestCompletedOutput::equalsTheWholeOverRandomCompletions_data()
{
    QTest::addColumn<QStringList>("pieces");
    // Pieces of text that the clean-up rules and the listing rules react to, the line
    // terminators and white space they tell apart, and control sequences to split; "|"
    // parts them here.
    QTest::newRow("prompts, headers, listings")
        << u"PS |ps C:\\x>|>|$ |#|Mode|  LastWriteTime| Length |Name|Directory:|d-----|-a----|d|-|"
           u"x|a b c d e f g h i j| |\t|\r|\n|\r\n|\n\n"_s.split(u'|');
    QTest::newRow("unusual white space and sequences")
        << u"PS x>|mode|word| |\n|\r\n|\u2028|\u2029|\u0085|\ufeff|\u3000|\x1b[|\x1b[3|1m|m|\x1b|0;"_s
               .split(u'|');
    // Whole lines, most of them ones that cleaning leaves as they are, so that the
    // completed text is mostly the live text's own with its end added.
    QTest::newRow("lines, now and then one that cleaning changes")
        << u"log line \x1b[1mone\x1b[0m\r\n|log line two\r\n|"
           u"-rw-r--r-- 1 u g 12 Jan 1 12:00 a file\r\n|d----- 1/2/2024 3:04 PM My Dir\r\n|"
           u"    indented code\r\n|caf\u00e9 \u2713 \ufeff\r\n|ends in a CR\r|x\r\n|\r\n|\n|"
           u"  PS C:\\x>\r\n|PS C:\\x> |Directory: C:\\x\r\n|Mode  LastWriteTime Length Name\r\n|"
           u"line\rmode x\r\n|\u2028ps q>\r\n|$ |> "_s.split(u'|');
}

// The workspace completes a block, and when more output follows it runs again and is
// completed again from its settled text and the rest. Whatever the text and wherever
// the chunks and the completions fall, each completed text is the one the whole output
// gives, and the live text of a block running again is its settled text followed by the
// rest, live.
void TestCompletedOutput::equalsTheWholeOverRandomCompletions()
{
    QFETCH(QStringList, pieces);
    QRandomGenerator rng(4711);
    for (int round = 0; round < 2000; ++round) {
        QString input;
        const int count = rng.bounded(60);
        for (int i = 0; i < count; ++i)
            input += pieces[rng.bounded(int(pieces.size()))];

        LiveOutput buffer;
        QString raw;
        bool completed = false;
        CompletedOutput done;
        qsizetype pos = 0;
        while (pos < input.size()) {
            const qsizetype size = 1 + rng.bounded(int(std::min<qsizetype>(9, input.size() - pos)));
            const QStringView chunk = QStringView(input).sliced(pos, size);
            pos += size;
            raw += chunk;
            buffer.append(chunk);
            if (completed && buffer.hasText()) {
                const QString settled = done.text.first(done.settled);
                LiveOutput again;
                again.startAfter(settled);
                again.appendStripped(done.unsettled);
                LiveOutput::StrippedParts since = buffer.takeStrippedParts();
                const QString sinceText = since.takeText();
                again.appendStripped(sinceText);
                again.append(since.held);
                buffer = std::move(again);
                completed = false;
                const QString live =
                    decorateDirectoryListing(done.unsettled + sinceText + since.held);
                if (buffer.snapshot().toString() != settled + live) {
                    qWarning() << "output" << raw;
                    QCOMPARE(buffer.snapshot().toString(), settled + live);
                }
            }
            if (completed || rng.bounded(3) != 0)
                continue;
            LiveOutput::StrippedParts parts = buffer.takeStrippedParts();
            done = completeOutput(std::move(parts), false);
            finishText(done);
            completed = true;
            const QString whole = decorateDirectoryListing(cleanOutput(raw));
            if (done.text != whole) {
                qWarning() << "output" << raw;
                QCOMPARE(done.text, whole);
            }
            QVERIFY(done.settled == 0 || done.text.at(done.settled - 1) == u'\n');
        }
    }
}

void TestCompletedOutput::completedTextIsTheLiveText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("shared");
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += u"-rw-r--r-- 1 u g %1 Jan 1 12:00 f%1\r\n  log \x1b[1mline\x1b[0m %1\r\n"_s.arg(i);
    const QString echo = u"cat x\r\n"_s;
    QTest::newRow("ordinary lines, then the prompt") << echo + lines + u"PS /x> "_s << true;
    QTest::newRow("a prompt that cleaning keeps, after a blank line")
        << echo + lines + u"\r\nuser@box:~$ "_s << true;
    QTest::newRow("the prompt line is cleaned away") << echo + lines + u"\r\nPS C:\\x>"_s << false;
    QTest::newRow("a directory line before the end")
        << echo + u"    Directory: C:\\x\r\n"_s + lines + u"PS /x> "_s << false;
    QTest::newRow("a listing header after carriage returns")
        << echo + lines + u"\r\rMode LastWriteTime Length Name\r\n"_s + lines + u"PS /x> "_s
        << false;
    QTest::newRow("a blank first line, trimmed away") << u"\r\n"_s + lines + u"PS /x> "_s << false;
}

// Where cleaning leaves every line as the live text shows it, the completed text is the
// live document itself with its last line added: no second copy of a large output. A
// snapshot taken before still reads what it read.
void TestCompletedOutput::completedTextIsTheLiveText()
{
    QFETCH(QString, output);
    QFETCH(bool, shared);
    LiveOutput buffer;
    for (qsizetype at = 0; at < output.size(); at += 1000)
        buffer.append(
            QStringView(output).sliced(at, std::min<qsizetype>(1000, output.size() - at)));
    const LiveText before = buffer.snapshot();
    const QString shownBefore = before.toString();

    CompletedOutput done = completeOutput(buffer.takeStrippedParts(), false);
    CompletedOutput copy = done;
    finishText(done);
    QCOMPARE(done.text, decorateDirectoryListing(cleanOutput(output)));
    QCOMPARE(done.text.constData() == before.committed().constData(), shared);
    QCOMPARE(before.toString(), shownBefore);
    finishText(copy); // a second copy of the result gives the same text
    QCOMPARE(copy.text, done.text);
}

void TestCompletedOutput::settledEnd_data()
{
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<QString>("unsettled");
    QTest::newRow("ordinary lines: the last whole one stays") << u"a\r\nb\r\nc"_s << u"b\r\nc"_s;
    QTest::newRow("no line before the last whole one") << u"a\nb"_s << u"a\nb"_s;
    QTest::newRow("a prompt line may settle") << u"a\nPS x>\nb\n"_s << u"b\n"_s;
    QTest::newRow("not before a prompt line") << u"a\nb\n  ps x>\n"_s << u"b\n  ps x>\n"_s;
    QTest::newRow("not across a blank line") << u"a\n\nb\nc"_s << u"a\n\nb\nc"_s;
    QTest::newRow("not inside a listing header") << u"a\nb\nMode\nLastWriteTime Length Name\n"_s
                                                 << u"b\nMode\nLastWriteTime Length Name\n"_s;
    QTest::newRow("not next to a directory line")
        << u"a\nb\nDirectory: x\nc\n"_s << u"b\nDirectory: x\nc\n"_s;
}

// Output is settled up to the last line break that no clean-up rule reaches across, so
// that little of it is kept to be cleaned again.
void TestCompletedOutput::settledEnd()
{
    QFETCH(QString, stripped);
    QFETCH(QString, unsettled);
    QCOMPARE(QStringView(stripped).sliced(sorrel::settledEnd(stripped)), unsettled);

    QString lines;
    for (int i = 0; i < 10000; ++i)
        lines += u"-rw-r--r-- 1 u g 12 Jan 1 12:00 file%1\r\n"_s.arg(i);
    const CompletedOutput done = completeOutput(QString(), lines + stripped, {}, false);
    QCOMPARE(done.unsettled, unsettled);
    QCOMPARE(done.text, decorateDirectoryListing(cleanOutput(lines + stripped)));
}

void TestCompletedOutput::clearingCommandSettlesNothing()
{
    const CompletedOutput done = completeOutput(QString(), u"\x1b[2Jjunk\n$ "_s, {}, true);
    QCOMPARE(done.text, u"\n"_s);
    QCOMPARE(done.settled, 0);
    QCOMPARE(done.unsettled, u"\x1b[2Jjunk\n$ "_s);
}

QTEST_APPLESS_MAIN(TestCompletedOutput)
#include "tst_completed_output.moc"
