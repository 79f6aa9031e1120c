// The launch policy as a pure function (which program, arguments, environment and
// integration), and the integration scripts written to disk, kept intact, and removed
// again: in a directory nobody else can change, with the nonce handed over privately.
#include "launch_inputs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

// Follows the program name in the expected lists. The check of launches without integration counts
// on these being three entries.
const QStringList PwshArguments = {u"-NoLogo"_s, u"-ExecutionPolicy"_s, u"Bypass"_s};

// Qt reports the owner's bits and the current user's access as separate flags. Both sets are
// needed because the tests compare permissions for equality, where one extra or missing flag
// fails.
constexpr QFile::Permissions OwnerFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
constexpr QFile::Permissions OwnerDirectory = OwnerFile | QFile::ExeOwner | QFile::ExeUser;

// Every script where the launch builder points, as the program carries it, readable by
// the owner alone; empty when all are.
QString scriptsDifferFromResources(const ShellScripts &scripts)
{
    const QList<std::pair<QString, QString>> written = {
        {scripts.bashRcFile, u"bash/sorrel.bash"_s},
        {scripts.zshDirectory + u"/.zshenv"_s, u"zsh/.zshenv"_s},
        {scripts.zshDirectory + u"/.zshrc"_s, u"zsh/.zshrc"_s},
        {scripts.fishScript, u"fish/sorrel.fish"_s}};
    for (const auto &[path, resource] : written) {
        QFile file(path);
        QFile original(u":/sorrel/shell/"_s + resource);
        // The link check comes first because opening follows links: a link to an identical copy
        // would pass the comparison of contents. The first path that fails any of these checks is
        // returned, which lets the caller print it.
        if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly) ||
            !original.open(QIODevice::ReadOnly) || file.readAll() != original.readAll() ||
            file.permissions() != OwnerFile)
            return path;
    }
    return {};
}

// Whether this test may hand a file to another user (it runs as root), and does so.
#ifdef Q_OS_WIN
bool canGiveAway()
{
    return false;
}
bool giveAway(const QString &)
{
    return false;
}
#else
// On Unix, changing a file's owner to somebody else takes root, so the cases with a foreign owner
// are added only then.
bool canGiveAway()
{
    return ::getuid() == 0;
}
bool giveAway(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0; // nobody
}
#endif

// The id of a process that has ended and been reaped.
qint64 endedProcessId()
{
    QProcess process;
    process.start(u"true"_s, QStringList());
    if (!process.waitForStarted())
        return -1;
    // Read while QProcess still knows the process: once waitForFinished has seen it end,
    // processId() gives 0. The wait also reaps the child, without which the id would still belong
    // to a zombie. The caller checks for the -1 of a failed start.
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

} // namespace

