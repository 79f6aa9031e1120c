// Find in the history: what matches, in which order the matches are stepped through, that
// searching in slices finds what one pass would, and that a running block's output,
// searched again only where it changed, finds what a search from scratch finds.
#include "core/output/history_search.h"

#include <QElapsedTimer>
#include <QTest>

using namespace sorrel;

Q_DECLARE_METATYPE(SearchQuery)

class TestHistorySearch : public QObject
{
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
    void stepsInHistoryOrderFromTheNewest();
    void anyCaseFindsWhatQtFinds();
    void slicesFindWhatOnePassFinds();
    void keepsTheNewestWhenThereAreTooMany();
    void changedOutputFindsWhatAFreshSearchFinds_data();
    void changedOutputFindsWhatAFreshSearchFinds();
    void currentStaysOnItsPlaceThroughAChange();
};

namespace {

std::vector<HistorySearch::Document> twoBlocks()
{
    return {{QStringLiteral("grep Error log"), QStringLiteral("error: one\nan ERROR\n")},
            {QStringLiteral("ls"), QStringLiteral("errors.txt\nnotes\n")}};
}

QString describe(const HistorySearch &search)
{
    QStringList found;
    for (int block = 0; block < 2; ++block)
        for (const SearchPart part : {SearchPart::Command, SearchPart::Output})
            for (const SearchMatch &match : search.matchesIn(block, part))
                found << QStringLiteral("%1%2@%3+%4")
                             .arg(block)
                             .arg(part == SearchPart::Command ? QChar(u'c') : QChar(u'o'))
                             .arg(match.from)
                             .arg(match.length);
    return found.join(u' ');
}

} // namespace

void TestHistorySearch::matches_data()
{
    QTest::addColumn<SearchQuery>("query");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("found");
    QTest::newRow("any case, commands and outputs")
        << SearchQuery{QStringLiteral("error")} << true
        << QStringLiteral("0c@5+5 0o@0+5 0o@14+5 1o@0+5");
    QTest::newRow("case kept") << SearchQuery{QStringLiteral("ERROR"), true} << true
                               << QStringLiteral("0o@14+5");
    QTest::newRow("expression, ^ at each line")
        << SearchQuery{QStringLiteral("^[a-z]+s\\b"), false, true} << true
        << QStringLiteral("1c@0+2 1o@0+6 1o@11+5");
    QTest::newRow("empty matches mark nothing")
        << SearchQuery{QStringLiteral("q*"), false, true} << true << QString();
    QTest::newRow("bad expression")
        << SearchQuery{QStringLiteral("(err"), false, true} << false << QString();
    QTest::newRow("nothing to find") << SearchQuery{} << true << QString();
}

void TestHistorySearch::matches()
{
    QFETCH(SearchQuery, query);
    QFETCH(bool, valid);
    QFETCH(QString, found);
    HistorySearch search;
    search.start(query, twoBlocks());
    search.finish();
    QCOMPARE(search.isValid(), valid);
    QCOMPARE(describe(search), found);
    QCOMPARE(search.count(), found.isEmpty() ? 0 : found.count(u' ') + 1);
}

void TestHistorySearch::stepsInHistoryOrderFromTheNewest()
{
    HistorySearch search;
    search.start({QStringLiteral("error")}, twoBlocks());
    search.finish();
    // The first found is the newest; next goes down the history and round its end.
    const auto at = [&] {
        const SearchMatch &m = *search.current();
        return QStringLiteral("%1%2@%3 %4")
            .arg(m.block)
            .arg(m.part == SearchPart::Command ? QChar(u'c') : QChar(u'o'))
            .arg(m.from)
            .arg(search.currentOrdinal());
    };
    QCOMPARE(at(), QStringLiteral("1o@0 4"));
    search.next();
    QCOMPARE(at(), QStringLiteral("0c@5 1"));
    search.next();
    QCOMPARE(at(), QStringLiteral("0o@0 2"));
    search.previous();
    search.previous();
    QCOMPARE(at(), QStringLiteral("1o@0 4"));
    search.previous();
    QCOMPARE(at(), QStringLiteral("0o@14 3"));
}

