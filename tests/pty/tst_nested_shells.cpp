// Real shells started inside an integrated one, nested or through exec: their commands
// are blocks with status and directory, the outer shell's blocks go on once they exit,
// and neither their environment nor their output can forge a mark.

#include "real_shell_instance.h"

#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

QString programOf(ShellKind shell)
{
    return QStandardPaths::findExecutable(shell == ShellKind::Bash  ? u"bash"_s
                                          : shell == ShellKind::Zsh ? u"zsh"_s
                                                                    : u"fish"_s);
}

// The three shells as rows of (outer, inner), all with the system's default start-up files.
void addShellPairs(const QList<std::pair<ShellKind, ShellKind>> &pairs)
{
    QTest::addColumn<ShellKind>("outer");
    QTest::addColumn<ShellKind>("inner");
    const auto name = [](ShellKind kind) {
        return kind == ShellKind::Bash ? "bash" : kind == ShellKind::Zsh ? "zsh" : "fish";
    };
    for (const auto &[outer, inner] : pairs)
        QTest::addRow("%s in %s", name(inner), name(outer)) << outer << inner;
}

const QList<ShellKind> AllShells = {ShellKind::Bash, ShellKind::Zsh, ShellKind::Fish};

// Debian's start-up files, and a fish without a greeting. The folder of fish's generated
// completions is there already: fish would otherwise fill it in the background, after the
// test, while its home is being removed.
bool prepareNestHome(const QString &home)
{
    return copyTree(u"/etc/skel"_s, home) && writeUserSetup(ShellKind::Fish, home) &&
           QDir(home).mkpath(u".local/share/fish/generated_completions"_s);
}

// The instance's shell started in a nest home, up and in it.
bool openInNestHome(RealShellInstance &live, const std::function<ShellLaunch()> &launch)
{
    return live.homeDir.isValid() && prepareNestHome(live.home) && live.open(launch);
}

} // namespace

class TestNestedShells : public QObject, public IntegratedShells
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nestedShellsMakeBlocks_data();
    void nestedShellsMakeBlocks();
    void execKeepsTheBlocks_data();
    void execKeepsTheBlocks();
    void execIntoAShellWithoutIntegration_data();
    void execIntoAShellWithoutIntegration();

private:
    struct Run
    {
        QString typed, output;
        std::optional<int> status;
        QString directory;
    };
    // Sends each line and waits for its block: its output, status and directory.
    void runSteps(SorrelTerminalState &state, const QList<Run> &runs);
};

void TestNestedShells::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    m_files = std::make_unique<ShellIntegrationFiles>(env);
    QVERIFY2(m_files->scripts(), qPrintable(m_files->errorString()));
}

void TestNestedShells::runSteps(SorrelTerminalState &state, const QList<Run> &runs)
{
    SorrelTerminalInstance &instance = *state.activeInstance();
    for (const Run &run : runs) {
        const qsizetype index = instance.blocks.size();
        state._sendCommandToActive(run.typed);
        QCOMPARE(instance.blocks.size(), index + 1);
        QTRY_VERIFY2_WITH_TIMEOUT(instance.blocks.at(index).isComplete(), qPrintable(run.typed),
                                  Timeout);
        const CommandBlock &block = instance.blocks.at(index);
        QVERIFY2(block.output() == run.output, qPrintable(run.typed + u": "_s + block.output()));
        QVERIFY2(block.exitStatus() == run.status, qPrintable(run.typed));
        QCOMPARE(block.directory().value_or(QString()), run.directory);
        // The shell's next prompt is there before the next line goes.
        QTRY_VERIFY_WITH_TIMEOUT(instance.currentCommand.isEmpty(), Timeout);
    }
}

void TestNestedShells::nestedShellsMakeBlocks_data()
{
    QList<std::pair<ShellKind, ShellKind>> pairs;
    for (ShellKind outer : AllShells) {
        for (ShellKind inner : AllShells)
            pairs.append({outer, inner});
    }
    addShellPairs(pairs);
}