// Lets ShellKind travel through QVariant, which addColumn and QFETCH use for the table. The macro
// has to stand outside any namespace, hence its place after the anonymous one.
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
    void nonceIsHandedOverInAPrivateFile();
    void scriptsAreCheckedBeforeEachLaunch_data();
    void scriptsAreCheckedBeforeEachLaunch();
    void noScriptsNoIntegration();
    void staleDirectoriesAreRemoved();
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

    // The path contains a space and is still expected as a single list entry without quotes, since
    // the arguments are a list and not a command line.
    const QString found = u"C:\\Program Files\\PowerShell\\7\\pwsh.exe"_s;
    const QStringList bash = {u"SHELL=/usr/bin/bash"_s};
    QTest::newRow("install place found: PowerShell, whatever $SHELL")
        << bash << found << false << true << true << QStringList{found} + PwshArguments
        << ShellKind::PowerShell << false;
    QTest::newRow("pwsh on PATH: the bare name")
        << bash << QString() << true << true << true << QStringList{u"pwsh"_s} + PwshArguments
        << ShellKind::PowerShell << false;
    // Differs from the bash row below only in the fallback flag: with it off, $SHELL is ignored
    // and the bare name is used although nothing was found.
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
    // fish runs the text after --init-command as a command, so the path is quoted inside that one
    // argument. It is spelled out here, not taken from Scripts, and has to be changed along with
    // the fish path there.
    QTest::newRow("fish: sources ours once its configuration is read")
        << QStringList{u"SHELL=/usr/bin/fish"_s} << QString() << false << true << true
        << QStringList{u"/usr/bin/fish"_s, u"--init-command"_s,
                       u"source '/run/s/fish/sorrel.fish'"_s}
        << ShellKind::Fish << true;
    QTest::newRow("sh: as it is") << QStringList{u"SHELL=/bin/sh"_s} << QString() << false << true
                                  << true << QStringList{u"/bin/sh"_s} << ShellKind::Other << false;
    // The base name has to equal a known shell's name: "bashful" merely begins with "bash" and
    // gets no rc file.
    QTest::newRow("unknown shell: as it is")
        << QStringList{u"SHELL=/usr/bin/bashful"_s} << QString() << false << true << true
        << QStringList{u"/usr/bin/bashful"_s} << ShellKind::Other << false;
    QTest::newRow("$SHELL unset: /bin/sh")
        << QStringList() << QString() << false << true << true << QStringList{u"/bin/sh"_s}
        << ShellKind::Other << false;
    QTest::newRow("$SHELL empty: /bin/sh")
        << QStringList{u"SHELL="_s} << QString() << false << true << true
        << QStringList{u"/bin/sh"_s} << ShellKind::Other << false;
    // The kind is still Bash without scripts. It tells which shell runs, not whether it is
    // integrated, so callers cannot infer one from the other.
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
    // Null, not empty, means that no PowerShell was found; the input is then left as inputsWith
    // made it.
    if (!powerShellPath.isNull())
        inputs.powerShellPath = powerShellPath;
    inputs.userShellFallback = fallback;
    if (!withScripts)
        inputs.scripts.reset();

    const ShellLaunch launch = buildShellLaunch(inputs);
    // The argument list repeats the executable as its first entry, so the two are checked against
    // the same expected value.
    QCOMPARE(launch.options.executable, arguments.first());
    QCOMPARE(launch.options.arguments, arguments);
    QCOMPARE(launch.kind, kind);
    QCOMPARE(launch.nonce, integrated ? Nonce : QString());
    const QProcessEnvironment &env = launch.options.environment;
    // The nonce is in no variable: only the file that holds it is named.
    QVERIFY2(!environmentHolds(env, Nonce), qPrintable(env.toStringList().join(u' ')));
    const QString fileVariable = QString::fromLatin1(ShellNonceFileVariable);
    QCOMPARE(env.value(fileVariable), integrated ? NonceFile : QString());
    // The shell's names go beside the nonce's file, under a name of their own; the
    // completion helpers, given the user's environment, never see the variable.
    const QString namesVariable = QString::fromLatin1(ShellNamesFileVariable);
    QCOMPARE(launch.namesFile, integrated ? u"/run/s/names-abcdef"_s : QString());
    QCOMPARE(env.value(namesVariable), launch.namesFile);
    QVERIFY(!userEnvironmentOf(launch).contains(namesVariable));
    // Every integrated shell leads a zsh started inside it to the integration.
    QCOMPARE(env.contains(u"ZDOTDIR"_s), integrated);
    QCOMPARE(launch.options.rows, kDefaultTerminalSize.rows);
    QCOMPARE(launch.options.columns, kDefaultTerminalSize.columns);

    // A nonce is handed over for a shell with integration only.
    int handedOver = 0;
    // Replaces the hand-over by one that counts its calls. It returns the file name for the
    // expected nonce alone, so passing on another value would count as a failed hand-over and show
    // up in the nonce compared next.
    inputs.handOverNonce = [&handedOver](const QString &nonce) {
        ++handedOver;
        return nonce == Nonce ? NonceFile : QString();
    };
    QCOMPARE(buildShellLaunch(inputs).nonce, launch.nonce);
    // The condition turns into 0 or 1, so this also fails when a nonce is handed over twice in one
    // launch. The bash row without scripts has to give 0, although its kind could be integrated.
    QCOMPARE(handedOver, withScripts && kind != ShellKind::PowerShell && kind != ShellKind::Other);

    // Without a nonce, or when it cannot be handed over, nothing is integrated, and a file
    // named by the application's own environment is not passed on.
    inputs.environment.insert(fileVariable, u"/elsewhere/nonce"_s);
    inputs.environment.insert(namesVariable, u"/elsewhere/names"_s);
    // Variant 0 has no nonce to hand over; variant 1 has one, but the hand-over reports failure by
    // returning a null string. Both have to end in the same bare launch.
    for (int variant = 0; variant < 2; ++variant) {
        ShellLaunchInputs failing = inputs;
        if (variant == 0)
            failing.nonce.clear();
        else
            failing.handOverNonce = [](const QString &) { return QString(); };
        const ShellLaunch bare = buildShellLaunch(failing);
        // The executable alone, or four entries for PowerShell, whose arguments do not depend on
        // integration. The bash row, for example, drops from three entries to one because --rcfile
        // and its path go away.
        QCOMPARE(bare.options.arguments.size(), 1 + (kind == ShellKind::PowerShell ? 3 : 0));
        QVERIFY(bare.nonce.isEmpty());
        QVERIFY(!bare.options.environment.contains(fileVariable));
        QVERIFY(!bare.options.environment.contains(namesVariable));
        QVERIFY(bare.namesFile.isEmpty());
        QVERIFY(!bare.options.environment.contains(u"ZDOTDIR"_s));
        QVERIFY(!environmentHolds(bare.options.environment, Nonce));
    }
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
    // A u""_s literal is empty but not null, so the directory column asks here for a working
    // directory that is present and empty, whereas the first row's QString() asks for none.
    QTest::newRow("set empty: kept")
        << QStringList{u"TERM="_s, u"LANG="_s, u"USERPROFILE="_s} << u""_s << u""_s << u""_s;
}

