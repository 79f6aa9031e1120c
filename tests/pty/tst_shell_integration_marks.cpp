// The integration scripts' marks in real shells: commands are written as a user types
// them; the output goes through the mark scanner, and the marks must come in order with
// the right status and directory, once each. The nonce reaches no process's environment,
// and scripts deleted while the app runs are written again.

#include "integrated_shells.h"

#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

class TestShellIntegrationMarks : public QObject, public IntegratedShells
{
    Q_OBJECT
private slots:
    void initTestCase() { initShells(); }
    void marksEachCommandOnce_data();
    void marksEachCommandOnce();
    void runsOtherShellsAsTheyAre();
    void nonceReachesNoEnvironment_data();
    void nonceReachesNoEnvironment();
    void deletedScriptsAreWrittenAgain_data();
    void deletedScriptsAreWrittenAgain();
};

void TestShellIntegrationMarks::marksEachCommandOnce_data()
{
    addShellSetups();
}

void TestShellIntegrationMarks::marksEachCommandOnce()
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

void TestShellIntegrationMarks::runsOtherShellsAsTheyAre()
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

void TestShellIntegrationMarks::nonceReachesNoEnvironment_data()
{
    addShells();
}

void TestShellIntegrationMarks::nonceReachesNoEnvironment()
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

void TestShellIntegrationMarks::deletedScriptsAreWrittenAgain_data()
{
    addShells();
}

void TestShellIntegrationMarks::deletedScriptsAreWrittenAgain()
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

QTEST_GUILESS_MAIN(TestShellIntegrationMarks)
#include "tst_shell_integration_marks.moc"
