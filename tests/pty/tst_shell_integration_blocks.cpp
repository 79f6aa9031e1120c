// Real integrated shells in the workspace: each command typed makes one block holding
// what it printed, its status and its directory; lines of a loop are one command, the
// history the shell saved is recalled, nothing at the prompt is lost or leaks, and an
// alias defined at the prompt is a command for the command line from then on.

#include "core/input/completion/line_completion.h"
#include "core/input/line_editor.h"
#include "real_shell_instance.h"

#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

class TestShellIntegrationBlocks : public QObject, public IntegratedShells
{
    Q_OBJECT
private slots:
    void initTestCase() { initShells(); }
    void blocksInTheWorkspace_data();
    void blocksInTheWorkspace();
    void severalLinesAndSavedHistory_data();
    void severalLinesAndSavedHistory();
    void nothingLostAtThePromptNothingLeaksIntoIt_data();
    void nothingLostAtThePromptNothingLeaksIntoIt();
    void aliasDefinedAtThePromptIsKnown_data();
    void aliasDefinedAtThePromptIsKnown();

private:
    // Opens the instance on `shell` in a home made for `setup`, `adjust` changing each
    // launch; true once the shell is up in its home.
    bool openIn(RealShellInstance &live, ShellKind shell, const QString &setup,
                const std::function<void(ShellLaunch &)> &adjust = {}) const
    {
        if (!live.homeDir.isValid())
            return false;
        const QString program = prepareHome(shell, setup, live.home);
        return !program.isEmpty() && live.open([this, program, adjust, &live] {
            ShellLaunch launch = launchIn(program, live.home);
            if (adjust)
                adjust(launch);
            return launch;
        });
    }
};

void TestShellIntegrationBlocks::blocksInTheWorkspace_data()
{
    addShellSetups();
}

void TestShellIntegrationBlocks::blocksInTheWorkspace()
{
    // Typed as a user types, block by block: exactly what each command printed, its
    // status, and the directory it ran in; no prompt, echo or escape residue anywhere.
    QFETCH(ShellKind, shell);
    QFETCH(QString, setup);
    RealShellInstance live(*m_launcher);
    QVERIFY(openIn(live, shell, setup));
    const QString &home = live.home;
    SorrelTerminalState &state = live.state;
    SorrelTerminalInstance &instance = live.instance();

    const QString inside = home + u'/' + SpacedDirectory;
    struct Step
    {
        QString typed, output;
        int status;
        QString directory, cwdAfter;
    };
    const QList<Step> steps = {
        {u"echo one"_s, u"one"_s, 0, home, home},
        {u"false"_s, QString(), 1, home, home},
        {u"printf 'a>\\nb$ \\nc# \\n'"_s, u"a>\nb$\nc#"_s, 0, home, home},
        {u"touch 'PS fake>' && ls"_s, QString(), 0, home, home},
        {u"cd '"_s + SpacedDirectory + u"'"_s, QString(), 0, home, inside},
        {u"pwd"_s, inside, 0, inside, inside},
        {u"clear"_s, QString(), 0, inside, inside},
        {u"true"_s, QString(), 0, inside, inside},
    };
    for (const Step &step : steps) {
        const qsizetype index = instance.blocks.size();
        state._sendCommandToActive(step.typed);
        QCOMPARE(instance.blocks.size(), index + 1);
        QTRY_VERIFY2_WITH_TIMEOUT(instance.blocks.at(index).isComplete(), qPrintable(step.typed),
                                  Timeout);
        const CommandBlock &block = instance.blocks.at(index);
        if (step.typed.endsWith(u"&& ls"_s)) // the home holds start-up files too
            QVERIFY2(block.output().contains(u"PS fake>"_s), qPrintable(block.output()));
        else
            QCOMPARE(block.output(), step.output);
        QCOMPARE(block.exitStatus(), std::optional<int>(step.status));
        QVERIFY(block.durationMs() >= 0);
        QCOMPARE(block.directory().value_or(QString()), step.directory);
        QTRY_COMPARE_WITH_TIMEOUT(instance.cwd, step.cwdAfter, Timeout);
        QVERIFY2(!block.output().contains(u'\x1b') && !block.output().contains(u"ushell"_s),
                 qPrintable(block.output()));
    }
    QCOMPARE(instance.blocks.size(), steps.size()); // the prompt made no blocks
    QVERIFY(instance.currentCommand.isEmpty());
    QVERIFY(live.exit());
}