void TestShellLaunch::environmentDefaultsAndDirectory()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, term);
    QFETCH(QString, lang);
    QFETCH(QString, directory);

    // Combines an integrated shell and a plain one with pwsh present and absent, four launches per
    // row, because the defaults and the directory must not depend on which program is chosen.
    for (const QString &shell : {u"SHELL=/bin/bash"_s, u"SHELL=/bin/sh"_s}) {
        for (bool pwsh : {true, false}) {
            const ShellLaunch launch =
                buildShellLaunch(inputsWith(environment + QStringList{shell}, pwsh));
            const QProcessEnvironment &env = launch.options.environment;
            // The "<unset>" fallback keeps a missing variable apart from an empty one: with TERM=
            // the value is "" and matches, while a dropped variable would show as "<unset>". As
            // TERM and LANG are settled here, the loop below lets entries beginning with those
            // names pass.
            QCOMPARE(env.value(u"TERM"_s, u"<unset>"_s), term);
            QCOMPARE(env.value(u"LANG"_s, u"<unset>"_s), lang);
            // The whole environment, with at most the defaults and the nonce added.
            for (const QString &entry : environment)
                QVERIFY2(env.toStringList().contains(entry) || entry.startsWith(u"TERM") ||
                             entry.startsWith(u"LANG"),
                         qPrintable(entry));
            // Presence is compared on its own because QString treats null and empty as equal: the
            // next line alone could not tell "no directory" from "an empty directory".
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
    // An absent variable and an empty one both read as an empty string, so only contains()
    // separates "unset" from "set empty". The difference matters to zsh start-up, which has to
    // restore exactly what the user had.
    QCOMPARE(env.contains(name), !remembered.isNull());
    QCOMPARE(env.value(name), remembered.isNull() ? QString() : remembered);
}

void TestShellLaunch::noncesAreFreshHex()
{
    const QString a = newShellNonce();
    const QString b = newShellNonce();
    QCOMPARE(a.size(), 16);
    QVERIFY(a != b);
    // Joining the two nonces checks the digits of both in one pass. Upper-case A to F would fail.
    for (QChar c : a + b)
        QVERIFY2((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'), qPrintable(a + b));
}

void TestShellLaunch::scriptsAreWrittenPrivatelyAndRemoved_data()
{
    QTest::addColumn<QString>("runtime"); // what $XDG_RUNTIME_DIR is
    QTest::addColumn<bool>("used");       // whether the directory goes there

    QTest::newRow("private: used") << u"private"_s << true;
    QTest::newRow("missing: temporary directory") << u"missing"_s << false;
    QTest::newRow("unset: temporary directory") << u"unset"_s << false;
#ifndef Q_OS_WIN // no owners and modes to go by
    // Whoever else may write there could swap the scripts our shells run.
    QTest::newRow("group-writable: temporary directory") << u"group-writable"_s << false;
    QTest::newRow("other-writable: temporary directory") << u"other-writable"_s << false;
    QTest::newRow("a link to a private one: temporary directory") << u"link"_s << false;
    // Without root the row is left out of the table, so it does not appear as skipped.
    if (canGiveAway())
        QTest::newRow("another user's: temporary directory") << u"foreign"_s << false;
#endif
}

void TestShellLaunch::scriptsAreWrittenPrivatelyAndRemoved()
{
    QFETCH(QString, runtime);
    QFETCH(bool, used);

    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // Starts as a directory for the owner alone, which is the "private" case as it stands. The
    // branches below each spoil one thing about it, so a refusal can be put down to that one
    // change.
    QString base = parent.filePath(u"runtime"_s);
    QVERIFY(QDir().mkdir(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // This path is never created, so the variable names a directory that does not exist.
    if (runtime == u"missing")
        base = parent.filePath(u"gone"_s);
    if (runtime == u"group-writable" || runtime == u"other-writable")
        QVERIFY(QFile::setPermissions(
            base, OwnerDirectory | (runtime == u"group-writable"
                                        ? QFile::Permissions(QFile::ReadGroup | QFile::WriteGroup |
                                                             QFile::ExeGroup)
                                        : QFile::Permissions(QFile::ReadOther | QFile::WriteOther |
                                                             QFile::ExeOther))));
    // The link's target keeps its private mode and would be accepted under its own name. That
    // leaves the link itself as the only reason to refuse it.
    if (runtime == u"link") {
        QVERIFY(QFile::link(base, parent.filePath(u"link"_s)));
        base = parent.filePath(u"link"_s);
    }
    if (runtime == u"foreign")
        QVERIFY(giveAway(base));
    QProcessEnvironment env;
    if (runtime != u"unset")
        env.insert(u"XDG_RUNTIME_DIR"_s, base);

    QString directory;
    {
        // The inner block ends the life of files, whose destructor has to remove the directory.
        // The path is copied to the outer variable first, so that its absence can be checked
        // afterwards.
        ShellIntegrationFiles files(env);
        const std::optional<ShellScripts> scripts = files.scripts();
        QVERIFY2(scripts, qPrintable(files.errorString()));
        directory = files.directory();
        // A refused runtime directory must not stop the scripts from being written: they go to the
        // system's temporary directory, under the same permissions.
        const QString expectedBase = used ? base : QDir::tempPath();
        QCOMPARE(QFileInfo(directory).absolutePath(), QFileInfo(expectedBase).absoluteFilePath());
        // Named after this process, so that a later start can tell whether it still runs.
        const QString prefix =
            u"sorrel-shell-"_s + QString::number(QCoreApplication::applicationPid()) + u'-';
        QVERIFY2(QFileInfo(directory).fileName().startsWith(prefix), qPrintable(directory));
        // Nobody else may change what our shells will run.
        QCOMPARE(QFileInfo(directory).permissions(), OwnerDirectory);
        for (const QString &sub : {u"bash"_s, u"zsh"_s, u"fish"_s})
            QCOMPARE(QFileInfo(directory + u'/' + sub).permissions(), OwnerDirectory);
        const QString differs = scriptsDifferFromResources(*scripts);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }
    QVERIFY(!directory.isEmpty());
    QVERIFY(!QFileInfo::exists(directory));
    // A refused place must not keep any leftovers, hidden ones included. In the "link" row the
    // path is the link, so this looks through it into the real directory.
    if (runtime == u"group-writable" || runtime == u"other-writable" || runtime == u"link")
        QVERIFY(QDir(base).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestShellLaunch::nonceIsHandedOverInAPrivateFile()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    // One object serves both launches and has to outlive the checks, since destroying it removes
    // the directory that holds the nonce files.
    ShellIntegrationFiles files(env);

    QStringList handedOver;
    for (int launch = 0; launch < 2; ++launch) {
        ShellLaunchInputs inputs = inputsWith({u"SHELL=/bin/bash"_s});
        // Has to run before buildShellLaunch, which reads the inputs that this call changes. The
        // nonce that comes out is the one written to the file, not the fixed one that other tests
        // compare with.
        files.prepareLaunch(inputs);
        const ShellLaunch built = buildShellLaunch(inputs);
        QCOMPARE(built.nonce.size(), 16);
        QVERIFY(!environmentHolds(built.options.environment, built.nonce));
        const QString path =
            built.options.environment.value(QString::fromLatin1(ShellNonceFileVariable));
        QCOMPARE(QFileInfo(path).absolutePath(), files.directory());
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo(path).permissions(), OwnerFile);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds the 16 digits and a line feed, 17 bytes in all, so a script can read it
        // as one complete line.
        QCOMPARE(file.readAll(), built.nonce.toLatin1() + '\n');
        handedOver << path + u' ' + built.nonce;
    }
    // Path and nonce were joined into one string per launch, so the two launches have to differ in
    // at least one of them.
    QVERIFY(handedOver.at(0) != handedOver.at(1));
}

void TestShellLaunch::scriptsAreCheckedBeforeEachLaunch_data()
{
    QTest::addColumn<QString>("damage");
    // The text is both the row's name and the value the test branches on. A new entry needs a
    // branch below, or its row runs with nothing damaged, and an entry that begins with
    // "directory" is expected to end in a new directory.
    for (const char *damage :
         {"directory removed", "script removed", "script emptied", "script readable by others",
          "script replaced by a link", "folder replaced by a link", "directory replaced by a link"})
        QTest::newRow(damage) << QString::fromLatin1(damage);
}

void TestShellLaunch::scriptsAreCheckedBeforeEachLaunch()
{
    // Deleted or changed while the app runs, the scripts are written again before the next
    // shell starts; what a link pointed to is left as it was.
    QFETCH(QString, damage);
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QVERIFY(runtime.isValid() && elsewhere.isValid());
    // The decoy's file has the same name as the bash script. With the "bash" folder replaced by a
    // link to the decoy, writing the script again through that link would overwrite this file, and
    // the last check would see it.
    const QString decoy = elsewhere.filePath(u"decoy"_s);
    QVERIFY(QDir().mkdir(decoy));
    QFile decoyFile(decoy + u"/sorrel.bash"_s);
    QVERIFY(decoyFile.open(QIODevice::WriteOnly) && decoyFile.write("decoy") == 5);
    decoyFile.close();
    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    ShellIntegrationFiles files(env);
    const std::optional<ShellScripts> first = files.scripts();
    QVERIFY2(first, qPrintable(files.errorString()));
    const QString directory = files.directory();

    const QString rc = first->bashRcFile;
    if (damage == u"directory removed")
        QVERIFY(QDir(directory).removeRecursively());
    if (damage == u"script removed")
        QVERIFY(QFile::remove(rc));
    if (damage == u"script emptied")
        QVERIFY(QFile(rc).resize(0));
    if (damage == u"script readable by others")
        QVERIFY(QFile::setPermissions(rc, OwnerFile | QFile::ReadOther));
    // The script has to go first, because QFile::link does not replace an existing name.
    if (damage == u"script replaced by a link")
        QVERIFY(QFile::remove(rc) && QFile::link(decoyFile.fileName(), rc));
    if (damage == u"folder replaced by a link")
        QVERIFY(QDir(directory + u"/bash"_s).removeRecursively() &&
                QFile::link(decoy, directory + u"/bash"_s));
    if (damage == u"directory replaced by a link")
        QVERIFY(QDir(directory).removeRecursively() && QFile::link(decoy, directory));

    // Same object, second call: it has to notice the damage by looking at the disk and not hand
    // back the paths it remembers from the first call.
    const std::optional<ShellScripts> again = files.scripts();
    QVERIFY2(again, qPrintable(files.errorString()));
    const QString differs = scriptsDifferFromResources(*again);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    QCOMPARE(QFileInfo(files.directory()).permissions(), OwnerDirectory);
    // Damage inside the directory is mended in place and keeps the path. When the directory itself
    // is gone or replaced by a link, a new one with another name is expected, so paths from before
    // the damage no longer hold.
    QCOMPARE(files.directory() == directory, !damage.startsWith(u"directory"));
    QVERIFY(decoyFile.open(QIODevice::ReadOnly));
    QCOMPARE(decoyFile.readAll(), QByteArray("decoy"));
}

void TestShellLaunch::noScriptsNoIntegration()
{
    // Where the scripts cannot be written again, a shell runs without them, as it would
    // anywhere (with its own start-up files), and no nonce is handed over.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Runs on early returns too, which a failing QVERIFY causes, so later tests do not inherit the
    // changed variable. It is declared after temp and before files: files is destroyed first, then
    // TMPDIR is restored, then the temporary directory goes.
    auto restore = qScopeGuard([&] { qputenv("TMPDIR", savedTmp); });
    // The empty environment has no XDG_RUNTIME_DIR, so the scripts go to the temporary directory,
    // which TMPDIR controls on Unix. The braces matter: with parentheses this line would declare a
    // function.
    ShellIntegrationFiles files{QProcessEnvironment()};
    QVERIFY2(files.scripts(), qPrintable(files.errorString()));

    QVERIFY(QDir(files.directory()).removeRecursively());
    // TMPDIR is pointed at a regular file, in which nobody can create a directory. Taking away
    // write permission would not do, since root ignores it.
    QFile notADirectory(temp.filePath(u"file"_s));
    QVERIFY(notADirectory.open(QIODevice::WriteOnly));
    qputenv("TMPDIR", QFile::encodeName(notADirectory.fileName()));
    ShellLaunchInputs inputs = inputsWith({u"SHELL=/bin/bash"_s});
    files.prepareLaunch(inputs);
    const ShellLaunch launch = buildShellLaunch(inputs);
    QCOMPARE(launch.options.arguments, QStringList{u"/bin/bash"_s});
    QVERIFY(launch.nonce.isEmpty());
    QVERIFY(!launch.options.environment.contains(QString::fromLatin1(ShellNonceFileVariable)));
    QVERIFY(!files.errorString().isEmpty());

    // Once it can be written again, the next launch is integrated.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // Uses the same files object that has just failed, so a failure must not be remembered beyond
    // the launch it affected.
    ShellLaunchInputs later = inputsWith({u"SHELL=/bin/bash"_s});
    files.prepareLaunch(later);
    QVERIFY(!buildShellLaunch(later).nonce.isEmpty());
}

void TestShellLaunch::staleDirectoriesAreRemoved()
{
#ifdef Q_OS_WIN
    QSKIP("no process ids to go by");
#endif
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    QVERIFY(runtime.isValid() && elsewhere.isValid());
    const qint64 ended = endedProcessId();
    QVERIFY(ended > 0);
    QProcess running;
    // Supplies the id of a process that is certainly alive during the test. The thirty seconds are
    // only an upper bound, as the guard below kills it on every way out.
    running.start(u"sleep"_s, {u"30"_s});
    QVERIFY(running.waitForStarted());
    auto stop = qScopeGuard([&] {
        running.kill();
        running.waitForFinished();
    });

    // Makes a directory with a folder and a file in it, so that removing it takes a recursive
    // delete. mkpath has to succeed before the file can be opened, which the order of && ensures;
    // a null string reports failure.
    const auto plant = [&](const QString &name) {
        const QString path = runtime.filePath(name);
        QFile inner(path + u"/inner"_s);
        return QDir().mkpath(path + u"/bash"_s) && inner.open(QIODevice::WriteOnly) ? path
                                                                                    : QString();
    };
    const QString dead = u"sorrel-shell-%1-aaaaaa"_s.arg(ended);
    const QString deadToo = u"sorrel-shell-%1-bbbbbb"_s.arg(ended);
    const QString alive = u"sorrel-shell-%1-cccccc"_s.arg(running.processId());
    const QString oldName = u"sorrel-shell-dddddd"_s; // no process to ask about
    // Has the id of an ended process, but "sorrel-shellfish-" is not the prefix "sorrel-shell-",
    // so a match on the shorter "sorrel-shell" would wrongly remove it.
    const QString unrelated = u"sorrel-shellfish-%1-eeeeee"_s.arg(ended);
    for (const QString &name : {dead, deadToo, alive, oldName, unrelated})
        QVERIFY(!plant(name).isEmpty());
    // A link named like a stale directory: neither it nor what it points to is touched.
    const QString target = elsewhere.filePath(u"target"_s);
    QVERIFY(QDir().mkpath(target + u"/keep"_s));
    const QString link = u"sorrel-shell-%1-ffffff"_s.arg(ended);
    QVERIFY(QFile::link(target, runtime.filePath(link)));
    QStringList kept = {alive, oldName, unrelated, link};
    if (canGiveAway()) {
        // Stale by its name but owned by another user, so it has to stay. Root would be able to
        // delete it, which means that the ownership check is what protects it, not a failing
        // delete.
        const QString foreign = u"sorrel-shell-%1-gggggg"_s.arg(ended);
        QVERIFY(!plant(foreign).isEmpty());
        QVERIFY(giveAway(runtime.filePath(foreign)));
        kept << foreign;
    }

    QProcessEnvironment env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    ShellIntegrationFiles files(env);
    // The old directories have to be gone by the time this first call returns, because the listing
    // is taken right after it.
    QVERIFY2(files.scripts(), qPrintable(files.errorString()));
    QStringList left =
        QDir(runtime.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden);
    // The directory just made for this process has to be there exactly once. It is taken out of
    // the list so that the rest can be compared with what was to be kept; dead and deadToo are in
    // neither list.
    QVERIFY(left.removeAll(QFileInfo(files.directory()).fileName()) == 1);
    kept.sort();
    left.sort();
    QCOMPARE(left, kept);
    QVERIFY(QFileInfo(target + u"/keep"_s).isDir());
}

QTEST_GUILESS_MAIN(TestShellLaunch)
#include "tst_shell_launch.moc"
