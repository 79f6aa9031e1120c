/*
 * Drives the prompt rules and text filters with tables of input and expected output. promptForms
 * asks promptDirectory and endsWithPrompt about the same chunk, as the two may disagree.
 * cleanedOutput runs a whole buffer through cleanOutput and then decorateDirectoryListing, while
 * cleanupSteps calls a single removal function per row, so that a failure in the chain can be
 * traced to its step. Qt Test fills the table from the _data slot and then runs the slot of the
 * same name once per row.
 */
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"

#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {
// A private-use character and a space. The expected listings have this one before "dir", and F
// before "----" and "notes.txt".
const QString D = u"\ue5ff "_s;
const QString F = u"\uf15b "_s;
} // namespace

class TestPromptRules : public QObject
{
    Q_OBJECT
private slots:
    void promptForms_data();
    void promptForms();
    void cleanedOutput_data();
    void cleanedOutput();
    void cleanupSteps_data();
    void cleanupSteps();
    void longHostileInputsStayLinear();
};

void TestPromptRules::promptForms_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("directory"); // "-" when no form matches
    QTest::addColumn<bool>("completes");

    QTest::newRow("PowerShell prompt") << u"PS C:\\Users\\me> "_s << u"C:\\Users\\me"_s << true;
    QTest::newRow("drive prompt") << u"C:\\Users\\me>"_s << u"C:\\Users\\me"_s << true;
    // Ends like a prompt but yields no directory: the drive form wants an upper-case letter.
    QTest::newRow("lower-case drive") << u"c:\\x>"_s << u"-"_s << true;
    QTest::newRow("dollar prompt") << u"ws:~/src$ "_s << u"ws:~/src"_s << true;
    QTest::newRow("hash prompt") << u"box:/etc# "_s << u"box:/etc"_s << true;
    QTest::newRow("dollar after a space on the last line")
        << u"ls\r\nmy dir$ "_s << u"dir"_s << true;
    // In the row above a space parts "dir" from the line break. Here the break directly precedes
    // the text before the sign, so no directory comes out.
    QTest::newRow("line break stops the capture") << u"\r\nws:~$ "_s << u"-"_s << true;
    QTest::newRow("PowerShell form has priority") << u"C:\\x> PS C:\\y> "_s << u"C:\\y"_s << true;
    // The last > is the one before out.txt, so the capture is "C:\src> dir " with its trailing
    // space.
    QTest::newRow("capture runs to the last >")
        << u"PS C:\\src> dir > out.txt\r\n"_s << u"C:\\src> dir "_s << true;
    QTest::newRow("colour sequences stay in the directory")
        << u"\x1b[01;32muser@host\x1b[00m:~$ "_s << u"\x1b[01;32muser@host\x1b[00m:~"_s << true;
    QTest::newRow("PS anywhere completes") << u"GROUPS 3\r\nmore\r\n"_s << u"-"_s << true;
    QTest::newRow("plain text") << u"abc"_s << u"-"_s << false;
    QTest::newRow("progress line") << u"100%\r\n"_s << u"-"_s << false;
    QTest::newRow("bare PS>") << u"PS>"_s << u"-"_s << true;
    // A prompt cut in two by chunking completes in both halves, yet neither half gives a
    // directory.
    QTest::newRow("split prompt, first half") << u"hi\r\nPS C:\\Us"_s << u"-"_s << true;
    QTest::newRow("split prompt, second half") << u"ers\\me> "_s << u"-"_s << true;
    QTest::newRow("PS needs a character before >") << u"PS > x"_s << u"-"_s << true;
    QTest::newRow("later PS line matches") << u"PS x\nPS C:\\a>"_s << u"C:\\a"_s << true;
    QTest::newRow("U+2028 ends the capture") << u"PS C:\\a\u2028b>"_s << u"-"_s << true;
    QTest::newRow("NEL is no white space") << u"x$\u0085"_s << u"-"_s << false;
    QTest::newRow("trailing line breaks after $")
        << u"host:/tmp$\r\n\r\n"_s << u"host:/tmp"_s << true;
    QTest::newRow("sign alone") << u"$ "_s << u"-"_s << true;
}

void TestPromptRules::promptForms()
{
    QFETCH(QString, chunk);
    QFETCH(QString, directory);
    QFETCH(bool, completes);
    const auto found = promptDirectory(chunk);
    QCOMPARE(found.value_or(u"-"_s), directory);
    QCOMPARE(endsWithPrompt(chunk), completes);
}

