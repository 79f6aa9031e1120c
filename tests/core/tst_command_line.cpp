// The command line's editing and recall: the readline keys' edits, the shell's saved
// history as each shell writes it, and the workspace's history walk, search and ghost.
#include "core/input/command_history.h"
#include "core/input/line_editing.h"
#include "core/input/shell_history.h"
#include "workspace_fixture.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

// Tests command-line editing and recall at two levels. Edits, history parsing and history file
// paths are checked by calling the plain functions, mostly on tables that a _data slot fills for
// the slot of the same name, which Qt Test runs once per row. Kill and yank, the prefix walk,
// search, the ghost and masked input go through a workspace fixture that is sent key events. Tests
// share no fixture, but inside a workspace test each step starts from the line, history and search
// state the step before left, so the order of the checks matters.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void lineEdits_data();
    void lineEdits();
    void killAndYank();
    void savedHistory_data();
    void savedHistory();
    void savedHistoryFromFile();
    void parsersTakeGarbage();
    void historyFileLocations();
    void prefixWalk();
    void search();
    void ghost();
    void maskedInputRecallsNothing();
};

// "|" marks the caret, before and after.
void TestCommandLine::lineEdits_data()
{
    // The edit is stored as an int and cast back in lineEdits(); the column type, the cast in row
    // and the QFETCH there must agree.
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("killed");
    // Leaving out killed means the edit must not touch the kill buffer, which lineEdits() checks
    // against a value set beforehand.
    const auto row = [](const char *name, LineEdit edit, const QString &before,
                        const QString &after, const QString &killed = {}) {
        QTest::newRow(name) << int(edit) << before << after << killed;
    };
    row("Ctrl+A", LineEdit::LineStart, u"git com|mit"_s, u"|git commit"_s);
    // The caret goes from 11 to 6, just after the line break: the start is that of the caret's own
    // line, not of the whole text.
    row("Ctrl+A on the second line", LineEdit::LineStart, u"for x\ndo ec|ho"_s,
        u"for x\n|do echo"_s);
    row("Ctrl+E", LineEdit::LineEnd, u"g|it\nls"_s, u"git|\nls"_s);
    row("Alt+B over punctuation", LineEdit::WordBack, u"cd /usr/lo|"_s, u"cd /usr/|lo"_s);
    // From 8 the slash before the caret is skipped first, then "usr", so the caret lands at 4,
    // behind the first slash.
    row("Alt+B from a word's start", LineEdit::WordBack, u"cd /usr/|lo"_s, u"cd /|usr/lo"_s);
    row("Alt+F", LineEdit::WordForward, u"|cd /usr"_s, u"cd| /usr"_s);
    row("Alt+F skips punctuation", LineEdit::WordForward, u"cd| /usr/lo"_s, u"cd /usr|/lo"_s);
    // Only white space bounds this kill, so the whole path goes. The Alt+Backspace row starts from
    // the same line and loses just "lo", because punctuation stops it.
    row("Ctrl+W to white space", LineEdit::KillWordBack, u"ls /usr/lo|"_s, u"ls |"_s, u"/usr/lo"_s);
    // The spaces between the caret and the word are killed with it, and the buffer keeps them:
    // "-l" and both blanks.
    row("Ctrl+W over trailing spaces", LineEdit::KillWordBack, u"ls -l  |"_s, u"ls |"_s, u"-l  "_s);
    row("Alt+Backspace to punctuation", LineEdit::KillWordBackPunct, u"ls /usr/lo|"_s,
        u"ls /usr/|"_s, u"lo"_s);
    row("Alt+D", LineEdit::KillWordForward, u"git |commit -m"_s, u"git | -m"_s, u"commit"_s);
    row("Ctrl+U to the line's start", LineEdit::KillToLineStart, u"echo a|b"_s, u"|b"_s,
        u"echo a"_s);
    row("Ctrl+U within its line", LineEdit::KillToLineStart, u"a\nbc|d"_s, u"a\n|d"_s, u"bc"_s);
    // With nothing left of the caret on its line, the kill takes the line break before it, so a
    // repeated Ctrl+U goes on into the line above.
    row("Ctrl+U at a line's start joins", LineEdit::KillToLineStart, u"a\n|b"_s, u"a|b"_s, u"\n"_s);
    row("Ctrl+K", LineEdit::KillToLineEnd, u"echo |hi\nls"_s, u"echo |\nls"_s, u"hi"_s);
    row("Ctrl+K at the line's end joins", LineEdit::KillToLineEnd, u"a|\nb"_s, u"a|b"_s, u"\n"_s);
    row("at the start nothing", LineEdit::KillWordBack, u"|ls"_s, u"|ls"_s);
}

