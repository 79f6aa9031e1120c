// The launch policy as a pure function (which program, arguments, environment and
// integration), and the integration scripts written to disk and removed again.
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {

const ShellScripts Scripts{u"/run/s/bash/sorrel.bash"_s, u"/run/s/zsh"_s,
                           u"/run/s/fish/sorrel.fish"_s};
const QString Nonce = u"0123456789abcdef"_s;
const QStringList PwshArguments = {u"-NoLogo"_s, u"-ExecutionPolicy"_s, u"Bypass"_s};

QProcessEnvironment environmentOf(const QStringList &entries)
{
    QProcessEnvironment env;
    for (const QString &entry : entries) {
        const qsizetype eq = entry.indexOf(u'=');
        env.insert(entry.first(eq), entry.sliced(eq + 1));
    }
    return env;
}

ShellLaunchInputs inputsWith(const QStringList &environment, bool pwshOnPath = false)
{
    ShellLaunchInputs inputs;
    inputs.environment = environmentOf(environment);
    inputs.isOnPath = [pwshOnPath](const QString &name) { return pwshOnPath && name == u"pwsh"; };
    inputs.scripts = Scripts;
    inputs.nonce = Nonce;
    return inputs;
}

} // namespace

Q_DECLARE_METATYPE(sorrel::ShellKind)

class TestShellLaunch : public QObject
{
    Q_OBJECT
private slots:
    void choosesProgramArgumentsAndIntegration_data();
    void choosesProgramArgumentsAndIntegration();
    void environmentDefaultsAndDirectory_data();
    void environmentDefaultsAndDirectory();
    void zshKeepsTheUsersZdotdir_data();
    void zshKeepsTheUsersZdotdir();
    void noncesAreFreshHex();
    void scriptsAreWrittenPrivatelyAndRemoved_data();
    void scriptsAreWrittenPrivatelyAndRemoved();
};

void TestShellLaunch::choosesProgramArgumentsAndIntegration_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("powerShellPath"); // null: none found
    QTest::addColumn<bool>("pwshOnPath");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("withScripts");
    QTest::addColumn<QStringList>("arguments"); // the executable is the first
    QTest::addColumn<ShellKind>("kind");
    QTest::addColumn<bool>("integrated");

    const QString found = u"C:\\Program Files\\PowerShell\\7\\pwsh.exe"_s;
    const QStringList bash = {u"SHELL=/usr/bin/bash"_s};
    QTest::newRow("install place found: PowerShell, whatever $SHELL")
        << bash << found << false << true << true << QStringList{found} + PwshArguments
        << ShellKind::PowerShell << false;
    QTest::newRow("pwsh on PATH: the bare name")
        << bash << QString() << true << true << true << QStringList{u"pwsh"_s} + PwshArguments
        << ShellKind::PowerShell << false;
    QTest::newRow("no fallback (Windows): the bare name, found or not")
        << bash << QString() << false << false << true << QStringList{u"pwsh"_s} + PwshArguments
        << ShellKind::PowerShell << false;
    QTest::newRow("no pwsh: bash, with our rc file")
        << bash << QString() << false << true << true
        << QStringList{u"/usr/bin/bash"_s, u"--rcfile"_s, Scripts.bashRcFile} << ShellKind::Bash
        << true;
    QTest::newRow("bash by base name only")
        << QStringList{u"SHELL=/opt/bash-5/bin/bash"_s} << QString() << false << true << true
        << QStringList{u"/opt/bash-5/bin/bash"_s, u"--rcfile"_s, Scripts.bashRcFile}
        << ShellKind::Bash << true;
    QTest::newRow("zsh: no arguments (ZDOTDIR does it)")
        << QStringList{u"SHELL=/bin/zsh"_s} << QString() << false << true << true
        << QStringList{u"/bin/zsh"_s} << ShellKind::Zsh << true;
    QTest::newRow("fish: sources ours once its configuration is read")
        << QStringList{u"SHELL=/usr/bin/fish"_s} << QString() << false << true << true
        << QStringList{u"/usr/bin/fish"_s, u"--init-command"_s,
                       u"source '/run/s/fish/sorrel.fish'"_s}
        << ShellKind::Fish << true;
    QTest::newRow("sh: as it is") << QStringList{u"SHELL=/bin/sh"_s} << QString() << false << true
                                  << true << QStringList{u"/bin/sh"_s} << ShellKind::Other << false;
    QTest::newRow("unknown shell: as it is")
        << QStringList{u"SHELL=/usr/bin/bashful"_s} << QString() << false << true << true
        << QStringList{u"/usr/bin/bashful"_s} << ShellKind::Other << false;
    QTest::newRow("$SHELL unset: /bin/sh")
        << QStringList() << QString() << false << true << true << QStringList{u"/bin/sh"_s}
        << ShellKind::Other << false;
    QTest::newRow("$SHELL empty: /bin/sh")
        << QStringList{u"SHELL="_s} << QString() << false << true << true
        << QStringList{u"/bin/sh"_s} << ShellKind::Other << false;
    QTest::newRow("no scripts written: bash as it is")
        << bash << QString() << false << true << false << QStringList{u"/usr/bin/bash"_s}
        << ShellKind::Bash << false;
}

