// The words of the command at the cursor, the quoting of completed words per shell, and
// how raw candidates become a list (kinds, the common prefix, the replaced range), with
// the in-process fallback over a small folder.
#include "core/input/completion/command_words.h"
#include "core/input/completion/completion_engine.h"
#include "core/input/completion/fallback_completer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace sorrel;

// The first three tests run tables over functions that take a line or a word as text. The last two
// create a temporary folder first, because their results depend on what is on disk: which names
// are folders, which are hidden and which can be executed.
class TestCompletionWords : public QObject
{
    Q_OBJECT
private slots:
    void wordsAtCursor_data();
    void wordsAtCursor();
    void firstWord_data();
    void firstWord();
    void quoting_data();
    void quoting();
    void listFromCandidates();
    void fallback();
};

// Each row gives a line and a cursor, then the words expected with quoting removed, the index of
// the word at the cursor, where that word starts in the line as typed, and the quote still open
// there.
void TestCompletionWords::wordsAtCursor_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("cursor"); // -1: the end
    QTest::addColumn<QStringList>("unquoted");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("openQuote");

    QTest::newRow("first word") << u"journalc"_s << -1 << QStringList{u"journalc"_s} << 0 << 0
                                << QString();
    // The space ends "ls", so the cursor stands on an empty second word that starts at 3, the end
    // of the line.
    QTest::newRow("after a space, a new word")
        << u"ls "_s << -1 << QStringList{u"ls"_s, QString()} << 1 << 3 << QString();
    QTest::newRow("backslash-escaped space")
        << u"cat my\\ fi"_s << -1 << QStringList{u"cat"_s, u"my fi"_s} << 1 << 4 << QString();
    // The start is the place of the opening quote, 4, not of the first letter after it, so
    // replacing from there replaces the quote as well.
    QTest::newRow("inside double quotes")
        << u"cat \"my fi"_s << -1 << QStringList{u"cat"_s, u"my fi"_s} << 1 << 4 << u"\""_s;
    // Quoted and plain parts that touch form one word, and a quote that was closed no longer
    // counts as open.
    QTest::newRow("closed single quotes, then more")
        << u"cat 'a b'c"_s << -1 << QStringList{u"cat"_s, u"a bc"_s} << 1 << 4 << QString();
    // The word index begins again at 0 after the separator, but the start still counts from the
    // beginning of the whole line.
    QTest::newRow("after a pipe, a new command")
        << u"ls | gre"_s << -1 << QStringList{u"gre"_s} << 0 << 5 << QString();
    QTest::newRow("after && too") << u"make && ./ru"_s << -1 << QStringList{u"./ru"_s} << 0 << 8
                                  << QString();
    QTest::newRow("a separator in quotes is text")
        << u"echo 'a;b' c"_s << -1 << QStringList{u"echo"_s, u"a;b"_s, u"c"_s} << 2 << 11
        << QString();
    // "git checkout " is 13 characters long, so the cursor at 16 stands right after "fea" and "
    // --force" stays out of the words.
    QTest::newRow("cursor mid-line: what follows is not read")
        << u"git checkout fea --force"_s << 16 << QStringList{u"git"_s, u"checkout"_s, u"fea"_s}
        << 2 << 13 << QString();
}

void TestCompletionWords::wordsAtCursor()
{
    QFETCH(QString, line);
    QFETCH(int, cursor);
    const CommandWords words = commandWordsAt(line, cursor < 0 ? int(line.size()) : cursor);
    QTEST(words.unquoted, "unquoted");
    QTEST(words.current, "current");
    QTEST(words.currentStart, "start");
    QFETCH(QString, openQuote);
    // An empty column stands for no open quote, which the result holds as character 0.
    QCOMPARE(words.openQuote, openQuote.isEmpty() ? char16_t(0) : openQuote.at(0).unicode());
}

// The end is one past the word's last character, and both positions count the line as typed: 'my
// tool' runs from 0 to 9 with its quotes, though the word itself has 7 characters. Where there is
// no first word, both are -1.
void TestCompletionWords::firstWord_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("plain") << u"  gti status"_s << u"gti"_s << 2 << 5;
    QTest::newRow("quoted") << u"'my tool' -x"_s << u"my tool"_s << 0 << 9;
    QTest::newRow("alone") << u"ls"_s << u"ls"_s << 0 << 2;
    QTest::newRow("blank") << u"   "_s << QString() << -1 << -1;
    // A separator ends the search: the "ls" behind it is not taken as the first word.
    QTest::newRow("separator first") << u"; ls"_s << QString() << -1 << -1;
}

void TestCompletionWords::firstWord()
{
    QFETCH(QString, line);
    const FirstWord first = firstWordOf(line);
    QTEST(first.word, "word");
    QTEST(first.start, "start");
    QTEST(first.end, "end");
}