// The bar's index is also the caret in the text without it, since all that is removed stands at or
// after that place. Every bar is removed, so a row's command cannot itself contain a pipe.
void TestCommandLine::lineEdits()
{
    QFETCH(int, edit);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, killed);
    // A buffer that already holds something tells an edit that killed nothing from one that
    // overwrote the buffer with an empty string.
    QString buffer = u"old"_s;
    const int caret = int(before.indexOf(u'|'));
    const EditedLine out =
        applyLineEdit(LineEdit(edit), QString(before).remove(u'|'), caret, buffer);
    QString shown = out.text;
    shown.insert(out.caret, u'|');
    QCOMPARE(shown, after);
    QCOMPARE(buffer, killed.isEmpty() ? u"old"_s : killed); // a kill of nothing keeps it
}

// Through the workspace, as the keys reach it: a kill, then Ctrl+Y where the caret is.
void TestCommandLine::killAndYank()
{
    WorkspaceFixture f;
    f.type(u"git commit -m"_s);
    // Sends a letter with exactly one modifier, Alt or Control, and returns whether the line
    // editor took it.
    const auto key = [&](char letter, bool alt = false) {
        KeyEvent event{LogicalKey::Letter, KeyEventType::Down, letter};
        (alt ? event.alt : event.control) = true;
        return f.state._handleLineEditKey(event);
    };
    // Kills "-m" from the end and leaves "git commit ". The yank below must bring back just this
    // text, at the caret's new place.
    QVERIFY(key('w'));
    QCOMPARE(f.state._commandController->text(), u"git commit "_s);
    QVERIFY(key('a'));
    QCOMPARE(f.state._commandController->value().selectionExtent, 0);
    QVERIFY(key('y'));
    QCOMPARE(f.state._commandController->text(), u"-mgit commit "_s);
    // The caret ends behind the two yanked characters, so Alt+F then runs from 2 over "git" to 5.
    QCOMPARE(f.state._commandController->value().selectionExtent, 2);
    QVERIFY(key('f', true));
    QCOMPARE(f.state._commandController->value().selectionExtent, 5);
    // Ctrl+C, Ctrl+D, Ctrl+Z are the running command's: not taken here.
    for (char letter : {'c', 'd', 'z'})
        QVERIFY(!key(letter));
    // Ctrl+Shift+A is no line-editing key.
    KeyEvent shifted{LogicalKey::Letter, KeyEventType::Down, 'a', true, true};
    QVERIFY(!f.state._handleLineEditKey(shifted));
}