void TestHistorySearch::anyCaseFindsWhatQtFinds()
{
    // Needles in both cases at every offset around the eight-unit steps and the end, next
    // to characters that fold to ASCII letters (the Kelvin sign, the long s) or only look
    // like them.
    const QStringList needles{QStringLiteral("needle"), QStringLiteral("NeEd"),
                              QStringLiteral("k"),      QStringLiteral("Ask"),
                              QStringLiteral("x_1/"),   QStringLiteral("\u00e9t\u00e9")};
    QString text;
    for (int pad = 0; pad < 19; ++pad)
        text += QString(pad, u'.') + QStringLiteral("NEEDLE needle Needl \u212A \u017Fk \u0130 ") +
                QStringLiteral("ASK x_1/ X_1/ \u00c9T\u00c9\n");
    text += QStringLiteral("neeDLE");
    for (const QString &needle : needles) {
        qint64 expected = 0;
        for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
            ++expected;
        HistorySearch search;
        search.start({needle}, {{QString(), text}});
        search.finish();
        QVERIFY2(expected > 0, qPrintable(needle));
        QCOMPARE(search.count(), expected);
    }
}

void TestHistorySearch::slicesFindWhatOnePassFinds()
{
    // Lines around the slices' edges, and one line longer than a slice.
    QString output;
    qint64 expected = 0;
    for (int i = 0; output.size() < 3 * HistorySearch::kSliceChars; ++i) {
        output +=
            i % 7 == 0 ? QStringLiteral("a needle here\n") : QStringLiteral("hay %1\n").arg(i);
        expected += i % 7 == 0;
    }
    output += QString(HistorySearch::kSliceChars + 10, u'h') + QStringLiteral("needle\n");
    ++expected;
    HistorySearch search;
    search.start({QStringLiteral("needle")}, {{QStringLiteral("cat hay"), output}});
    QElapsedTimer turn;
    turn.start();
    int turns = 0;
    while (search.step(turn, 0))
        ++turns;
    QVERIFY(turns >= 3); // a slice per turn when the turn has no time left
    QCOMPARE(search.count(), expected);
    const std::deque<SearchMatch> &found = search.matchesIn(0, SearchPart::Output);
    QVERIFY(std::is_sorted(found.begin(), found.end(),
                           [](const auto &a, const auto &b) { return a.from < b.from; }));
    for (const SearchMatch &match : found)
        QCOMPARE(output.mid(match.from, match.length), QStringLiteral("needle"));
    QCOMPARE(search.current()->from, found.back().from);
}

void TestHistorySearch::keepsTheNewestWhenThereAreTooMany()
{
    const qsizetype total = HistorySearch::kKeptMatches + 1000;
    HistorySearch search;
    search.start({QStringLiteral("a")}, {{QString(), QString(total, u'a')}});
    search.finish();
    QCOMPARE(search.count(), total);
    QCOMPARE(search.keptCount(), HistorySearch::kKeptMatches);
    // What is kept is the end of the history, numbered as such.
    QCOMPARE(search.matchesIn(0, SearchPart::Output).front().from, 1000);
    QCOMPARE(search.currentOrdinal(), total);
    search.next(); // round the end, to the oldest one kept
    QCOMPARE(search.currentOrdinal(), 1001);
}