void TestShellLaunch::choosesProgramArgumentsAndIntegration()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, powerShellPath);
    QFETCH(bool, pwshOnPath);
    QFETCH(bool, fallback);
    QFETCH(bool, withScripts);
    QFETCH(QStringList, arguments);
    QFETCH(ShellKind, kind);
    QFETCH(bool, integrated);

    ShellLaunchInputs inputs = inputsWith(environment, pwshOnPath);
    if (!powerShellPath.isNull())
        inputs.powerShellPath = powerShellPath;
    inputs.userShellFallback = fallback;
    if (!withScripts)
        inputs.scripts.reset();

    const ShellLaunch launch = buildShellLaunch(inputs);
    QCOMPARE(launch.options.executable, arguments.first());
    QCOMPARE(launch.options.arguments, arguments);
    QCOMPARE(launch.kind, kind);
    QCOMPARE(launch.nonce, integrated ? Nonce : QString());
    const QProcessEnvironment &env = launch.options.environment;
    QCOMPARE(env.value(QString::fromLatin1(ShellNonceVariable)), integrated ? Nonce : QString());
    QCOMPARE(env.contains(u"ZDOTDIR"_s), integrated && kind == ShellKind::Zsh);
    QCOMPARE(launch.options.rows, kDefaultTerminalSize.rows);
    QCOMPARE(launch.options.columns, kDefaultTerminalSize.columns);

    // Without a nonce nothing is integrated, scripts or not.
    inputs.nonce.clear();
    const ShellLaunch bare = buildShellLaunch(inputs);
    QCOMPARE(bare.options.arguments.size(), 1 + (kind == ShellKind::PowerShell ? 3 : 0));
    QVERIFY(bare.nonce.isEmpty());
    QVERIFY(!bare.options.environment.contains(QString::fromLatin1(ShellNonceVariable)));
}

void TestShellLaunch::environmentDefaultsAndDirectory_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("directory"); // null: none given

    QTest::newRow("unset: defaulted, no directory")
        << QStringList{u"PATH=/bin"_s} << u"xterm-256color"_s << u"en_US.UTF-8"_s << QString();
    QTest::newRow("set: kept") << QStringList{u"TERM=vt100"_s, u"LANG=C.UTF-8"_s,
                                              u"USERPROFILE=/home/me"_s}
                               << u"vt100"_s << u"C.UTF-8"_s << u"/home/me"_s;
    QTest::newRow("set empty: kept")
        << QStringList{u"TERM="_s, u"LANG="_s, u"USERPROFILE="_s} << u""_s << u""_s << u""_s;
}

void TestShellLaunch::environmentDefaultsAndDirectory()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, term);
    QFETCH(QString, lang);
    QFETCH(QString, directory);

    for (const QString &shell : {u"SHELL=/bin/bash"_s, u"SHELL=/bin/sh"_s}) {
        for (bool pwsh : {true, false}) {
            const ShellLaunch launch =
                buildShellLaunch(inputsWith(environment + QStringList{shell}, pwsh));
            const QProcessEnvironment &env = launch.options.environment;
            QCOMPARE(env.value(u"TERM"_s, u"<unset>"_s), term);
            QCOMPARE(env.value(u"LANG"_s, u"<unset>"_s), lang);
            // The whole environment, with at most the defaults and the nonce added.
            for (const QString &entry : environment)
                QVERIFY2(env.toStringList().contains(entry) || entry.startsWith(u"TERM") ||
                             entry.startsWith(u"LANG"),
                         qPrintable(entry));
            QCOMPARE(launch.options.workingDirectory.has_value(), !directory.isNull());
            QCOMPARE(launch.options.workingDirectory.value_or(QString()), directory);
        }
    }
}