// Rows hold the raw bytes of a history file and the entries expected from them, oldest first. In
// the metafied row the bytes C3 83 A3 become C3 83, because the byte after the Meta is stored xor
// 0x20 and A3 xor 20 is 83; that pair is UTF-8 for U+00C3. Decoding as UTF-8 before undoing this
// would spoil the character.
void TestCommandLine::savedHistory_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    const int bash = int(ShellKind::Bash), zsh = int(ShellKind::Zsh), fish = int(ShellKind::Fish);
    QTest::newRow("bash: a line each, blanks dropped")
        << bash << "ls -l\n\ncd /tmp\r\necho \xc3\xa9\n"_ba
        << QStringList{u"ls -l"_s, u"cd /tmp"_s, u"echo é"_s};
    // A stamp opens an entry that runs to the next stamp, so the loop's three lines stay together;
    // "old" stands before any stamp and is an entry by itself.
    QTest::newRow("bash: timed, several lines one entry")
        << bash << "old\n#1700000000\nfor i in 1 2\ndo echo $i\ndone\n#1700000001\nls\n"_ba
        << QStringList{u"old"_s, u"for i in 1 2\ndo echo $i\ndone"_s, u"ls"_s};
    // Only a hash followed by a time is a stamp; this one is followed by text and must be kept.
    QTest::newRow("bash: a comment is a command line")
        << bash << "# note\nls\n"_ba << QStringList{u"# note"_s, u"ls"_s};
    // Just the escape character is dropped. The printable rest of the colour sequence, "[31m",
    // stays in the entry.
    QTest::newRow("bash: controls left out")
        << bash << "echo \x1b[31mred\n"_ba << QStringList{u"echo [31mred"_s};
    QTest::newRow("zsh: plain") << zsh << "ls\ngit status\n"_ba
                                << QStringList{u"ls"_s, u"git status"_s};
    QTest::newRow("zsh: extended") << zsh << ": 1700000000:0;ls -la\n: 1700000005:12;make\n"_ba
                                   << QStringList{u"ls -la"_s, u"make"_s};
    // A backslash at the line's end joins the next line to the entry: the backslash goes and the
    // line break stays.
    QTest::newRow("zsh: backslash-continued lines")
        << zsh << ": 1700000000:0;for i in 1 2\\\ndo echo $i\\\ndone\n: 1700000001:0;pwd\n"_ba
        << QStringList{u"for i in 1 2\ndo echo $i\ndone"_s, u"pwd"_s};
    // zsh writes 0x83 (its Meta) as 0x83 0xA3.
    QTest::newRow("zsh: metafied bytes")
        << zsh << ": 1700000000:0;echo \xc3\x83\xa3\n"_ba << QStringList{u"echo \u00c3"_s};
    QTest::newRow("zsh: a colon line that is no time stamp")
        << zsh << ": not a stamp\n"_ba << QStringList{u": not a stamp"_s};
    // In the file the second command reads printf '\\n'. The escaped backslash gives one
    // backslash, and the n after it must not then be read as a line break. The when and paths
    // lines belong to the record and give no entries.
    QTest::newRow("fish: records with escapes")
        << fish
        << "- cmd: echo a\\nb\n  when: 1700000000\n- cmd: printf '\\\\n'\n  when: 1700000001\n"
           "  paths:\n    - /tmp\n- cmd: ls\n"_ba
        << QStringList{u"echo a\nb"_s, u"printf '\\n'"_s, u"ls"_s};
    QTest::newRow("other shells keep none") << int(ShellKind::Other) << "ls\n"_ba << QStringList{};
}

void TestCommandLine::savedHistory()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QCOMPARE(parseShellHistory(ShellKind(kind), bytes), entries);
}

// A file larger than what is read keeps its newest commands, whole.
void TestCommandLine::savedHistoryFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history"_s);
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QByteArray line = "echo " + QByteArray(1000, 'x') + "\n";
    // Each line is 1006 bytes. The loop also runs when written equals the limit, so the file is
    // larger than what is read whatever the limit is.
    for (qint64 written = 0; written <= kMaxHistoryBytes; written += line.size())
        out.write(line);
    out.write("the newest\n");
    // Closing writes out what QFile still buffers; loading before that could miss the newest line.
    out.close();
    const QStringList entries = loadShellHistory({ShellKind::Bash, path});
    QCOMPARE(entries.last(), u"the newest"_s);
    // Guards the loop below, which would check nothing if only the last entry came back.
    QVERIFY(entries.size() > 1000);
    for (const QString &entry : entries.first(entries.size() - 1))
        QCOMPARE(entry.size(), 1005); // no cut line
    // A file that does not exist gives an empty list, the same as a shell without history.
    QVERIFY(loadShellHistory({ShellKind::Bash, dir.filePath(u"none"_s)}).isEmpty());
}