// Without an open quote, special characters get a backslash, and which ones are special depends on
// the shell. With an open quote, the result starts with that quote and ends with it only if closed
// is true.
void TestCompletionWords::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shell");
    QTest::addColumn<QString>("openQuote");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("quoted");
    const int bash = int(ShellKind::Bash);
    const int zsh = int(ShellKind::Zsh);
    const int fish = int(ShellKind::Fish);
    QTest::newRow("bash: space") << u"my file.txt"_s << bash << QString() << true
                                 << u"my\\ file.txt"_s;
    QTest::newRow("bash: specials")
        << u"a$b&c(d)!'e"_s << bash << QString() << true << u"a\\$b\\&c\\(d\\)\\!\\'e"_s;
    QTest::newRow("bash: = and : stay")
        << u"--color=auto:x"_s << bash << QString() << true << u"--color=auto:x"_s;
    // A tilde is special at the start of a word, where the shell would expand it to a home folder.
    QTest::newRow("bash: leading tilde") << u"~odd"_s << bash << QString() << true << u"\\~odd"_s;
    QTest::newRow("zsh: caret too") << u"a^b c"_s << zsh << QString() << true << u"a\\^b\\ c"_s;
    QTest::newRow("fish: no ! or backquote")
        << u"a!b`c d"_s << fish << QString() << true << u"a!b`c\\ d"_s;
    QTest::newRow("fish: leading %") << u"%x"_s << fish << QString() << true << u"\\%x"_s;
    // Bash has no escape inside single quotes, so the quote is closed, an escaped one is added and
    // a new quote is opened. Fish takes a backslash there, as the next row shows.
    QTest::newRow("bash: in single quotes")
        << u"it's"_s << bash << u"'"_s << true << u"'it'\\''s'"_s;
    QTest::newRow("fish: in single quotes") << u"it's"_s << fish << u"'"_s << true << u"'it\\'s'"_s;
    // The dollar sign is still escaped, since double quotes do not stop the shell from expanding
    // it.
    QTest::newRow("double quotes left open")
        << u"my $x"_s << bash << u"\""_s << false << u"\"my \\$x"_s;
}

void TestCompletionWords::quoting()
{
    QFETCH(QString, text);
    QFETCH(int, shell);
    QFETCH(QString, openQuote);
    QFETCH(bool, closed);
    const char16_t quote = openQuote.isEmpty() ? char16_t(0) : openQuote.at(0).unicode();
    QTEST(quoteWord(text, ShellKind(shell), quote, closed, false), "quoted");
}

