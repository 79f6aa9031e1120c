// Completion through real bash (with bash-completion), zsh and fish, each started as a
// user with Debian's dotfiles: folders, a git branch, a file name with spaces, a command
// on PATH, options; stale answers dropped; a hung helper replaced while the answers keep
// coming; and the workspace's Tab, list, masked input and unknown-command mark.
#include "completion_home.h"
#include "core/input/completion/completion_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace sorrel;
using namespace sorrel::testing;

class TestShellCompletion : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fromTheShell_data();
    void fromTheShell();
    void longListThenMore_data();
    void longListThenMore();
    void foldersOnly_data();
    void foldersOnly();
    void largeFolder_data();
    void largeFolder();
    void staleAnswersDropped();
    void historyLeftAlone_data();
    void historyLeftAlone();
    void hungHelperReplaced();
    void commandCheck_data();
    void commandCheck();
    void workspaceTab_data();
    void workspaceTab();
    void maskedInputGetsNone();

private:
    RealShells m_shells{{u"git"_s}};
};

void TestShellCompletion::initTestCase()
{
    qRegisterMetaType<CompletionList>();
    if (!m_shells.missing.isEmpty())
        QSKIP(qPrintable(m_shells.missing));
    if (!QFile::exists(u"/usr/share/bash-completion/bash_completion"_s))
        QSKIP("bash-completion is needed: scripts/deps.sh test installs it");
}

void TestShellCompletion::fromTheShell_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("where"); // work or repo
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("insert");

    const QString journal =
        QStandardPaths::findExecutable(u"journalctl"_s).isEmpty() ? u"bas"_s : u"journalc"_s;
    const QString journalled = journal == u"bas" ? u"bash"_s : u"journalctl"_s;
    for (const QString &shell : {u"bash"_s, u"zsh"_s, u"fish"_s}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(shell + u": "_s + QString::fromLatin1(name)));
        };
        row("a folder") << shell << u"work"_s << u"cd /us"_s << u"/usr/"_s
                        << int(CompletionKind::Folder) << u"/usr/"_s;
        row("a branch") << shell << u"repo"_s << u"git checkout fea"_s << u"feature-x"_s
                        << int(CompletionKind::Branch) << u"feature-x "_s;
        row("a name with spaces") << shell << u"work"_s << u"cat my"_s << u"my file.txt"_s
                                  << int(CompletionKind::File) << u"my\\ file.txt "_s;
        row("a folder with spaces") << shell << u"work"_s << u"ls a"_s << u"a folder/"_s
                                    << int(CompletionKind::Folder) << u"a\\ folder/"_s;
        row("a command") << shell << u"work"_s << journal << journalled
                         << int(CompletionKind::Command) << journalled + u" "_s;
        row("an option") << shell << u"work"_s << u"ls --all"_s << u"--all"_s
                         << int(CompletionKind::Option) << u"--all "_s;
    }
}

void TestShellCompletion::fromTheShell()
{
    QFETCH(QString, shell);
    QFETCH(QString, where);
    QFETCH(QString, line);
    QFETCH(QString, candidate);
    Home home;
    CompletionEngine engine;
    const CompletionList list =
        ask(engine, home.context(shell, where == u"repo" ? home.repo : home.work), line);
    QVERIFY2(list.fromShell, "the helper did not answer");
    const CompletionCandidate *found = find(list, candidate);
    QVERIFY2(found, qPrintable(textsOf(list).join(u", "_s)));
    QTEST(int(found->kind), "kind");
    QTEST(found->insert, "insert");
    QCOMPARE(list.replaceEnd, int(line.size()));
    QCOMPARE(list.replaceStart, int(line.lastIndexOf(u' ') + 1));
}

void TestShellCompletion::longListThenMore_data()
{
    addShellRows();
}

void TestShellCompletion::longListThenMore()
{
    // A list longer than a screen must leave the helper ready for the next request (a
    // shell's own editor would stop and ask whether to show it all).
    QFETCH(QString, shell);
    Home home;
    CompletionEngine engine;
    const CompletionContext context = home.context(shell, home.work);
    const CompletionList all = ask(engine, context, u"tar --"_s);
    QVERIFY(all.fromShell);
    QVERIFY2(all.total > 50, qPrintable(QString::number(all.total)));
    const CompletionList fewer = ask(engine, context, u"tar --ex"_s);
    QVERIFY(fewer.fromShell);
    QVERIFY(find(fewer, u"--extract"_s));
    QVERIFY(fewer.total < all.total);
    QCOMPARE(engine.helperFor(context)->starts(), 1);
}

