// The integration scripts in real shells: bash, zsh and fish started by the launch
// builder through the real launcher, with a throwaway home that holds no start-up files,
// the system's default ones, or a user's own prompt and alias. Commands are written as a
// user types them; the output goes through the mark scanner, and the marks must come in
// order with the right status and directory, once each. The nonce reaches no process's
// environment, and scripts deleted while the app runs are written again.
#include "core/input/shell_history.h"
#include "core/output/utf8_decoder.h"
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"
#include "core/shell/shell_marks.h"
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "pty/pty.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 30000;
using Kind = ShellSegment::Kind;

// A shell started from a launch, with everything it printed as segments.
struct Session
{
    std::unique_ptr<PtyProcess> process;
    Utf8StreamDecoder decoder;
    ShellMarkScanner scanner;
    QList<ShellSegment> segments;
    QString raw; // all the text, for failure messages

    Session(PtyStartResult result, const QString &nonce)
        : process(std::move(result.process)), scanner(nonce)
    {
        if (!process)
            return;
        QObject::connect(process.get(), &PtyProcess::outputReceived,
                         [this](const QByteArray &bytes) {
                             const QString text = decoder.decode(bytes);
                             raw += text;
                             for (const ShellSegment &s : scanner.feed(text)) {
                                 if (s.kind == Kind::Text && !segments.isEmpty() &&
                                     segments.last().kind == Kind::Text)
                                     segments.last().text += s.text;
                                 else
                                     segments.append(s);
                             }
                         });
    }

    qsizetype count(Kind kind) const
    {
        return std::count_if(segments.cbegin(), segments.cend(),
                             [kind](const ShellSegment &s) { return s.kind == kind; });
    }

    // The marks from segment `from` on: "A", "B", "C", "D1", "7:/path".
    QStringList marksFrom(qsizetype from) const
    {
        QStringList out;
        for (qsizetype i = from; i < segments.size(); ++i) {
            const ShellSegment &s = segments.at(i);
            switch (s.kind) {
            case Kind::Text:
                break;
            case Kind::PromptStart:
                out << u"A"_s;
                break;
            case Kind::PromptEnd:
                out << u"B"_s;
                break;
            case Kind::OutputStart:
                out << u"C"_s;
                break;
            case Kind::CommandEnd:
                out << u"D"_s + QString::number(s.status);
                break;
            case Kind::Directory:
                out << u"7:"_s + s.text;
                break;
            }
        }
        return out;
    }

    // The text between the first marks of the two kinds after segment `from`.
    QString textBetween(qsizetype from, Kind start, Kind end) const
    {
        QString out;
        bool inside = false;
        for (qsizetype i = from; i < segments.size(); ++i) {
            const ShellSegment &s = segments.at(i);
            if (s.kind == start && !inside)
                inside = true;
            else if (s.kind == end && inside)
                return out;
            else if (inside && s.kind == Kind::Text)
                out += s.text;
        }
        return out;
    }

    // Ends the shell the way a user does, so that it has written its history before its
    // home is removed.
    bool exit()
    {
        QSignalSpy ended(process.get(), &PtyProcess::exited);
        return process->write("exit\r") && ended.wait(Timeout);
    }

    QString printed() const
    {
        QString shown = raw;
        shown.replace(u'\x1b', u"\\e"_s).replace(u'\a', u"\\a"_s).replace(u'\r', u"\\r"_s);
        return shown;
    }
};

const QString SpacedDirectory = u"dir with space/é ü"_s;