void TestShellIntegrationBlocks::severalLinesAndSavedHistory_data()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::addColumn<QString>("loop");
    QTest::newRow("bash") << ShellKind::Bash << u"for i in 1 2 3\ndo echo x$i\ndone"_s;
    QTest::newRow("zsh") << ShellKind::Zsh << u"for i in 1 2 3\ndo echo x$i\ndone"_s;
    QTest::newRow("fish") << ShellKind::Fish << u"for i in 1 2 3\necho x$i\nend"_s;
}

void TestShellIntegrationBlocks::severalLinesAndSavedHistory()
{
    // A loop of three lines goes to the shell's editor as one bracketed paste: one command,
    // one block with all its output. What the shell then saves, the next instance recalls.
    QFETCH(ShellKind, shell);
    QFETCH(QString, loop);
    RealShellInstance live(*m_launcher);
    const QString &home = live.home;
    SorrelTerminalState &state = live.state;
    state.lineEditor().setSavedHistorySource([](const ShellLaunch &launch) {
        return loadShellHistory(shellHistoryFile(launch.kind, launch.options.environment));
    });
    QVERIFY(openIn(live, shell, u"system defaults"_s, [&](ShellLaunch &launch) {
        // bash and zsh save to a file named here; zsh saves nothing without SAVEHIST.
        QProcessEnvironment &env = launch.options.environment;
        if (shell != ShellKind::Fish)
            env.insert(u"HISTFILE"_s, home + u"/history"_s);
        env.insert(u"SAVEHIST"_s, u"100"_s);
        env.insert(u"HISTSIZE"_s, u"100"_s);
    }));
    SorrelTerminalInstance &instance = live.instance();
    QTRY_VERIFY_WITH_TIMEOUT(instance.bracketedPaste, Timeout);
    QString raw; // what the shell printed, for failure messages
    QObject::connect(instance.pty.get(), &PtyProcess::outputReceived,
                     [&](const QByteArray &bytes) { raw += QString::fromUtf8(bytes); });

    state._sendCommandToActive(loop);
    QCOMPARE(instance.blocks.size(), 1);
    QTRY_VERIFY2_WITH_TIMEOUT(instance.blocks.at(0).isComplete(), qPrintable(loop), Timeout);
    QCOMPARE(instance.blocks.at(0).command(), loop);
    QVERIFY2(instance.blocks.at(0).output() == u"x1\nx2\nx3"_s,
             qPrintable(instance.blocks.at(0).output() + u" from "_s +
                        raw.toUtf8().toPercentEncoding(" /$")));
    QCOMPARE(instance.blocks.at(0).exitStatus(), std::optional<int>(0));
    state._sendCommandToActive(u"echo saved"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.size() == 2 && instance.blocks.at(1).isComplete(),
                             Timeout);
    QCOMPARE(instance.blocks.size(), 2); // the loop made one block
    state._sendCommandToActive(u"exit"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.shellExited, Timeout);

    state._createNewTerminal();
    const CommandHistory &recalled = state.activeInstance()->history;
    QStringList entries;
    for (qsizetype i = 0; i < recalled.size(); ++i)
        entries << recalled.at(i);
    QVERIFY2(entries.contains(u"echo saved"_s), qPrintable(entries.join(u" | "_s)));
    // bash writes a command's lines as lines of its file unless it stamps times.
    if (shell != ShellKind::Bash)
        QVERIFY2(entries.contains(loop), qPrintable(entries.join(u" | "_s)));
}