// Random bytes, and every prefix of a real history, parse without a fault.
void TestCommandLine::parsersTakeGarbage()
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(26);
    // Even rounds draw single characters from this sample, which makes stamps, Meta bytes,
    // backslashes and line breaks far more frequent than in the odd rounds, where any byte may
    // come.
    const QByteArray sample = ": 1700000000:0;for i\\\n\x83\x83- cmd: a\\\\\\n#17\n#x\\"_ba;
    for (int round = 0; round < 2000; ++round) {
        // The length is 0 to 63, so empty input is covered too.
        QByteArray bytes(random.bounded(64), '\0');
        for (char &c : bytes)
            c = round % 2 ? char(random.bounded(256)) : sample[random.bounded(sample.size())];
        for (ShellKind kind : {ShellKind::Bash, ShellKind::Zsh, ShellKind::Fish}) {
            // Whatever the bytes, a parser may not return an entry that is empty or only white
            // space.
            for (const QString &entry : parseShellHistory(kind, bytes))
                QVERIFY(!entry.trimmed().isEmpty());
        }
    }
}

void TestCommandLine::historyFileLocations()
{
    // Starts empty rather than from the system's environment, so the machine's own HISTFILE or
    // HOME cannot change the result. Variables are only added from here on, so each check also
    // shows which one wins over those set earlier.
    QProcessEnvironment env;
    env.insert(u"HOME"_s, u"/home/u"_s);
    const auto none = [](const QString &) { return false; };
    QCOMPARE(shellHistoryFile(ShellKind::Bash, env).path, u"/home/u/.bash_history"_s);
    QCOMPARE(shellHistoryFile(ShellKind::Fish, env).path,
             u"/home/u/.local/share/fish/fish_history"_s);
    QCOMPARE(shellHistoryFile(ShellKind::Zsh, env, none).path, u"/home/u/.zsh_history"_s);
    // Says yes to .histfile alone, which makes zsh's lookup choose it over the .zsh_history it
    // falls back to when the answer is no throughout.
    const auto histfile = [](const QString &p) { return p.endsWith(u"/.histfile"_s); };
    QCOMPARE(shellHistoryFile(ShellKind::Zsh, env, histfile).path, u"/home/u/.histfile"_s);
    QVERIFY(shellHistoryFile(ShellKind::Other, env).path.isEmpty());
    // The user's ZDOTDIR, kept aside by the integration, and an exported HISTFILE.
    env.insert(u"SORREL_USER_ZDOTDIR"_s, u"/home/u/.config/zsh"_s);
    QCOMPARE(shellHistoryFile(ShellKind::Zsh, env, none).path,
             u"/home/u/.config/zsh/.zsh_history"_s);
    env.insert(u"XDG_DATA_HOME"_s, u"/data"_s);
    QCOMPARE(shellHistoryFile(ShellKind::Fish, env).path, u"/data/fish/fish_history"_s);
    // Set last because it overrides the rest: zsh now ignores the ZDOTDIR that decided its path
    // above.
    env.insert(u"HISTFILE"_s, u"/h/file"_s);
    QCOMPARE(shellHistoryFile(ShellKind::Bash, env).path, u"/h/file"_s);
    QCOMPARE(shellHistoryFile(ShellKind::Zsh, env).path, u"/h/file"_s);
}

