// What an integrated shell's environment holds for the shells started inside it: the
// hooks that lead bash, zsh and fish to the scripts and the path of the instance's file,
// never the nonce; and the user's own environment given back as it was.
#include "launch_inputs.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

const QString NestVariable = QString::fromLatin1(NestFileVariable);
const QString UserZdotdir = QString::fromLatin1(UserZdotdirVariable);

} // namespace

class TestNestingLaunch : public QObject
{
    Q_OBJECT
private slots:
    void hooksForNestedShells_data();
    void hooksForNestedShells();
    void noNestingWithoutTheFile_data();
    void noNestingWithoutTheFile();
    void instanceFileIsPrivateAndStays();
};

void TestNestingLaunch::hooksForNestedShells_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QStringList>("user");      // the application's own environment
    QTest::addColumn<QString>("promptCommand"); // after the loader, if any
    QTest::addColumn<QString>("dataDirs");      // after our directory

    const QString fishDefault = u"/usr/local/share:/usr/share"_s;
    for (const QString &shell : {u"/bin/bash"_s, u"/usr/bin/zsh"_s, u"/usr/bin/fish"_s}) {
        const QString name = shell.sliced(shell.lastIndexOf(u'/') + 1);
        QTest::addRow("%s, nothing set", qPrintable(name))
            << shell << QStringList() << QString() << fishDefault;
        QTest::addRow("%s, the user's own set", qPrintable(name))
            << shell
            << QStringList{u"PROMPT_COMMAND=history -a"_s, u"XDG_DATA_DIRS=/opt/share"_s,
                           u"ZDOTDIR=/home/me/.zsh"_s}
            << u"history -a"_s << u"/opt/share"_s;
        // Left by an outer instance the application was started from: a file not ours.
        QTest::addRow("%s, a stale instance file", qPrintable(name))
            << shell << QStringList{u"SORREL_NEST_FILE=/elsewhere/instance-x"_s} << QString()
            << fishDefault;
    }
}

void TestNestingLaunch::hooksForNestedShells()
{
    QFETCH(QString, shell);
    QFETCH(QStringList, user);
    QFETCH(QString, promptCommand);
    QFETCH(QString, dataDirs);

    const ShellLaunch launch =
        buildShellLaunch(inputsWith(user + QStringList{u"SHELL="_s + shell}));
    QCOMPARE(launch.nonce, Nonce);
    const QProcessEnvironment &env = launch.options.environment;
    QVERIFY2(!environmentHolds(env, Nonce), qPrintable(env.toStringList().join(u' ')));
    QCOMPARE(env.value(NestVariable), NestFile);
    const QString loader = QString::fromLatin1(BashLoader);
    QCOMPARE(env.value(u"PROMPT_COMMAND"_s),
             promptCommand.isEmpty() ? loader : loader + u'\n' + promptCommand);
    QCOMPARE(env.value(u"XDG_DATA_DIRS"_s), Scripts.dataDirectory + u':' + dataDirs);
    QCOMPARE(env.value(u"ZDOTDIR"_s), Scripts.zshDirectory);
    const bool hadZdotdir = user.contains(u"ZDOTDIR=/home/me/.zsh"_s);
    QCOMPARE(env.contains(UserZdotdir), hadZdotdir);
    QCOMPARE(env.value(UserZdotdir), hadZdotdir ? u"/home/me/.zsh"_s : QString());

    // The user's environment is what the application had, with the defaults added.
    const QProcessEnvironment own = userEnvironmentOf(launch);
    for (const QString &name : {u"PROMPT_COMMAND"_s, u"XDG_DATA_DIRS"_s, u"ZDOTDIR"_s}) {
        const QString entry = name + u'=';
        const auto given = std::find_if(user.cbegin(), user.cend(),
                                        [&](const QString &e) { return e.startsWith(entry); });
        QCOMPARE(own.contains(name), given != user.cend());
        if (given != user.cend())
            QCOMPARE(own.value(name), given->sliced(entry.size()));
    }
    QVERIFY(!own.contains(NestVariable));
    QVERIFY(!own.contains(UserZdotdir));
    QVERIFY(!own.contains(QString::fromLatin1(ShellNonceFileVariable)));
}

void TestNestingLaunch::noNestingWithoutTheFile_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<bool>("shared"); // whether the instance's file can be written
    QTest::addColumn<bool>("integrated");
    QTest::newRow("bash, no instance file") << u"/bin/bash"_s << false << true;
    QTest::newRow("fish, no instance file") << u"/usr/bin/fish"_s << false << true;
    QTest::newRow("sh: no integration at all") << u"/bin/sh"_s << true << false;
}

void TestNestingLaunch::noNestingWithoutTheFile()
{
    // The terminal's own shell may still run with integration; the shells inside it are led
    // nowhere, and a stale instance file from the environment is not passed on.
    QFETCH(QString, shell);
    QFETCH(bool, shared);
    QFETCH(bool, integrated);
    ShellLaunchInputs inputs =
        inputsWith({u"SHELL="_s + shell, u"SORREL_NEST_FILE=/elsewhere/instance-x"_s});
    int asked = 0;
    inputs.shareNonce = [&](const QString &) {
        ++asked;
        return shared ? NestFile : QString();
    };
    const ShellLaunch launch = buildShellLaunch(inputs);
    QCOMPARE(launch.nonce.isEmpty(), !integrated);
    QCOMPARE(asked, integrated ? 1 : 0);
    const QProcessEnvironment &env = launch.options.environment;
    for (const QString &name : {NestVariable, u"PROMPT_COMMAND"_s, u"XDG_DATA_DIRS"_s})
        QVERIFY2(!env.contains(name), qPrintable(name));
}

void TestNestingLaunch::instanceFileIsPrivateAndStays()
{
    // One file per instance, owner-only beside the scripts, holding its nonce; unlike the
    // hand-over file, no shell deletes it, and it goes with the scripts' directory.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    QString directory;
    QStringList files;
    {
        ShellIntegrationFiles integration(env);
        directory = integration.directory();
        for (int instance = 0; instance < 2; ++instance) {
            ShellLaunchInputs inputs = inputsWith({u"SHELL=/bin/bash"_s});
            integration.prepareLaunch(inputs);
            const ShellLaunch launch = buildShellLaunch(inputs);
            const QString path = launch.options.environment.value(NestVariable);
            const QFileInfo info(path);
            QCOMPARE(info.absolutePath(), directory);
            QVERIFY(info.fileName().startsWith(u"instance-"_s));
            QVERIFY(!info.isSymLink());
            QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), launch.nonce.toLatin1() + '\n');
            QVERIFY(!files.contains(path));
            files << path;
        }
    }
    QVERIFY(!QFileInfo::exists(directory));
}

QTEST_GUILESS_MAIN(TestNestingLaunch)
#include "tst_nesting_launch.moc"
