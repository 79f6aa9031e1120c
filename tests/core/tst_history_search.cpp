// Find in the history: what matches, in which order the matches are stepped through, and
// that searching in slices finds what one pass would.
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

QTEST_APPLESS_MAIN(TestHistorySearch)
#include "tst_history_search.moc"