void TestHistorySearch::changedOutputFindsWhatAFreshSearchFinds_data()
{
    // Each step is the running block's whole output, with '|' where it stops being what
    // the step before showed (the end of the finished lines).
    QTest::addColumn<SearchQuery>("query");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("beforeFirstSearchEnds");
    const SearchQuery needle{QStringLiteral("needle")};
    QTest::newRow("a match across the old end")
        << needle
        << QStringList{QStringLiteral("a needle\nne"), QStringLiteral("a needle\nne|edle\n")}
        << false;
    QTest::newRow("screen rows that change, lose and gain matches")
        << needle
        << QStringList{QStringLiteral("kept needle\nrow needle\nrow\n"),
                       QStringLiteral("kept needle\n|row\nrow needle needle\n"),
                       QStringLiteral("kept needle\n|"),
                       QStringLiteral("kept needle\n|needle\nmore\n")}
        << false;
    QTest::newRow("the needle overlapping itself at the end")
        << SearchQuery{QStringLiteral("aa"), true}
        << QStringList{QStringLiteral("aaa"), QStringLiteral("aa|aa")} << false;
    QTest::newRow("an expression from the line's start")
        << SearchQuery{QStringLiteral("^x+y$"), false, true}
        << QStringList{QStringLiteral("xy\nxx"), QStringLiteral("xy\nxx|xy\n")} << false;
    QTest::newRow("an expression across lines")
        << SearchQuery{QStringLiteral("b\\nc"), false, true}
        << QStringList{QStringLiteral("a\nb\nc\n"), QStringLiteral("a\nb|\nd\n")} << false;
    QTest::newRow("any case, outside ASCII")
        << SearchQuery{QStringLiteral("\u00e9s")}
        << QStringList{QStringLiteral("x \u00c9"), QStringLiteral("x \u00c9|S \u00e9s")} << false;
    QTest::newRow("changes while the block is still searched the first time")
        << needle
        << QStringList{QString(3 * HistorySearch::kSliceChars, u'h') +
                           QStringLiteral("\nneedle\nne"),
                       QString(3 * HistorySearch::kSliceChars, u'h') +
                           QStringLiteral("\nneedle\nne|x\n"),
                       QString(3 * HistorySearch::kSliceChars, u'h') +
                           QStringLiteral("\nneedle\nnex\n|needle\n")}
        << true;
}

void TestHistorySearch::changedOutputFindsWhatAFreshSearchFinds()
{
    QFETCH(SearchQuery, query);
    QFETCH(QStringList, steps);
    QFETCH(bool, beforeFirstSearchEnds);
    std::vector<HistorySearch::Document> documents{
        {QStringLiteral("echo"), QStringLiteral("needle a\nxy\n")}, {QStringLiteral("run"), {}}};
    documents[1].output = steps.first();
    HistorySearch search;
    search.start(query, documents);
    QElapsedTimer turn;
    turn.start();
    if (beforeFirstSearchEnds)
        QVERIFY(search.step(turn, 0));
    else
        search.finish();
    for (const QString &step : steps.mid(1)) {
        const qsizetype unchanged = step.indexOf(u'|');
        documents[1].output = QString(step).remove(u'|');
        search.outputChanged(1, unchanged, QStringView(documents[1].output).sliced(unchanged));
    }
    search.finish();
    HistorySearch fresh;
    fresh.start(query, documents);
    fresh.finish();
    QCOMPARE(describe(search), describe(fresh));
    QCOMPARE(search.count(), fresh.count());
    QCOMPARE(search.keptCount(), fresh.keptCount());
    // The current match is one of them (it stays where it was, not on the newest).
    QCOMPARE(search.current().has_value(), fresh.count() > 0);
    if (!search.current())
        return;
    const SearchMatch current = *search.current();
    const std::deque<SearchMatch> &own = search.matchesIn(current.block, current.part);
    QVERIFY(std::find(own.begin(), own.end(), current) != own.end());
}

void TestHistorySearch::currentStaysOnItsPlaceThroughAChange()
{
    HistorySearch search;
    search.start({QStringLiteral("needle")},
                 {{QStringLiteral("run"), QStringLiteral("needle\nrow needle\nneedle\n")}});
    search.finish();
    search.previous(); // on the middle one, in a screen row
    QCOMPARE(search.current()->from, 11);
    // The rows are written again the same, and with more: the current match stays.
    search.outputChanged(0, 7, QStringLiteral("row needle\nneedle\nneedle\n"));
    search.finish();
    QCOMPARE(search.count(), 4);
    QCOMPARE(search.current()->from, 11);
    QCOMPARE(search.currentOrdinal(), 2);
    // The row goes, and no match is left at or after it: the one before is current.
    search.outputChanged(0, 7, QStringLiteral("needle\n"));
    search.finish();
    QCOMPARE(search.count(), 2);
    QCOMPARE(search.current()->from, 7);
    // Every match goes, then one comes: it is the current one.
    search.outputChanged(0, 0, QStringLiteral("hay\n"));
    search.finish();
    QCOMPARE(search.count(), 0);
    QVERIFY(!search.current());
    search.outputChanged(0, 4, QStringLiteral("needle"));
    search.finish();
    QCOMPARE(search.current()->from, 4);
}

QTEST_APPLESS_MAIN(TestHistorySearch)
#include "tst_history_search.moc"
