/*
 * Checks the fixed list that commandList() returns: its size, how many entries are distinct, which
 * entries stand at certain indexes, and what characters and lengths the entries have. The data
 * slot builds a table of index and entry, and Qt Test runs the slot of the same name once for each
 * row. The expected numbers are literals, so inserting an entry breaks the size check and shifts
 * the pinned indexes behind it.
 */
#include "core/input/command.h"

#include <QSet>
#include <QTest>

using namespace sorrel;

class TestCommandList : public QObject
{
    Q_OBJECT
private slots:
    void shape();
    void pinnedEntries_data();
    void pinnedEntries();
    void entriesAreClean();
};

void TestCommandList::shape()
{
    const QStringList &list = commandList();
    QCOMPARE(list.size(), 708);
    // Five fewer than the size, for the five repeats that pinnedEntries_data() lists at both of
    // their indexes.
    QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), 703);
    QVERIFY(&list == &commandList()); // one shared list, built once
}

void TestCommandList::pinnedEntries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("entry");
    const struct
    {
        int index;
        const char *entry;
    } rows[] = {{0, "cd"},
                {72, "w"},
                {153, "getfacl"},
                {245, "getenforce"},
                {246, "Get-ChildItem"},
                {616, "composer create-project laravel/laravel"},
                {707, "rollup"},
                // Repeats stand at both of their places.
                {40, "more"},
                {297, "more"},
                {50, "code ."},
                {679, "code ."},
                {51, "code"},
                {678, "code"},
                {397, "npx create-react-app"},
                {444, "npx create-react-app"},
                {398, "npx create-next-app"},
                {445, "npx create-next-app"},
                // Entries with punctuation stand exactly as written.
                {489, "pip freeze > requirements.txt"},
                {446, "npx create-next-app@latest"},
                {509, "export FLASK_APP=app.py"},
                {593, "./gradlew build"},
                {2, "cd ~"},
                {328, "git branch -D"},
                {9, "ls -R"}};
    // The index is part of the row name, so a repeated entry still gets two distinct names, such
    // as "40 more" and "297 more".
    for (const auto &row : rows)
        QTest::addRow("%d %s", row.index, row.entry) << row.index << QString::fromUtf8(row.entry);
}

void TestCommandList::pinnedEntries()
{
    QFETCH(int, index);
    QFETCH(QString, entry);
    QCOMPARE(commandList().at(index), entry);
}

void TestCommandList::entriesAreClean()
{
    // Both start beyond the expected results, so the first entry replaces them; an empty list
    // would leave 1000 and 0 and fail below.
    qsizetype shortest = 1000, longest = 0;
    for (const QString &e : commandList()) {
        QVERIFY2(!e.isEmpty() && e.trimmed() == e && !e.contains(u"  "), qPrintable(e));
        for (QChar c : e)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\',
                     qPrintable(e));
        shortest = std::min(shortest, e.size());
        longest = std::max(longest, e.size());
    }
    QCOMPARE(shortest, 1);
    QCOMPARE(longest, 39);
}

QTEST_APPLESS_MAIN(TestCommandList)
#include "tst_command_list.moc"