namespace {

// A workspace whose instance starts with this saved history.
struct HistoryFixture : WorkspaceFixture
{
    explicit HistoryFixture(const QStringList &saved) : WorkspaceFixture(0)
    {
        // The list is captured by value because the source is called after this constructor too,
        // for instance when prefixWalk opens a second instance.
        state.lineEditor().setSavedHistorySource([saved](const ShellLaunch &) { return saved; });
        frames.drawFrame();
        state._inputFocusNode->takePendingRequest();
    }
    QString text() const { return state._commandController->text(); }
    // The text after the key, or "<not taken>".
    QString press(LogicalKey key)
    {
        // A key can be taken and leave the text as it was, as Up does on the oldest match; the
        // marker keeps that apart from a key that was refused.
        return state._handleInputKey({key, KeyEventType::Down}) ? text() : u"<not taken>"_s;
    }
    bool control(char letter)
    {
        KeyEvent event{LogicalKey::Letter, KeyEventType::Down, letter};
        event.control = true;
        // The input's own keys come first, and the line editor sees only what they refuse. False
        // means neither took it.
        return state._handleInputKey(event) || state._handleLineEditKey(event);
    }
};

} // namespace

void TestCommandLine::prefixWalk()
{
    // Saved entries run oldest first. With the two commands sent below, Up meets git status, git
    // push, zzz, git log, ls and the saved git status, less those that do not start with the typed
    // text.
    HistoryFixture f({u"git status"_s, u"ls"_s, u"git log"_s, u"zzz"_s});
    f.state._sendCommandToActive(u"git push"_s);
    f.state._sendCommandToActive(u"git status"_s); // typed again: one step
    f.type(u"zz"_s);
    QVERIFY(f.state._suggestions.isEmpty());
    // Down has nothing to do before a walk has begun, so it is left to the input.
    QCOMPARE(f.press(LogicalKey::ArrowDown), u"<not taken>"_s);
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"zzz"_s);
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"zzz"_s);  // the oldest that matches stays
    QCOMPARE(f.press(LogicalKey::ArrowDown), u"zz"_s); // past the newest: what was typed
    f.type(u"git "_s);
    f.state._suggestions.clear(); // as if the list were closed
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"git status"_s);
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"git push"_s);
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"git log"_s);
    // Both copies of git status are visited, since other commands lie between them.
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"git status"_s); // the saved one, older
    QCOMPARE(f.press(LogicalKey::ArrowDown), u"git log"_s);
    // Nothing starts with it: Up is the input's.
    f.type(u"nope"_s);
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"<not taken>"_s);
    // In a command of several lines, Up moves up a line first.
    f.type(u"for i\ndo"_s);
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"<not taken>"_s);
    // A new instance recalls the saved history, not another instance's commands.
    f.state._createNewTerminal();
    f.state._commandController->clear();
    // The empty line matches every entry, so this is simply the newest one saved; git status here
    // would mean the first instance's commands had leaked in.
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"zzz"_s);
}

void TestCommandLine::search()
{
    HistoryFixture f({u"make test"_s, u"git log\n--stat"_s, u"ls"_s, u"make"_s});
    f.type(u"draft"_s);
    // The search opens with the current line as its query, which is why it starts without a match
    // here.
    QVERIFY(f.control('r'));
    QVERIFY(f.state.lineEditor().searchActive());
    QVERIFY(f.state.lineEditor().searchMatch().isEmpty()); // nothing has "draft"
    f.type(u"ma"_s);
    QCOMPARE(f.state.lineEditor().searchMatch(), u"make"_s); // newest first
    QVERIFY(f.state._suggestions.isEmpty() && f.state.lineEditor().ghost().isEmpty());
    QVERIFY(f.control('r'));
    QCOMPARE(f.state.lineEditor().searchMatch(), u"make test"_s);
    QVERIFY(f.control('r')); // none older: the match stays
    QCOMPARE(f.state.lineEditor().searchMatch(), u"make test"_s);
    f.type(u"stat"_s);
    // This entry is newer than the "make test" just shown, so a changed query searches from the
    // newest again instead of going on from the last match.
    QCOMPARE(f.state.lineEditor().searchMatch(), u"git log\n--stat"_s);
    // Counted in the whole entry: seven characters of "git log", the line break and two dashes
    // come before "stat".
    QCOMPARE(f.state.lineEditor().searchMatchStart(), 10);
    // Esc leaves with the line as it was.
    QCOMPARE(f.press(LogicalKey::Escape), u"draft"_s);
    QVERIFY(!f.state.lineEditor().searchActive());
    // Tab puts the match on the line; Enter runs it.
    QVERIFY(f.control('r'));
    f.type(u"ls"_s);
    QCOMPARE(f.press(LogicalKey::Tab), u"ls"_s);
    QVERIFY(!f.state.lineEditor().searchActive());
    // Tab must not run anything; the shell has received no bytes so far.
    QCOMPARE(f.shell().written, QByteArray());
    QVERIFY(f.control('r'));
    f.type(u"test"_s);
    // The line is empty afterwards because the match was sent, not placed on it.
    QCOMPARE(f.press(LogicalKey::Enter), QString());
    QCOMPARE(f.shell().written, QByteArray("make test\r"));
    QCOMPARE(f.active().blocks.size(), 1);
}