// The user's own prompt (colours and a window title), an alias and prompt hooks of the
// kinds that integrations have to live with.
bool writeUserSetup(ShellKind shell, const QString &home)
{
    QString path;
    QByteArray text;
    switch (shell) {
    case ShellKind::Bash:
        path = home + u"/.bashrc"_s;
        text = "user_ps1='\\[\\e]0;my title\\a\\]\\[\\e[1;32m\\]ushell\\[\\e[0m\\] "
               "\\w\\$ '\n"
               "alias hello='echo hello-alias'\n"
               // bash-preexec style: a DEBUG trap, and prompt commands as an array that
               // read the status and make PS1 anew.
               "trap 'user_debug=1' DEBUG\n"
               "PROMPT_COMMAND=('user_status=$?' 'PS1=$user_ps1' 'printf user-hook')\n";
        break;
    case ShellKind::Zsh:
        path = home + u"/.zshrc"_s;
        text = "alias hello='echo hello-alias'\n"
               "autoload -Uz add-zsh-hook\n"
               // A theme's way: the prompt made anew before each one.
               "user_prompt() { PROMPT=$'%{\\e]0;my title\\a%}%F{green}ushell%f %~ %# ' }\n"
               "add-zsh-hook precmd user_prompt\n"
               "preexec() { user_ran=$1 }\n"
               // zsh calls it before every hook.
               "precmd() { print -n user-hook }\n";
        break;
    case ShellKind::Fish:
        path = home + u"/.config/fish/config.fish"_s;
        text = "function fish_prompt\n"
               "    set_color green; echo -n 'ushell '; set_color normal\n"
               "    echo -n (prompt_pwd)'> '\n"
               "end\n"
               "function fish_title; echo my title; end\n"
               "alias hello 'echo hello-alias'\n"
               "set -g fish_greeting\n";
        break;
    default:
        return false;
    }
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

QString startupFileOf(ShellKind shell, const QString &home)
{
    return home + (shell == ShellKind::Bash  ? u"/.bashrc"_s
                   : shell == ShellKind::Zsh ? u"/.zshrc"_s
                                             : u"/.config/fish/config.fish"_s);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyTree(const QString &from, const QString &to)
{
    const QDir source(from);
    for (const QFileInfo &entry :
         source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + u'/' + entry.fileName();
        if (entry.isDir() ? !(QDir().mkpath(target) && copyTree(entry.filePath(), target))
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(sorrel::ShellKind)

class TestShellIntegration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void marksEachCommandOnce_data();
    void marksEachCommandOnce();
    void blocksInTheWorkspace_data();
    void blocksInTheWorkspace();
    void runsOtherShellsAsTheyAre();
    void severalLinesAndSavedHistory_data();
    void severalLinesAndSavedHistory();
    void nothingLostAtThePromptNothingLeaksIntoIt_data();
    void nothingLostAtThePromptNothingLeaksIntoIt();
    void nonceReachesNoEnvironment_data();
    void nonceReachesNoEnvironment();
    void deletedScriptsAreWrittenAgain_data();
    void deletedScriptsAreWrittenAgain();

private:
    ShellLaunch launchIn(const QString &shellPath, const QString &home,
                         ShellIntegrationFiles *files = nullptr) const;

    QTemporaryDir m_runtime;
    std::unique_ptr<ShellIntegrationFiles> m_files;
    std::unique_ptr<PtyLauncher> m_launcher = createSystemPtyLauncher();
};

void TestShellIntegration::initTestCase()
{
    for (const QString &shell : {u"bash"_s, u"zsh"_s, u"fish"_s}) {
        if (QStandardPaths::findExecutable(shell).isEmpty())
            QFAIL(qPrintable(shell + u" is needed: scripts/deps.sh test installs it"_s));
    }
    QVERIFY(m_runtime.isValid());
    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    m_files = std::make_unique<ShellIntegrationFiles>(env);
    QVERIFY2(m_files->scripts(), qPrintable(m_files->errorString()));
}

ShellLaunch TestShellIntegration::launchIn(const QString &shellPath, const QString &home,
                                           ShellIntegrationFiles *files) const
{
    ShellLaunchInputs inputs;
    inputs.environment = QProcessEnvironment::systemEnvironment();
    inputs.environment.insert(u"HOME"_s, home);
    inputs.environment.insert(u"SHELL"_s, shellPath);
    for (const QString &name : {u"USERPROFILE"_s, u"ZDOTDIR"_s, u"XDG_CONFIG_HOME"_s,
                                u"XDG_DATA_HOME"_s, u"TERM"_s, u"LC_ALL"_s})
        inputs.environment.remove(name);
    // A UTF-8 locale that every system has, for the directory's name to be typed in it.
    inputs.environment.insert(u"LANG"_s, u"C.UTF-8"_s);
    inputs.isOnPath = [](const QString &) { return false; }; // no PowerShell here
    (files ? *files : *m_files).prepareLaunch(inputs);
    ShellLaunch launch = buildShellLaunch(inputs);
    launch.options.workingDirectory = home;
    return launch;
}

// The setups for each shell: none, the system's defaults, a user's own prompt.
static void addShellSetups()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::addColumn<QString>("setup");

    const QList<std::pair<const char *, ShellKind>> shells = {
        {"bash", ShellKind::Bash}, {"zsh", ShellKind::Zsh}, {"fish", ShellKind::Fish}};
    for (const auto &[name, kind] : shells) {
        for (const char *setup : {"no start-up files", "system defaults", "user prompt"})
            QTest::addRow("%s, %s", name, setup) << kind << QString::fromLatin1(setup);
    }
}

void TestShellIntegration::marksEachCommandOnce_data()
{
    addShellSetups();
}

// Makes a home for the setup; the shell's program path.
static QString prepareHome(ShellKind shell, const QString &setup, const QString &home)
{
    if (!QDir(home).mkpath(SpacedDirectory))
        return {};
    if (setup == u"system defaults" && !copyTree(u"/etc/skel"_s, home))
        return {};
    if (setup == u"user prompt" && !writeUserSetup(shell, home))
        return {};
    return QStandardPaths::findExecutable(shell == ShellKind::Bash  ? u"bash"_s
                                          : shell == ShellKind::Zsh ? u"zsh"_s
                                                                    : u"fish"_s);
}

void TestShellIntegration::marksEachCommandOnce()
{
    QFETCH(ShellKind, shell);
    QFETCH(QString, setup);

    QTemporaryDir homeDir;
    QVERIFY(homeDir.isValid());
    const QString home = homeDir.path();
    const QString program = prepareHome(shell, setup, home); // zsh has no system defaults
    QVERIFY(!program.isEmpty());
    const QStringList before = QDir(home).entryList(QDir::AllEntries | QDir::Hidden);

    const ShellLaunch launch = launchIn(program, home);
    QCOMPARE(launch.kind, shell);
    QVERIFY(!launch.nonce.isEmpty());
    Session s(m_launcher->start(launch.options), launch.nonce);
    QVERIFY(s.process);

    // The first prompt: the directory, then the prompt between its marks.
    QTRY_VERIFY2_WITH_TIMEOUT(s.count(Kind::PromptEnd) == 1, qPrintable(s.printed()), Timeout);
    QCOMPARE(s.marksFrom(0), (QStringList{u"7:"_s + home, u"A"_s, u"B"_s}));
    const QString prompt = s.textBetween(0, Kind::PromptStart, Kind::PromptEnd);
    if (setup == u"user prompt")
        QVERIFY2(prompt.contains(u"ushell"_s) && prompt.contains(u"\x1b[") &&
                     s.raw.contains(u"\x1b]0;my title\a"_s),
                 qPrintable(s.printed()));
    else
        QVERIFY2(!prompt.trimmed().isEmpty(), qPrintable(s.printed()));

    struct Step
    {
        QByteArray typed;
        QStringList marks; // until the next prompt has ended
        QString output;    // found between C and D
    };
    const QString inside = home + u'/' + SpacedDirectory;
    QList<Step> steps = {
        {"echo one", {u"C"_s, u"D0"_s, u"7:"_s + home, u"A"_s, u"B"_s}, u"one\r\n"_s},
        {"false", {u"C"_s, u"D1"_s, u"7:"_s + home, u"A"_s, u"B"_s}, QString()},
        // An empty line runs nothing: no block, only the next prompt.
        {"", {u"7:"_s + home, u"A"_s, u"B"_s}, QString()},
        // Output that forges an end and a directory changes nothing.
        {"printf '\\033]133;D;7;sorrel=guess\\a\\033]7;file://x/etc;sorrel=guess\\a|'",
         {u"C"_s, u"D0"_s, u"7:"_s + home, u"A"_s, u"B"_s},
         u"|"_s},
        {"cd '" + SpacedDirectory.toUtf8() + "'",
         {u"C"_s, u"D0"_s, u"7:"_s + inside, u"A"_s, u"B"_s},
         QString()},
        // A line continued at the shell's second prompt is one command.
        {"echo \"multi\rline\"",
         {u"C"_s, u"D0"_s, u"7:"_s + inside, u"A"_s, u"B"_s},
         u"multi\r\nline"_s},
        // The nonce reaches no child: grep finds nothing and fails.
        {"env | grep -c -e SORREL_SHELL_NONCE -e SORREL_USER_ZDOTDIR",
         {u"C"_s, u"D1"_s, u"7:"_s + inside, u"A"_s, u"B"_s},
         u"0"_s},
    };
    if (setup == u"user prompt")
        steps.append(
            {"hello", {u"C"_s, u"D0"_s, u"7:"_s + inside, u"A"_s, u"B"_s}, u"hello-alias"_s});

    for (const Step &step : std::as_const(steps)) {
        const qsizetype from = s.segments.size();
        const qsizetype prompts = s.count(Kind::PromptEnd);
        QVERIFY(s.process->write(step.typed + '\r'));
        QTRY_VERIFY2_WITH_TIMEOUT(s.count(Kind::PromptEnd) > prompts,
                                  qPrintable(step.typed + "\n" + s.printed()), Timeout);
        QTest::qWait(200); // anything doubled would come now
        QVERIFY2(s.marksFrom(from) == step.marks,
                 qPrintable(step.typed + ": " + s.marksFrom(from).join(u' ').toUtf8() + "\n" +
                            s.printed().toUtf8()));
        // The user's prompt hooks print after the command's end, not into its output.
        const QString output = s.textBetween(from, Kind::OutputStart, Kind::CommandEnd);
        QVERIFY2(output.contains(step.output) && !output.contains(u"user-hook"_s),
                 qPrintable(step.typed + ": " + output));
        if (setup == u"user prompt")
            QVERIFY2(s.textBetween(from, Kind::PromptStart, Kind::PromptEnd).contains(u"ushell"_s),
                     qPrintable(s.printed()));
    }

    // No first-run questions, nothing written to the home by the integration.
    QVERIFY2(!s.raw.contains(u"zsh-newuser-install"_s) && !s.raw.contains(u"Z Shell"_s),
             qPrintable(s.printed()));
    QVERIFY(s.exit());
    QStringList after = QDir(home).entryList(QDir::AllEntries | QDir::Hidden);
    after.removeAll(u".bash_history"_s);
    after.removeAll(u".local"_s);  // fish keeps its history there
    after.removeAll(u".config"_s); // and its variables
    QStringList expected = before;
    expected.removeAll(u".config"_s);
    QCOMPARE(after, expected);
}

void TestShellIntegration::blocksInTheWorkspace_data()
{
    addShellSetups();
}

void TestShellIntegration::blocksInTheWorkspace()
{
    // Typed as a user types, block by block: exactly what each command printed, its
    // status, and the directory it ran in; no prompt, echo or escape residue anywhere.
    QFETCH(ShellKind, shell);
    QFETCH(QString, setup);
    QTemporaryDir homeDir;
    QVERIFY(homeDir.isValid());
    const QString home = homeDir.path();
    const QString program = prepareHome(shell, setup, home);
    QVERIFY(!program.isEmpty());

    ManualFrameScheduler frames;
    SorrelTerminalState state(*m_launcher, frames);
    state.setLaunchPolicy([&] { return launchIn(program, home); });
    state.initState();
    frames.drawFrame();
    SorrelTerminalInstance &instance = *state.activeInstance();
    QVERIFY(instance.pty);
    QTRY_VERIFY_WITH_TIMEOUT(instance.cwd == home, Timeout);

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
    state._sendCommandToActive(u"exit"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.shellExited, Timeout);
    state.dispose();
}

void TestShellIntegration::severalLinesAndSavedHistory_data()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::addColumn<QString>("loop");
    QTest::newRow("bash") << ShellKind::Bash << u"for i in 1 2 3\ndo echo x$i\ndone"_s;
    QTest::newRow("zsh") << ShellKind::Zsh << u"for i in 1 2 3\ndo echo x$i\ndone"_s;
    QTest::newRow("fish") << ShellKind::Fish << u"for i in 1 2 3\necho x$i\nend"_s;
}

void TestShellIntegration::severalLinesAndSavedHistory()
{
    // A loop of three lines goes to the shell's editor as one bracketed paste: one command,
    // one block with all its output. What the shell then saves, the next instance recalls.
    QFETCH(ShellKind, shell);
    QFETCH(QString, loop);
    QTemporaryDir homeDir;
    QVERIFY(homeDir.isValid());
    const QString home = homeDir.path();
    const QString program = prepareHome(shell, u"system defaults"_s, home);
    QVERIFY(!program.isEmpty());

    ManualFrameScheduler frames;
    SorrelTerminalState state(*m_launcher, frames);
    state.setLaunchPolicy([&] {
        ShellLaunch launch = launchIn(program, home);
        // bash and zsh save to a file named here; zsh saves nothing without SAVEHIST.
        QProcessEnvironment &env = launch.options.environment;
        if (shell != ShellKind::Fish)
            env.insert(u"HISTFILE"_s, home + u"/history"_s);
        env.insert(u"SAVEHIST"_s, u"100"_s);
        env.insert(u"HISTSIZE"_s, u"100"_s);
        return launch;
    });
    state.lineEditor().setSavedHistorySource([](const ShellLaunch &launch) {
        return loadShellHistory(shellHistoryFile(launch.kind, launch.options.environment));
    });
    state.initState();
    frames.drawFrame();
    SorrelTerminalInstance &instance = *state.activeInstance();
    QVERIFY(instance.pty);
    QTRY_VERIFY_WITH_TIMEOUT(instance.cwd == home, Timeout);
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

void TestShellIntegration::nothingLostAtThePromptNothingLeaksIntoIt_data()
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
void TestShellIntegration::nothingLostAtThePromptNothingLeaksIntoIt()
{
    QFETCH(ShellKind, shell);
    QFETCH(QString, setup);
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    const QString program = prepareHome(shell, setup, home);
    QVERIFY(!program.isEmpty());
    const ShellLaunch launch = launchIn(program, home);
    ManualFrameScheduler frames;
    SorrelTerminalState state(*m_launcher, frames);
    state.setLaunchPolicy([&] { return launch; });
    state.initState();
    frames.drawFrame();
    SorrelTerminalInstance &instance = *state.activeInstance();
    QTRY_VERIFY_WITH_TIMEOUT(instance.cwd == home, Timeout);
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
                        launch.nonce);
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

void TestShellIntegration::runsOtherShellsAsTheyAre()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const ShellLaunch launch = launchIn(u"/bin/sh"_s, home.path());
    QCOMPARE(launch.kind, ShellKind::Other);
    QVERIFY(launch.nonce.isEmpty());
    Session s(m_launcher->start(launch.options), launch.nonce);
    QVERIFY(s.process);
    QVERIFY(s.process->write("echo \"shell=$0 args=$# dir=$PWD\"\r"));
    const QString line = u"shell=/bin/sh args=0 dir="_s + home.path() + u"\r\n"_s;
    QTRY_VERIFY2_WITH_TIMEOUT(s.raw.contains(line), qPrintable(s.printed()), Timeout);
    QCOMPARE(s.marksFrom(0), QStringList());
}

static void addShells()
{
    QTest::addColumn<ShellKind>("shell");
    QTest::newRow("bash") << ShellKind::Bash;
    QTest::newRow("zsh") << ShellKind::Zsh;
    QTest::newRow("fish") << ShellKind::Fish;
}

void TestShellIntegration::nonceReachesNoEnvironment_data()
{
    addShells();
}

void TestShellIntegration::nonceReachesNoEnvironment()
{
    // Any program of the user can read a process's environment as it was at exec: neither
    // the shell's, nor that of a program its start-up file runs (fish reads ours after
    // the user's configuration), nor that of a command may hold the nonce.
    QFETCH(ShellKind, shell);
    QTemporaryDir homeDir;
    QVERIFY(homeDir.isValid());
    const QString home = homeDir.path();
    const QString program = prepareHome(shell, u"user prompt"_s, home);
    QVERIFY(!program.isEmpty());
    QFile startup(startupFileOf(shell, home));
    QVERIFY(startup.open(QIODevice::Append));
    startup.write("cat /proc/self/environ > \"$HOME/startup-environ\"\n");
    startup.close();

    const ShellLaunch launch = launchIn(program, home);
    QVERIFY(!launch.nonce.isEmpty());
    Session s(m_launcher->start(launch.options), launch.nonce);
    QVERIFY(s.process);
    QTRY_VERIFY2_WITH_TIMEOUT(s.count(Kind::PromptEnd) == 1, qPrintable(s.printed()), Timeout);
    QVERIFY(s.process->write("cat /proc/self/environ > child-environ\r"));
    QTRY_VERIFY2_WITH_TIMEOUT(s.count(Kind::PromptEnd) == 2, qPrintable(s.printed()), Timeout);
    QCOMPARE(s.marksFrom(0).mid(3, 2), (QStringList{u"C"_s, u"D0"_s})); // integration works

    const QByteArray nonce = launch.nonce.toLatin1();
    const QString shellEnvironment = u"/proc/%1/environ"_s.arg(s.process->processId());
    for (const QString &path :
         {shellEnvironment, home + u"/startup-environ"_s, home + u"/child-environ"_s}) {
        const QByteArray environment = readAll(path);
        QVERIFY2(environment.contains("HOME="), qPrintable(path));
        QVERIFY2(!environment.contains(nonce), qPrintable(path));
    }
    // The file it came in was deleted once read.
    const QString handedOver =
        launch.options.environment.value(QString::fromLatin1(ShellNonceFileVariable));
    QVERIFY(!handedOver.isEmpty());
    QVERIFY(!QFileInfo::exists(handedOver));
    QVERIFY(s.exit());
}

void TestShellIntegration::deletedScriptsAreWrittenAgain_data()
{
    addShells();
}

void TestShellIntegration::deletedScriptsAreWrittenAgain()
{
    // Removed while the app runs, the scripts are there again for the next shell: it runs
    // with integration and with the user's own start-up files.
    QFETCH(ShellKind, shell);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    ShellIntegrationFiles files(env);
    QVERIFY2(files.scripts(), qPrintable(files.errorString()));
    QVERIFY(QDir(files.directory()).removeRecursively());

    QTemporaryDir homeDir;
    QVERIFY(homeDir.isValid());
    const QString home = homeDir.path();
    const QString program = prepareHome(shell, u"user prompt"_s, home);
    QVERIFY(!program.isEmpty());
    const ShellLaunch launch = launchIn(program, home, &files);
    QVERIFY(!launch.nonce.isEmpty());
    Session s(m_launcher->start(launch.options), launch.nonce);
    QVERIFY(s.process);
    QTRY_VERIFY2_WITH_TIMEOUT(s.count(Kind::PromptEnd) == 1, qPrintable(s.printed()), Timeout);
    QVERIFY(s.process->write("hello\r"));
    QTRY_VERIFY2_WITH_TIMEOUT(s.count(Kind::PromptEnd) == 2, qPrintable(s.printed()), Timeout);
    QCOMPARE(s.marksFrom(0), (QStringList{u"7:"_s + home, u"A"_s, u"B"_s, u"C"_s, u"D0"_s,
                                          u"7:"_s + home, u"A"_s, u"B"_s}));
    QVERIFY2(s.textBetween(0, Kind::OutputStart, Kind::CommandEnd).contains(u"hello-alias"_s),
             qPrintable(s.printed()));
    QVERIFY(s.exit());
}

QTEST_GUILESS_MAIN(TestShellIntegration)
#include "tst_shell_integration.moc"