void TestNestedShells::nestedShellsMakeBlocks()
{
    // The nested shell's commands are blocks of their own; the command that started it ends
    // at its first prompt and takes its exit status when it exits; then the outer shell's
    // blocks go on where they were.
    QFETCH(ShellKind, outer);
    QFETCH(ShellKind, inner);
    const QString outerProgram = programOf(outer);
    const QString innerProgram = programOf(inner);
    if (outerProgram.isEmpty() || innerProgram.isEmpty())
        QSKIP("the shell is not installed");
    RealShellInstance live(*m_launcher);
    const QString &home = live.home;
    QVERIFY(openInNestHome(live, [&] { return launchIn(outerProgram, home); }));
    SorrelTerminalState &state = live.state;
    SorrelTerminalInstance &instance = live.instance();

    const qsizetype started = instance.blocks.size();
    state._sendCommandToActive(innerProgram);
    QTRY_VERIFY2_WITH_TIMEOUT(instance.blocks.at(started).isComplete(), "no nested prompt",
                              Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(instance.currentCommand.isEmpty(), Timeout);
    runSteps(state, {
                        {u"cd /tmp"_s, QString(), 0, home},
                        {u"pwd"_s, u"/tmp"_s, 0, u"/tmp"_s},
                        {u"false"_s, QString(), 1, u"/tmp"_s},
                        // A mark forged in the nested shell's output is dropped.
                        {u"printf '\\033]133;D;7\\a\\033]133;D;7;sorrel=guess\\a|'"_s, u"|"_s, 0,
                         u"/tmp"_s},
                        // Its environment holds no nonce either: grep finds none and fails.
                        {u"env | grep -c "_s + live.nonce, u"0"_s, 1, u"/tmp"_s},
                    });
    const qsizetype exitBlock = instance.blocks.size();
    state._sendCommandToActive(u"exit 3"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.at(exitBlock).isComplete(), Timeout);
    QCOMPARE(instance.blocks.at(exitBlock).exitStatus(), std::optional<int>(3));
    // The command that started the nested shell ends with the status it exited with.
    QTRY_COMPARE_WITH_TIMEOUT(instance.blocks.at(started).exitStatus(), std::optional<int>(3),
                              Timeout);
    QCOMPARE(instance.blocks.at(started).command(), innerProgram);
    QTRY_COMPARE_WITH_TIMEOUT(instance.cwd, home, Timeout);
    runSteps(state, {{u"pwd"_s, home, 0, home}, {u"false"_s, QString(), 1, home}});
    QVERIFY(!instance.shellExited);
    QVERIFY(live.exit());
}

void TestNestedShells::execKeepsTheBlocks_data()
{
    addShellPairs({{ShellKind::Bash, ShellKind::Zsh},
                   {ShellKind::Bash, ShellKind::Fish},
                   {ShellKind::Zsh, ShellKind::Bash},
                   {ShellKind::Fish, ShellKind::Bash}});
}

void TestNestedShells::execKeepsTheBlocks()
{
    // A shell that replaces the instance's own goes on with blocks, statuses and directories.
    QFETCH(ShellKind, outer);
    QFETCH(ShellKind, inner);
    const QString outerProgram = programOf(outer);
    const QString innerProgram = programOf(inner);
    if (outerProgram.isEmpty() || innerProgram.isEmpty())
        QSKIP("the shell is not installed");
    RealShellInstance live(*m_launcher);
    const QString &home = live.home;
    QVERIFY(openInNestHome(live, [&] { return launchIn(outerProgram, home); }));
    QVERIFY(QDir(home).mkdir(u"sub"_s));
    SorrelTerminalState &state = live.state;
    SorrelTerminalInstance &instance = live.instance();

    const qsizetype replaced = instance.blocks.size();
    state._sendCommandToActive(u"exec "_s + innerProgram);
    QTRY_VERIFY2_WITH_TIMEOUT(instance.blocks.at(replaced).isComplete(), "no prompt after exec",
                              Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(instance.currentCommand.isEmpty(), Timeout);
    const QString sub = home + u"/sub"_s;
    runSteps(state, {
                        {u"echo hi"_s, u"hi"_s, 0, home},
                        {u"false"_s, QString(), 1, home},
                        {u"cd sub"_s, QString(), 0, home},
                        {u"pwd"_s, sub, 0, sub},
                    });
    QVERIFY(live.exit());
}

void TestNestedShells::execIntoAShellWithoutIntegration_data()
{
    QTest::addColumn<ShellKind>("outer");
    QTest::addColumn<QString>("line");
    QTest::newRow("bash") << ShellKind::Bash << u"exec dash"_s;
    QTest::newRow("bash, options") << ShellKind::Bash << u"exec -a sh -l dash"_s;
    QTest::newRow("zsh") << ShellKind::Zsh << u"exec dash"_s;
    QTest::newRow("fish") << ShellKind::Fish << u"exec dash"_s;
}

void TestNestedShells::execIntoAShellWithoutIntegration()
{
    // The block of the exec ends and says so; the instance goes on through the prompt rules
    // instead of one endless block.
    QFETCH(ShellKind, outer);
    QFETCH(QString, line);
    const QString outerProgram = programOf(outer);
    if (outerProgram.isEmpty() || QStandardPaths::findExecutable(u"dash"_s).isEmpty())
        QSKIP("the shell is not installed");
    RealShellInstance live(*m_launcher);
    QVERIFY(openInNestHome(live, [&] { return launchIn(outerProgram, live.home); }));
    SorrelTerminalState &state = live.state;
    SorrelTerminalInstance &instance = live.instance();

    const qsizetype replaced = instance.blocks.size();
    state._sendCommandToActive(line);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.at(replaced).isComplete(), Timeout);
    QVERIFY2(instance.blocks.at(replaced).output().contains(u"without shell integration"_s),
             qPrintable(instance.blocks.at(replaced).output()));
    QVERIFY(!instance.marked()->active());

    // dash's first prompt must come before the next line: the prompt rules would read a
    // prompt that comes after it as that line's end, as for a user who types ahead.
    QTest::qWait(1000);
    const qsizetype next = instance.blocks.size();
    state._sendCommandToActive(u"echo back"_s);
    QCOMPARE(instance.blocks.size(), next + 1);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.at(next).isComplete(), Timeout);
    // As for any shell without integration: the prompt rules end the block at the prompt.
    QVERIFY2(instance.blocks.at(next).output().contains(u"\nback\n"_s),
             qPrintable(instance.blocks.at(next).output()));
    QVERIFY(live.exit());
}

QTEST_GUILESS_MAIN(TestNestedShells)
#include "tst_nested_shells.moc"