void TestShellLaunch::zshKeepsTheUsersZdotdir_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("remembered"); // null: the variable is absent

    QTest::newRow("unset: nothing remembered") << QStringList() << QString();
    QTest::newRow("set: remembered")
        << QStringList{u"ZDOTDIR=/home/me/.config/zsh"_s} << u"/home/me/.config/zsh"_s;
    QTest::newRow("set empty: remembered empty") << QStringList{u"ZDOTDIR="_s} << u""_s;
    // A leftover of an outer shell would make our .zshenv restore the wrong directory.
    QTest::newRow("stale variable, unset: dropped")
        << QStringList{u"SORREL_USER_ZDOTDIR=/elsewhere"_s} << QString();
}

void TestShellLaunch::zshKeepsTheUsersZdotdir()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, remembered);

    const ShellLaunch launch =
        buildShellLaunch(inputsWith(environment + QStringList{u"SHELL=/usr/bin/zsh"_s}));
    const QProcessEnvironment &env = launch.options.environment;
    QCOMPARE(env.value(u"ZDOTDIR"_s), Scripts.zshDirectory);
    const QString name = QString::fromLatin1(UserZdotdirVariable);
    QCOMPARE(env.contains(name), !remembered.isNull());
    QCOMPARE(env.value(name), remembered.isNull() ? QString() : remembered);
}

void TestShellLaunch::noncesAreFreshHex()
{
    const QString a = newShellNonce();
    const QString b = newShellNonce();
    QCOMPARE(a.size(), 16);
    QVERIFY(a != b);
    for (QChar c : a + b)
        QVERIFY2((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'), qPrintable(a + b));
}

void TestShellLaunch::scriptsAreWrittenPrivatelyAndRemoved_data()
{
    QTest::addColumn<bool>("runtimeDirSet");
    QTest::addColumn<bool>("runtimeDirExists");

    QTest::newRow("under $XDG_RUNTIME_DIR") << true << true;
    QTest::newRow("$XDG_RUNTIME_DIR missing: temporary directory") << true << false;
    QTest::newRow("$XDG_RUNTIME_DIR unset: temporary directory") << false << false;
}

void TestShellLaunch::scriptsAreWrittenPrivatelyAndRemoved()
{
    QFETCH(bool, runtimeDirSet);
    QFETCH(bool, runtimeDirExists);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString base = runtimeDirExists ? runtime.path() : runtime.filePath(u"gone"_s);
    QProcessEnvironment env;
    if (runtimeDirSet)
        env.insert(u"XDG_RUNTIME_DIR"_s, base);

    QString directory;
    {
        const ShellIntegrationFiles files(env);
        QVERIFY2(files.scripts(), qPrintable(files.errorString()));
        directory = files.directory();
        const QString expectedBase = runtimeDirExists ? base : QDir::tempPath();
        QCOMPARE(QFileInfo(directory).absolutePath(), QFileInfo(expectedBase).absoluteFilePath());
        // Nobody else may change what our shells will run.
        QCOMPARE(QFileInfo(directory).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadUser |
                                                         QFile::WriteUser | QFile::ExeUser);

        // Each script as the program carries it, where the launch builder will point.
        const ShellScripts scripts = *files.scripts();
        const QList<std::pair<QString, QString>> written = {
            {scripts.bashRcFile, u"bash/sorrel.bash"_s},
            {scripts.zshDirectory + u"/.zshenv"_s, u"zsh/.zshenv"_s},
            {scripts.zshDirectory + u"/.zshrc"_s, u"zsh/.zshrc"_s},
            {scripts.fishScript, u"fish/sorrel.fish"_s}};
        for (const auto &[path, resource] : written) {
            QFile file(path);
            QFile original(u":/sorrel/shell/"_s + resource);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QVERIFY2(original.open(QIODevice::ReadOnly), qPrintable(resource));
            QCOMPARE(file.readAll(), original.readAll());
            QCOMPARE(file.permissions(),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        }
    }
    QVERIFY(!directory.isEmpty());
    QVERIFY(!QFileInfo::exists(directory));
}

QTEST_GUILESS_MAIN(TestShellLaunch)
#include "tst_shell_launch.moc"