void TestShellCompletion::foldersOnly_data()
{
    addShellRows();
}

void TestShellCompletion::foldersOnly()
{
    // bash's helper leaves the folder listing to the app: it must still be folders only.
    QFETCH(QString, shell);
    Home home;
    CompletionEngine engine;
    const CompletionList list = ask(engine, home.context(shell, home.work), u"cd "_s);
    QVERIFY(list.fromShell);
    QCOMPARE(textsOf(list), QStringList{u"a folder/"_s});
}

void TestShellCompletion::largeFolder_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected"); // the first one first in the list
    QTest::addColumn<int>("total");
    for (const QString &shell : {u"bash"_s, u"zsh"_s, u"fish"_s}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(shell + u": "_s + QString::fromLatin1(name)));
        };
        row("every name") << shell << u"ls "_s
                          << QStringList{u"file-0000.txt"_s, u"file-0001.txt"_s} << 2001;
        row("a name begun") << shell << u"cat file-19"_s << QStringList{u"file-1900.txt"_s} << 100;
        row("folders only") << shell << u"cd s"_s << QStringList{u"sub/"_s} << 1;
        row("an option") << shell << u"ls --al"_s << QStringList{u"--all"_s} << -1;
        // Where the shell would list folders alone, or files of a pattern (fish's unzip
        // lists every file), it still does.
        row("a command of folders") << shell << u"rmdir "_s << QStringList{u"sub/"_s} << 1;
        if (shell != u"fish")
            row("a pattern") << shell << u"unzip sub/"_s << QStringList{u"sub/inner.zip"_s} << 1;
    }
    // fish finds a name by any part of it, in any case, when none begins with it.
    QTest::newRow("fish: a part of a name")
        << u"fish"_s << u"ls 1234"_s << QStringList{u"file-1234.txt"_s} << 1;
}