void TestCompletionWords::listFromCandidates()
{
    QTemporaryDir dir;
    // The raw candidate "my dir" has no slash, so only the folder on disk can tell makeList() that
    // it is one.
    QVERIFY(QDir(dir.path()).mkdir(u"my dir"_s));
    QFile file(dir.filePath(u"my file.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    CompletionContext context;
    context.shell = ShellKind::Bash;
    context.directory = dir.path();

    // bash gives raw names, unsorted, a trailing space for "done", and repeats.
    const QString line = u"cat my"_s;
    const CompletionList list = CompletionEngine::makeList(
        context, line, int(line.size()),
        {{u"my file.txt "_s, {}, {}}, {u"my dir"_s, {}, {}}, {u"my file.txt"_s, {}, {}}}, true);
    // The range from 4 to 6 covers the typed "my", which the inserted text replaces.
    QCOMPARE(list.replaceStart, 4);
    QCOMPARE(list.replaceEnd, 6);
    // Three raw candidates make two: "my file.txt " and "my file.txt" are the same once the
    // trailing space is gone.
    QCOMPARE(list.total, 2);
    QCOMPARE(list.candidates.size(), 2);
    QCOMPARE(list.candidates[0].text, u"my dir/"_s);
    QCOMPARE(list.candidates[0].kind, CompletionKind::Folder);
    QCOMPARE(list.candidates[0].insert, u"my\\ dir/"_s); // a folder goes on
    QCOMPARE(list.candidates[1].kind, CompletionKind::File);
    // A finished file name ends with a space so that the next word can follow; the folder above
    // gets none, as its path may continue.
    QCOMPARE(list.candidates[1].insert, u"my\\ file.txt "_s);
    QCOMPARE(list.commonInsert, u"my\\ "_s);

    // Inside an opened quote the quote is kept; the common prefix leaves it open.
    const QString quoted = u"cat \"my f"_s;
    const CompletionList inQuotes = CompletionEngine::makeList(context, quoted, int(quoted.size()),
                                                               {{u"my file.txt"_s, {}, {}}}, true);
    QCOMPARE(inQuotes.candidates[0].insert, u"\"my file.txt\" "_s);
    QCOMPARE(inQuotes.commonInsert, u"\"my file.txt"_s);

    // The shell's words say what a candidate is where the disk cannot.
    const QString git = u"git checkout fea"_s;
    const CompletionList refs = CompletionEngine::makeList(context, git, int(git.size()),
                                                           {{u"feature-x"_s, {}, {}},
                                                            {u"feat"_s, u"Local Branch"_s, {}},
                                                            {u"--force"_s, {}, {}},
                                                            {u"fe"_s, {}, u"heads-local"_s}},
                                                           true);
    for (const CompletionCandidate &c : refs.candidates) {
        // A leading dash makes an option even in a list of branches. The other three must come out
        // as branches, whether they carry a second field, a third one or neither.
        const CompletionKind expected =
            c.text.startsWith(u'-') ? CompletionKind::Option : CompletionKind::Branch;
        QVERIFY2(c.kind == expected, qPrintable(c.text));
    }
    QVERIFY(refs.commonInsert.isEmpty()); // "--force" shares nothing with "fea"
}

void TestCompletionWords::fallback()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"sub/inner"_s));
    for (const QString &name : {u"sub/a b.txt"_s, u"sub/.hidden"_s, u"tool"_s}) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Names in command position must be executable, so without this permission "tool" would not be
    // found through PATH.
    QFile::setPermissions(dir.filePath(u"tool"_s), QFile::ReadOwner | QFile::ExeOwner);
    CompletionContext context;
    context.shell = ShellKind::Other;
    context.directory = dir.path();
    // HOME and PATH both point to the temporary folder, so the results do not depend on the
    // machine's own home or programs.
    context.environment.insert(u"HOME"_s, dir.path());
    context.environment.insert(u"PATH"_s, dir.path());

    // Index 0 asks for completions of the command itself, 1 for those of an argument. The texts
    // are sorted so that the comparisons do not depend on the order of the candidates.
    const auto texts = [&](const QString &word, int index) {
        QStringList out;
        for (const RawCandidate &c : fallbackCandidates(context, word, index))
            out.append(c.text);
        out.sort();
        return out;
    };
    // A hidden entry is left out until the word's last part starts with a dot, as in the next
    // check. Folders end with a slash.
    QCOMPARE(texts(u"sub/"_s, 1), (QStringList{u"sub/a b.txt"_s, u"sub/inner/"_s}));
    QCOMPARE(texts(u"sub/."_s, 1), QStringList{u"sub/.hidden"_s});
    // The tilde is looked up through HOME but stays in the result as it was typed.
    QCOMPARE(texts(u"~/su"_s, 1), QStringList{u"~/sub/"_s});
    QCOMPARE(texts(u"too"_s, 0), QStringList{u"tool"_s}); // on PATH
    QVERIFY(texts(u"cd"_s, 0).contains(u"cd"_s));         // a builtin
    QVERIFY(texts(u"nope"_s, 1).isEmpty());

    QVERIFY(fallbackKnowsCommand(context, u"tool"_s));
    QVERIFY(fallbackKnowsCommand(context, u"export"_s));
    // A name with a slash is looked up from the context's directory, not through PATH.
    QVERIFY(fallbackKnowsCommand(context, u"./tool"_s));
    QVERIFY(!fallbackKnowsCommand(context, u"./sub"_s)); // a folder runs nothing
    QVERIFY(!fallbackKnowsCommand(context, u"gti"_s));

    // The shell's aliases and functions, as its integration listed them.
    context.shellNames = {u"toolbox"_s, u"gst"_s};
    QCOMPARE(texts(u"too"_s, 0), (QStringList{u"tool"_s, u"toolbox"_s}));
    QCOMPARE(texts(u"too"_s, 1), QStringList{u"tool"_s}); // an argument: files only
    QVERIFY(fallbackKnowsCommand(context, u"gst"_s));
    // The whole name has to match: "gs" is only the beginning of "gst".
    QVERIFY(!fallbackKnowsCommand(context, u"gs"_s));

    // What bash's helper leaves to the app: a folder's entries, or its folders alone.
    const auto paths = [&](const QString &word, PathFilter filter) {
        QStringList out;
        for (const RawCandidate &c : pathCandidates(context, word, filter))
            out.append(c.text);
        out.sort();
        return out;
    };
    QCOMPARE(paths(u"sub/"_s, PathFilter::All), (QStringList{u"sub/a b.txt"_s, u"sub/inner/"_s}));
    QCOMPARE(paths(u"sub/"_s, PathFilter::Folders), QStringList{u"sub/inner/"_s});
    // With an empty word the context's own directory is listed. Folders stay among the commands,
    // since the path to a program may lead through them.
    QCOMPARE(paths(QString(), PathFilter::Commands), (QStringList{u"sub/"_s, u"tool"_s}));
}

QTEST_GUILESS_MAIN(TestCompletionWords)
#include "tst_completion_words.moc"