void TestPromptRules::cleanedOutput_data()
{
    QTest::addColumn<QString>("buffer");
    QTest::addColumn<QString>("completed"); // decorated cleaned text
    QTest::newRow("PowerShell listing, LF")
        << u"dir\n\n    Directory: C:\\src\n\nMode LastWriteTime Length Name\n"
           u"---- ------------- ------ ----\n-a---- 1/2/2024 3:04 PM 1234 notes.txt\n\nPS C:\\src>"_s
        << D + u"dir\n"_s + F + u"----\n"_s + F + u"notes.txt"_s;
    // The CR between line feeds keeps all five breaks after "dir" from collapsing. The space after
    // the final > saves the prompt from removal, and only that space is trimmed.
    QTest::newRow("PowerShell listing, CRLF keeps blank lines and the spaced prompt")
        << u"dir\r\n\r\n    Directory: C:\\src\r\n\r\nMode LastWriteTime Length Name\r\n"
           u"---- ------------- ------ ----\r\n-a---- 1/2/2024 3:04 PM 1234 notes.txt\r\n\r\n"
           u"PS C:\\src> "_s
        << D + u"dir\n\n\n\n\n"_s + F + u"----\n"_s + F + u"notes.txt\n\nPS C:\\src>"_s;
    QTest::newRow("prompt lines take blank lines before them")
        << u"one\n\n\ntwo\n\n  PS C:\\x>\nthree\n\nPS C:\\x> "_s << u"one\ntwo\nthree\nPS C:\\x>"_s;
    QTest::newRow("prompt alone") << u"PS C:\\>"_s << QString();
    QTest::newRow("sequences go first") << u"\x1b[32mok\x1b[0m\r\nPS C:\\>"_s << u"ok"_s;
    // The header may be spread over a line break, and "directory:" counts even inside a longer
    // word.
    QTest::newRow("any case, across lines")
        << u"a\nmode \r\n LASTWRITETIME\tlength name\nb\nSomedirectory: x\nps q>\r\nc"_s
        << u"a\nb\n\nc"_s;
}

void TestPromptRules::cleanedOutput()
{
    QFETCH(QString, buffer);
    QFETCH(QString, completed);
    QCOMPARE(decorateDirectoryListing(cleanOutput(buffer)), completed);
}

void TestPromptRules::cleanupSteps_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("directory line emptied, CR line kept apart")
        << 1 << u"a\rx DIRECTORY: y\nb"_s << u"a\r\nb"_s;
    QTest::newRow("header needs the whole line")
        << 2 << u"Mode LastWriteTime Length Names"_s << u"Mode LastWriteTime Length Names"_s;
    QTest::newRow("header at a line start only")
        << 2 << u" Mode LastWriteTime Length Name"_s << u" Mode LastWriteTime Length Name"_s;
    QTest::newRow("prompt must end in >")
        << 3 << u"PS C:\\> ls\nPS C:\\> "_s << u"PS C:\\> ls\nPS C:\\> "_s;
    // A CR does not end the prompt line, so "PS a>\rb>" goes as a whole and both line feeds around
    // it stay.
    QTest::newRow("prompt runs over CR to the last >") << 3 << u"x\nPS a>\rb>\ny"_s << u"x\n\ny"_s;
    QTest::newRow("prompt > before U+2028") << 3 << u"PS a>\u2028z"_s << u"\u2028z"_s;
    // The CR splits the four line feeds into two runs of two, and each run shrinks to one.
    QTest::newRow("CR breaks a blank-line run") << 4 << u"a\n\n\r\n\nb"_s << u"a\n\r\nb"_s;
}

void TestPromptRules::cleanupSteps()
{
    QFETCH(int, step);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // Any step other than 1 to 3 lands in collapseBlankLines; the table uses 4.
    const QString out = step == 1   ? removeDirectoryHeaderLines(input)
                        : step == 2 ? removeListingHeaderLines(input)
                        : step == 3 ? removePromptLines(input)
                                    : collapseBlankLines(input);
    QCOMPARE(out, expected);
}

// Inputs that make a backtracking matcher take quadratic time finish at once here.
void TestPromptRules::longHostileInputsStayLinear()
{
    // No time is measured. Each of the 200000 "PS " could start a match but no > ever follows, so
    // a matcher that rescans from every start would make the test crawl.
    const QString manyPs = u"PS "_s.repeated(200000);
    QVERIFY(!promptDirectory(manyPs).has_value());
    const QString blankRun = QString(u'\n').repeated(200000) + u"PS x"_s;
    QCOMPARE(removePromptLines(blankRun), blankRun);
    const QString crPrompts = u"PS a\r"_s.repeated(100000);
    QCOMPARE(removePromptLines(crPrompts), crPrompts);
    const QString drives = u"C:\\"_s.repeated(100000);
    QVERIFY(!promptDirectory(drives).has_value());
}

QTEST_APPLESS_MAIN(TestPromptRules)
#include "tst_prompt_rules.moc"