void TestShellCompletion::largeFolder()
{
    // In a folder of thousands of names the app lists the files itself where the shell
    // would: the same names, and the shell's other candidates still there.
    QFETCH(QString, shell);
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    QFETCH(int, total);
    Home home;
    const QString folder = home.home.filePath(u"large"_s);
    QVERIFY(QDir().mkpath(folder + u"/sub"_s));
    for (const QString &name : {u"sub/inner.zip"_s, u"sub/notes.txt"_s}) {
        QFile file(folder + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (int i = 0; i < 2000; ++i) {
        QFile file(folder + u"/file-%1.txt"_s.arg(i, 4, 10, QChar(u'0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CompletionEngine engine;
    const CompletionList list = ask(engine, home.context(shell, folder), line);
    QVERIFY(list.fromShell);
    QVERIFY(!list.candidates.isEmpty());
    QCOMPARE(list.candidates.constFirst().text, expected.constFirst());
    for (const QString &text : expected)
        QVERIFY2(find(list, text), qPrintable(text));
    if (total >= 0)
        QCOMPARE(list.total, total);
    if (const CompletionCandidate *sub = find(list, u"sub/"_s))
        QCOMPARE(int(sub->kind), int(CompletionKind::Folder));
}

void TestShellCompletion::staleAnswersDropped()
{
    Home home;
    CompletionEngine engine;
    const CompletionContext context = home.context(u"bash"_s, home.work);
    QVERIFY(ask(engine, context, u"cat m"_s).fromShell); // started
    QSignalSpy spy(&engine, &CompletionEngine::completed);
    engine.complete(context, u"cd /u"_s, 5);
    engine.complete(context, u"cd /us"_s, 6);
    const quint64 last = engine.complete(context, u"cat my"_s, 6);
    QVERIFY(spy.wait(kAnswerMs));
    QTest::qWait(300); // anything else that was coming has come
    QCOMPARE(spy.size(), 1);
    const auto list = spy.at(0).at(0).value<CompletionList>();
    QCOMPARE(list.id, last);
    QCOMPARE(textsOf(list), QStringList{u"my file.txt"_s});
}

void TestShellCompletion::historyLeftAlone_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("file");
    QTest::newRow("bash") << u"bash"_s << u".bash_history"_s;
    QTest::newRow("zsh") << u"zsh"_s << u".zsh_history"_s;
    QTest::newRow("fish") << u"fish"_s << u".local/share/fish/fish_history"_s;
}

void TestShellCompletion::historyLeftAlone()
{
    // The helper runs none of the user's commands: their history file stays as it was,
    // also after the helper has been ended.
    QFETCH(QString, shell);
    QFETCH(QString, file);
    Home home;
    QFile rc(home.home.filePath(u".zshrc"_s));
    QVERIFY(rc.open(QIODevice::Append));
    rc.write("HISTFILE=~/.zsh_history SAVEHIST=100 HISTSIZE=100\n");
    rc.close();
    const QString path = home.home.filePath(file);
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray before = shell == u"fish" ? "- cmd: echo old\n  when: 1\n" : "echo old\n";
    QFile history(path);
    QVERIFY(history.open(QIODevice::WriteOnly));
    history.write(before);
    history.close();
    {
        CompletionEngine engine;
        QVERIFY(ask(engine, home.context(shell, home.work), u"cat my"_s).fromShell);
    }
    QTest::qWait(500); // a shell that saves on hang-up has done so by now
    QVERIFY(history.open(QIODevice::ReadOnly));
    QCOMPARE(history.readAll(), before);
}

void TestShellCompletion::hungHelperReplaced()
{
    Home home;
    CompletionEngine engine;
    // A helper that reads requests and never answers.
    engine.setHelperCommand(ShellKind::Bash, {u"/bin/sh"_s, u"-c"_s, u"exec sleep 600"_s});
    engine.setTimeouts(300, 300);
    const CompletionContext context = home.context(u"bash"_s, home.work);

    QElapsedTimer clock;
    clock.start();
    QSignalSpy spy(&engine, &CompletionEngine::completed);
    engine.complete(context, u"cat my"_s, 6);
    QVERIFY(clock.elapsed() < 100); // asking never waits
    // Meanwhile the event loop runs: a timer keeps firing.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QVERIFY(spy.wait(5000));
    QVERIFY(ticks >= 5);
    auto list = spy.takeFirst().at(0).value<CompletionList>();
    QVERIFY(!list.fromShell); // the fallback answered
    QCOMPARE(textsOf(list), QStringList{u"my file.txt"_s});
    CompletionHelper *helper = engine.helperFor(context);
    QVERIFY(helper);
    QCOMPARE(helper->starts(), 1);
    QVERIFY(!helper->running()); // killed

    // The next request starts a new one, and is answered again.
    engine.complete(context, u"ls a"_s, 4);
    QVERIFY(spy.wait(5000));
    QCOMPARE(helper->starts(), 2);
    QCOMPARE(textsOf(spy.takeFirst().at(0).value<CompletionList>()), QStringList{u"a folder/"_s});

    // A real helper again, killed from outside: the next request starts it anew.
    engine.setHelperCommand(ShellKind::Bash, {});
    engine.setTimeouts(kAnswerMs, kAnswerMs);
    QVERIFY(ask(engine, context, u"cat my"_s).fromShell);
    helper = engine.helperFor(context);
    QVERIFY(helper && helper->running());
    QVERIFY(helper->processId() > 0);
    QProcess::execute(u"kill"_s, {u"-KILL"_s, QString::number(helper->processId())});
    QTRY_VERIFY(!helper->running());
    QVERIFY(ask(engine, context, u"ls a"_s).fromShell);
    QCOMPARE(helper->starts(), 2);
}

void TestShellCompletion::commandCheck_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("known");
    for (const QString &shell : {u"bash"_s, u"zsh"_s, u"fish"_s}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(shell + u": "_s + QString::fromLatin1(name)));
        };
        row("on PATH") << shell << u"git"_s << true;
        row("builtin") << shell << u"cd"_s << true;
        row("unknown") << shell << u"gti"_s << false;
        row("the user's alias") << shell << u"gst"_s << true;
    }
    QTest::newRow("fish: a function") << u"fish"_s << u"ll"_s << true;
}

void TestShellCompletion::commandCheck()
{
    QFETCH(QString, shell);
    QFETCH(QString, word);
    Home home;
    CompletionEngine engine;
    QSignalSpy spy(&engine, &CompletionEngine::commandChecked);
    engine.checkCommand(home.context(shell, home.work), word);
    QVERIFY(spy.wait(kAnswerMs));
    QCOMPARE(spy.at(0).at(1).toString(), word);
    QTEST(spy.at(0).at(2).toBool(), "known");
}

void TestShellCompletion::workspaceTab_data()
{
    addShellRows();
}

void TestShellCompletion::workspaceTab()
{
    QFETCH(QString, shell);
    CompletionWorkspace workspace(shell, *m_shells.files);
    const Home &home = workspace.home;
    SorrelTerminalState &state = workspace.state;
    SorrelTerminalInstance &instance = *state.activeInstance();
    if (shell == u"zsh") // the helper's zsh reads the user's files, not the integration's
        QVERIFY(!instance.shellEnvironment.contains(u"ZDOTDIR"_s));
    InputModel &input = *state._commandController;
    const auto type = [&](const QString &text) {
        input.setText(text);
        input.setCaret(int(text.size()));
    };
    const auto tab = [&] { return state._handleInputKey({LogicalKey::Tab, KeyEventType::Down}); };

    // The catalogue's entries behave as before: Tab takes the highlighted one.
    type(u"git st"_s);
    QVERIFY(tab());
    QCOMPARE(input.text(), u"git status"_s);

    // Where the catalogue has nothing, Tab inserts what the shell completes.
    instance.cwd = home.work; // as the directory mark says
    type(u"cat my"_s);
    QVERIFY(tab());
    QTRY_COMPARE_WITH_TIMEOUT(input.text(), u"cat my\\ file.txt "_s, kAnswerMs);
    QCOMPARE(input.value().selectionExtent, int(input.text().size()));

    type(u"cd /us"_s);
    QVERIFY(tab());
    QTRY_COMPARE_WITH_TIMEOUT(input.text(), u"cd /usr/"_s, kAnswerMs);

    // The branch, in the repository.
    instance.cwd = home.repo;
    type(u"git checkout fea"_s);
    QVERIFY(tab());
    QTRY_COMPARE_WITH_TIMEOUT(input.text(), u"git checkout feature-x "_s, kAnswerMs);

    // As one types, the list shows where the catalogue has nothing.
    instance.cwd = home.work;
    type(u"ls a"_s);
    QTRY_COMPARE_WITH_TIMEOUT(state.lineEditor().completion().list().candidates.size(), 1,
                              kAnswerMs);
    QVERIFY(state._suggestions.isEmpty());
    QCOMPARE(state.lineEditor().completion().list().candidates.at(0).text, u"a folder/"_s);
    // Several candidates: Tab puts in what they share and lists them; Down highlights
    // one, Tab takes it.
    type(u"cat no"_s);
    QVERIFY(tab());
    QTRY_COMPARE_WITH_TIMEOUT(input.text(), u"cat notes-"_s, kAnswerMs);
    QCOMPARE(state.lineEditor().completion().list().candidates.size(), 2);
    QCOMPARE(state.lineEditor().completion().selected(), -1);
    QVERIFY(state._handleInputKey({LogicalKey::ArrowDown, KeyEventType::Down}));
    QVERIFY(state._handleInputKey({LogicalKey::ArrowDown, KeyEventType::Down}));
    QCOMPARE(state.lineEditor().completion().selected(), 1);
    QVERIFY(tab());
    QCOMPARE(input.text(), u"cat notes-2 "_s);
    QVERIFY(state.lineEditor().completion().list().candidates.isEmpty());

    // The first word is marked once it is followed by something, when no command.
    type(u"gti status"_s);
    QTRY_COMPARE_WITH_TIMEOUT(state.lineEditor().completion().unknownCommand().word, u"gti"_s,
                              kAnswerMs);
    QCOMPARE(state.lineEditor().completion().unknownCommand().start, 0);
    QCOMPARE(state.lineEditor().completion().unknownCommand().end, 3);
    type(u"git stat"_s);
    QVERIFY(state.lineEditor().completion().unknownCommand().word.isEmpty());
    QTest::qWait(200);
    QVERIFY(state.lineEditor().completion().unknownCommand().word.isEmpty());
    state.dispose();
}

void TestShellCompletion::maskedInputGetsNone()
{
    CompletionWorkspace workspace(u"bash"_s, *m_shells.files);
    SorrelTerminalState &state = workspace.state;
    state.activeInstance()->cwd = workspace.home.work;
    state.activeInstance()->readsSecret = true;
    state._commandController->setText(u"cat my"_s);
    state._commandController->setCaret(6);
    QVERIFY(!state._handleInputKey({LogicalKey::Tab, KeyEventType::Down}));
    QTest::qWait(500);
    QCOMPARE(state._commandController->text(), u"cat my"_s);
    QVERIFY(state.lineEditor().completion().list().candidates.isEmpty());
    QVERIFY(state.lineEditor().completion().unknownCommand().word.isEmpty());
    state.dispose();
}

QTEST_GUILESS_MAIN(TestShellCompletion)
#include "tst_shell_completion.moc"