void TestCommandLine::ghost()
{
    HistoryFixture f({u"zcat big.gz | less"_s, u"zcat log.gz"_s});
    f.type(u"zcat b"_s);
    // The newest entry does not start with "zcat b", so the older one supplies the rest.
    QCOMPARE(f.state.lineEditor().ghost(), u"ig.gz | less"_s);
    f.type(u"zcat "_s);
    QCOMPARE(f.state.lineEditor().ghost(), u"log.gz"_s); // the newest
    // Taken by Right or End at the line's end.
    KeyEvent end{LogicalKey::End};
    QVERIFY(f.state._handleLineEditKey(end));
    QCOMPARE(f.text(), u"zcat log.gz"_s);
    QVERIFY(f.state.lineEditor().ghost().isEmpty()); // the whole entry: nothing more
    // None with the caret inside the line, none for an empty line.
    f.type(u"zcat b"_s);
    f.state._commandController->setCaret(2);
    QVERIFY(f.state.lineEditor().ghost().isEmpty());
    // With no ghost to take, Right is refused and can still move the caret.
    QVERIFY(!f.state._handleLineEditKey({LogicalKey::ArrowRight}));
    f.state._commandController->clear();
    QVERIFY(f.state.lineEditor().ghost().isEmpty());
    // None while the catalogue's suggestions show.
    f.state._sendCommandToActive(u"git status --short"_s);
    f.type(u"git st"_s);
    QVERIFY(!f.state._suggestions.isEmpty());
    // The command just sent starts with "git st" and would give a ghost, so it is the open list
    // that keeps it away.
    QVERIFY(f.state.lineEditor().ghost().isEmpty());
}

void TestCommandLine::maskedInputRecallsNothing()
{
    HistoryFixture f({u"secret-tool lookup"_s});
    // Only the first field differs from the mode set at the end of the test. The workspace learns
    // of a change through _refreshInputMode, so each change is followed by that call.
    f.shell().mode = PtyInputMode{false, true};
    f.state._refreshInputMode();
    QVERIFY(f.active().readsSecret);
    // A prefix of the saved entry on purpose: outside masked input, the ghost and Up would both
    // find it.
    f.type(u"secret"_s);
    QVERIFY(f.state.lineEditor().ghost().isEmpty());
    QCOMPARE(f.press(LogicalKey::ArrowUp), u"<not taken>"_s);
    QVERIFY(!f.control('r'));
    QVERIFY(!f.state.lineEditor().searchActive());
    QVERIFY(!f.control('w')); // no kill buffer for a password
    f.state._handleSubmit(f.text());
    f.shell().mode = PtyInputMode{true, true};
    f.state._refreshInputMode();
    // The one entry is the saved "secret-tool lookup"; a second would be the submitted line.
    QCOMPARE(f.active().history.size(), 1); // the password is no entry
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