void TestShellIntegrationBlocks::nothingLostAtThePromptNothingLeaksIntoIt_data()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::addColumn<QString>("setup");
    // The user's prompt hooks print at every prompt: their text is still no block's.
    QTest::newRow("bash") << ShellKind::Bash << u"user prompt"_s;
    QTest::newRow("zsh") << ShellKind::Zsh << u"user prompt"_s;
    QTest::newRow("fish") << ShellKind::Fish << u"user prompt"_s;
}

// Output at the prompt is shown; the terminal's answers and keys a program left unread
// never start the next command; an end mark printed by a program routes no line to it.
void TestShellIntegrationBlocks::nothingLostAtThePromptNothingLeaksIntoIt()
{
    QFETCH(ShellKind, shell);
    QFETCH(QString, setup);
    RealShellInstance live(*m_launcher);
    QVERIFY(openIn(live, shell, setup));
    SorrelTerminalState &state = live.state;
    SorrelTerminalInstance &instance = live.instance();
    const auto ran = [&](const QString &line) {
        const qsizetype index = instance.blocks.size();
        state._handleSubmit(line);
        return QTest::qWaitFor(
            [&] {
                return instance.blocks.size() > index && instance.blocks.at(index).isComplete();
            },
            Timeout);
    };
    const auto atPrompt = [&] {
        QString text;
        for (const CommandBlock &block : std::as_const(instance.blocks)) {
            if (block.command().isEmpty())
                text += block.output() + u'\n';
        }
        if (instance.marked()->promptOutputBlock() >= 0)
            text += (instance.blockOutput ? instance.blockOutput->snapshot()
                                          : instance.outputBuffer.snapshot())
                        .toString();
        return text;
    };
    const auto commands = [&] {
        QStringList out;
        for (const CommandBlock &block : std::as_const(instance.blocks))
            out << block.command();
        return out;
    };

    // A background job's lines, and the shell's notice of its end.
    QVERIFY(ran(u"sh -c 'sleep 1; echo one; sleep 0.5; echo two' &"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(atPrompt().contains(u"one\ntwo"_s), qPrintable(atPrompt()), Timeout);
    QVERIFY(ran(u"echo next"_s));
    QVERIFY2(!atPrompt().contains(u"user-hook"_s) && !atPrompt().contains(u"ushell"_s),
             qPrintable(atPrompt()));

    // Answers to queries of a program that is gone, and a line it never read.
    QVERIFY(ran(u"printf '\\e[?1049h\\e[c\\e[>c\\e[5n\\e[6n\\e[?1049l'"_s));
    QVERIFY(ran(u"echo ok"_s));
    QCOMPARE(instance.blocks.last().output(), u"ok"_s);
    QCOMPARE(instance.blocks.last().exitStatus(), std::optional<int>(0));
    const qsizetype index = instance.blocks.size();
    state._handleSubmit(u"sleep 1"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.commandRunning(), Timeout);
    state._handleSubmit(u"leftover"_s); // its input, which it never reads
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.at(index).isComplete(), Timeout);
    QVERIFY(ran(u"echo ok"_s));
    QCOMPARE(instance.blocks.last().output(), u"ok"_s);
    QVERIFY2(!atPrompt().contains(u"leftover"_s), qPrintable(atPrompt()));

    // A program prints an end mark with the right nonce, then reads a line: the line typed
    // meanwhile is a block of its own, run by the shell once the program has gone.
    const qsizetype forged = instance.blocks.size();
    state._handleSubmit(u"bash -c 'printf \"\\e]133;D;0;sorrel=%s\\a\" \"$1\"; read -t 2 x; "
                        u"echo \"got:$x\"' _ "_s +
                        live.nonce);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.at(forged).isComplete(), Timeout);
    const qsizetype typed = instance.blocks.size();
    state._handleSubmit(u"echo hi"_s);
    QCOMPARE(instance.blocks.at(typed).command(), u"echo hi"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.at(typed).isComplete(), Timeout);
    QCOMPARE(instance.blocks.at(typed).output(), u"hi"_s);
    QVERIFY2(atPrompt().contains(u"got:"_s) && !atPrompt().contains(u"got:echo"_s),
             qPrintable(atPrompt()));
    QCOMPARE(commands().filter(u"echo hi"_s).size(), 1);
    // The job's end was noticed at one of the prompts since (bash with a DEBUG trap tells
    // it after the next command's start: in that command's block).
    QString everything = atPrompt();
    for (const CommandBlock &block : std::as_const(instance.blocks))
        everything += block.output();
    QVERIFY2(everything.contains(u"done"_s, Qt::CaseInsensitive) || everything.contains(u"ended"_s),
             qPrintable(everything));
    state._handleSubmit(u"exit"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.shellExited, Timeout);
    state.dispose();
}

void TestShellIntegrationBlocks::aliasDefinedAtThePromptIsKnown_data()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::addColumn<QString>("define");
    QTest::newRow("bash") << ShellKind::Bash << u"alias ll2='ls -l'; f2() { :; }"_s;
    QTest::newRow("zsh") << ShellKind::Zsh << u"alias ll2='ls -l'; f2() { :; }"_s;
    QTest::newRow("fish") << ShellKind::Fish << u"alias ll2 'ls -l'; function f2; end"_s;
}

void TestShellIntegrationBlocks::aliasDefinedAtThePromptIsKnown()
{
    // The completion helper is a shell of its own: only the instance's shell knows what
    // was defined at its prompt. Asked before, the words are unknown (and so remembered);
    // after, they are commands, and complete as such.
    QFETCH(ShellKind, shell);
    QFETCH(QString, define);
    RealShellInstance live(*m_launcher);
    QVERIFY(openIn(live, shell, u"system defaults"_s));
    SorrelTerminalState &state = live.state;
    SorrelTerminalInstance &instance = live.instance();

    LineCompletion &completion = state.lineEditor().completion();
    CompletionEngine &engine = completion.engine();
    const auto known = [&](const QString &word) -> std::optional<bool> {
        QSignalSpy spy(&engine, &CompletionEngine::commandChecked);
        const std::optional<CompletionContext> context = completion.context();
        if (!context)
            return std::nullopt;
        const quint64 id = engine.checkCommand(*context, word);
        if (!spy.wait(Timeout) || spy.last().at(0).toULongLong() != id)
            return std::nullopt;
        return spy.last().at(2).toBool();
    };
    QCOMPARE(known(u"ll2"_s), std::optional<bool>(false));
    QCOMPARE(known(u"f2"_s), std::optional<bool>(false));

    const qsizetype index = instance.blocks.size();
    state._sendCommandToActive(define);
    QTRY_VERIFY_WITH_TIMEOUT(
        instance.blocks.size() > index && instance.blocks.at(index).isComplete(), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(known(u"ll2"_s), std::optional<bool>(true), Timeout);
    QCOMPARE(known(u"f2"_s), std::optional<bool>(true));
    QCOMPARE(known(u"ll3"_s), std::optional<bool>(false));

    QSignalSpy listed(&engine, &CompletionEngine::completed);
    engine.complete(*completion.context(), u"ll"_s, 2);
    QVERIFY(listed.wait(Timeout));
    const auto list = listed.last().at(0).value<CompletionList>();
    QVERIFY(std::any_of(list.candidates.cbegin(), list.candidates.cend(),
                        [](const CompletionCandidate &c) {
                            return c.text == u"ll2" && c.kind == CompletionKind::Command;
                        }));
    state.dispose();
}

QTEST_GUILESS_MAIN(TestShellIntegrationBlocks)
#include "tst_shell_integration_blocks.moc"
