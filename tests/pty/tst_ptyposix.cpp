// Integration tests of the POSIX launcher: real shells on real pseudo terminals, driven
// the way the workspace drives them (a stand-in pwsh first on PATH). Which shell runs,
// and how, is the launch builder's part (tst_shell_launch, tst_shell_integration_marks).

#include "launch_failures.h"
#include "proc_probe.h"
#include "pty/pty.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

// Milliseconds. The waits return as soon as their condition holds, so only a failing test takes
// this long.
constexpr int Timeout = 20000;

// A started shell and everything it has printed so far.
struct Shell
{
    // Null when the start failed, so each test checks it before use.
    std::unique_ptr<PtyProcess> process;
    QByteArray output;
    int exits = 0;

    explicit Shell(PtyStartResult result) : process(std::move(result.process))
    {
        if (!process)
            return;
        // Both connections capture this, so a Shell must stay at the address where it was built.
        // The test that keeps several of them holds each behind a unique_ptr for that reason.
        QObject::connect(process.get(), &PtyProcess::outputReceived,
                         [this](const QByteArray &chunk) { output += chunk; });
        QObject::connect(process.get(), &PtyProcess::exited, [this] { ++exits; });
    }
};

// Groups the lines of a record under their "[name]" headings: "[args]" followed by "-NoLogo" gives
// args = {"-NoLogo"}. Empty lines are skipped, and a file that can't be opened gives an empty map,
// so the comparisons on it fail instead of the reading.
QMap<QString, QStringList> readRecord(const QString &path)
{
    QMap<QString, QStringList> sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sections;
    QString current;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            current = line.mid(1, line.size() - 2);
        else if (!line.isEmpty())
            sections[current].append(line);
    }
    return sections;
}

} // namespace

// The tests share one launcher and one temporary folder, but each starts shells of its own.
// Several count this process's children and descriptors, so a shell left over from one test would
// disturb the next.
class TestPtyPosix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsPwshWithArgumentsEnvironmentAndDirectory_data();
    void startsPwshWithArgumentsEnvironmentAndDirectory();
    void runsCommandsAndShowsThePrompt();
    void reportsLaunchFailures_data();
    void reportsLaunchFailures();
    void reportsTheShellsEndOnce();
    void killLeavesNoProcessOrDescriptor_data();
    void killLeavesNoProcessOrDescriptor();
    void deliversALargeWriteWholeAndInOrder();
    void deliversAFloodWholeAndInOrder_data();
    void deliversAFloodWholeAndInOrder();
    void unwatchedFloodsShareOneTurn();
    void shellInheritsOnlyItsTerminal();
    void resizeReachesTheProgramInFront();

private:
    // The environment the app hands over, with the stand-in pwsh first on PATH.
    QProcessEnvironment pwshEnvironment() const;
    PtyStartOptions pwshOptions(const QString &workingDirectory) const;

    QTemporaryDir m_dir;
    QString m_binDir;
    QString m_record;
    std::unique_ptr<PtyLauncher> m_launcher = createSystemPtyLauncher();
};

void TestPtyPosix::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_binDir = m_dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(m_binDir));
    const QString pwsh = m_binDir + QStringLiteral("/pwsh");
    // The copy is named plain "pwsh" so that the launcher's search of PATH finds it under the name
    // the options use.
    QVERIFY(QFile::copy(QStringLiteral(SORREL_PWSH_STAND_IN), pwsh));
    // The copy must be executable whatever mode the source file has, or the search would pass over
    // it.
    QVERIFY(QFile::setPermissions(pwsh, QFile::ReadOwner | QFile::ExeOwner));
    m_record = m_dir.filePath(QStringLiteral("record.txt"));
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QFAIL("bash is needed: scripts/deps.sh installs it");
}

QProcessEnvironment TestPtyPosix::pwshEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), m_binDir + QLatin1Char(':') + env.value("PATH"));
    env.insert(QStringLiteral("SORREL_PWSH_RECORD"), m_record);
    // TERM and LANG are taken out so that a value in the record can only come from the test row,
    // not from the machine running the test.
    env.remove(QStringLiteral("TERM"));
    env.remove(QStringLiteral("LANG"));
    return env;
}

PtyStartOptions TestPtyPosix::pwshOptions(const QString &workingDirectory) const
{
    PtyStartOptions options;
    options.executable = QStringLiteral("pwsh");
    // The first entry is the program's own name, argv[0]. The record's args therefore hold only
    // the three after it.
    options.arguments = {QStringLiteral("pwsh"), QStringLiteral("-NoLogo"),
                         QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass")};
    options.environment = pwshEnvironment();
    options.workingDirectory = workingDirectory;
    return options;
}

void TestPtyPosix::startsPwshWithArgumentsEnvironmentAndDirectory_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expectedTerm");
    QTest::addColumn<QString>("expectedLang");

    // The defaults come from the launch builder: the launcher passes what it is given.
    QTest::newRow("unset: none added") << QString() << QString() << QString() << QString();
    QTest::newRow("set: kept") << "vt100"
                               << "C.UTF-8"
                               << "vt100"
                               << "C.UTF-8";
    // A string made from "" is empty but not null, so the isNull() checks in the test tell this
    // row from the unset one. The variable is set to nothing and the record must show "TERM=" with
    // one empty value.
    QTest::newRow("set empty: kept") << ""
                                     << ""
                                     << ""
                                     << "";
}

void TestPtyPosix::startsPwshWithArgumentsEnvironmentAndDirectory()
{
    QFETCH(QString, term);
    QFETCH(QString, lang);
    QFETCH(QString, expectedTerm);
    QFETCH(QString, expectedLang);

    // Without this, a record left by the previous row could satisfy the checks.
    QFile::remove(m_record);
    // The space in the name shows that the directory reaches the shell in one piece.
    const QString workDir = m_dir.filePath(QStringLiteral("work dir"));
    QVERIFY(QDir().mkpath(workDir));
    PtyStartOptions options = pwshOptions(workDir);
    if (!term.isNull())
        options.environment.insert(QStringLiteral("TERM"), term);
    if (!lang.isNull())
        options.environment.insert(QStringLiteral("LANG"), lang);

    Shell shell(m_launcher->start(options));
    QVERIFY(shell.process);
    QVERIFY(shell.process->processId() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("PS " + workDir.toUtf8() + "> "), Timeout);

    const auto record = readRecord(m_record);
    QCOMPARE(record.value("args"), QStringList({"-NoLogo", "-ExecutionPolicy", "Bypass"}));
    QCOMPARE(record.value("dir"), QStringList{workDir});
    const QStringList env = record.value("env");
    // Collects every value of a variable, not just the first, so one passed twice fails the
    // comparison. The "=" in the prefix keeps TERM from matching a longer name such as TERMINFO.
    const auto values = [&env](const QString &name) {
        QStringList found;
        for (const QString &entry : env) {
            if (entry.startsWith(name + QLatin1Char('=')))
                found.append(entry.sliced(name.size() + 1));
        }
        return found;
    };
    QCOMPARE(values("TERM"), expectedTerm.isNull() ? QStringList() : QStringList{expectedTerm});
    QCOMPARE(values("LANG"), expectedLang.isNull() ? QStringList() : QStringList{expectedLang});
    QVERIFY(env.contains("SORREL_PWSH_RECORD=" + m_record)); // the whole environment is passed
}

void TestPtyPosix::runsCommandsAndShowsThePrompt()
{
    const QString workDir = m_dir.filePath(QStringLiteral("commands"));
    QVERIFY(QDir().mkpath(workDir + QStringLiteral("/sub")));
    Shell shell(m_launcher->start(pwshOptions(workDir)));
    QVERIFY(shell.process);
    const QByteArray prompt = "PS " + workDir.toUtf8() + "> ";
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains(prompt), Timeout);

    // The quotes keep the echoed command line from matching the command's output.
    shell.output.clear();
    // The terminal echoes the line with its quotes and $((6*7)), while the command prints
    // roundtrip-42, so only the output can match. The \r stands for the Enter key.
    QVERIFY(shell.process->write("echo round'trip'-$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("roundtrip-42\r\n"), Timeout);
    // The next prompt follows (bash may put a bracketed-paste switch before it).
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.indexOf(prompt, shell.output.indexOf("roundtrip-42")) > 0,
                             Timeout);

    // The new prompt proves that the same shell took both commands, since the change of directory
    // lives in that shell.
    QVERIFY(shell.process->write("cd sub\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("PS " + workDir.toUtf8() + "/sub> "), Timeout);
    QCOMPARE(shell.exits, 0);
}

void TestPtyPosix::reportsLaunchFailures_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<int>("error");

    const testing::LaunchFailureFiles files = testing::makeLaunchFailureFiles(QDir(m_dir.path()));
    QVERIFY(!files.plain.isEmpty());
    const QString &missing = files.missing;
    const QString &plain = files.plain;
    const QString &unrunnable = files.unrunnable;

    // The codes are errno values. The "exec fails in the child" row is the one refused only after
    // the fork, so its code has to travel back from the child.
    QTest::newRow("missing path") << missing << QString() << ENOENT;
    QTest::newRow("bare name not on PATH") << "no-such-shell-here" << QString() << ENOENT;
    QTest::newRow("not executable") << plain << QString() << EACCES;
    QTest::newRow("a directory") << m_dir.path() << QString() << EACCES;
    QTest::newRow("exec fails in the child") << unrunnable << QString() << ENOEXEC;
    QTest::newRow("missing working directory") << "/bin/sh" << missing << ENOENT;
    QTest::newRow("working directory is a file") << "/bin/sh" << plain << ENOTDIR;
}

void TestPtyPosix::reportsLaunchFailures()
{
    QFETCH(QString, executable);
    QFETCH(QString, workingDirectory);
    QFETCH(int, error);

    PtyStartOptions options;
    options.executable = executable;
    options.arguments = {executable};
    options.environment = QProcessEnvironment::systemEnvironment();
    if (!workingDirectory.isEmpty())
        options.workingDirectory = workingDirectory;
    // Counted just before the start, so whatever the failed attempt opened must be closed again by
    // the time it returns.
    const int descriptors = openDescriptors();

    const PtyStartResult result = m_launcher->start(options);
    QVERIFY(!result.process);
    QCOMPARE(result.error,
             QStringLiteral("Failed to create PTY: ") + QString::fromLocal8Bit(strerror(error)));
    QCOMPARE(openDescriptors(), descriptors);
    // Polled, unlike the descriptors, because a child that failed may be reaped a little later.
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, Timeout);
}

void TestPtyPosix::reportsTheShellsEndOnce()
{
    Shell shell(m_launcher->start(pwshOptions(m_dir.path())));
    QVERIFY(shell.process);
    // Taken while the shell runs, for the waitpid check after its end.
    const pid_t pid = pid_t(shell.process->processId());
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("PS "), Timeout);

    QVERIFY(shell.process->write("exit\r"));
    QTRY_COMPARE_WITH_TIMEOUT(shell.exits, 1, Timeout);
    // For a child still running, waitpid would return 0, and for one ended but not yet collected
    // its pid. Only a reaped child gives -1 with ECHILD.
    QCOMPARE(::waitpid(pid, nullptr, WNOHANG), -1); // already reaped
    QCOMPARE(errno, ECHILD);
    QVERIFY(!shell.process->write("echo too late\r"));
    shell.process->kill();
    // Runs the event loop for a while, so that a second exited signal caused by the late kill
    // would be counted.
    QTest::qWait(100);
    QCOMPARE(shell.exits, 1);
}

void TestPtyPosix::killLeavesNoProcessOrDescriptor_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("ready");
    QTest::addColumn<int>("cycles");

    // An interactive shell ignores SIGTERM and ends on the hang-up; it is killed whether
    // or not it has got as far as its prompt.
    QTest::newRow("interactive shell") << "bash --norc --noprofile -i" << QByteArray() << 100;
    // Only SIGKILL ends this one, after the grace period.
    QTest::newRow("ignores hang-up and SIGTERM")
        << "trap '' HUP TERM; echo ready; exec sleep 1000" << QByteArray("ready") << 2;
}

void TestPtyPosix::killLeavesNoProcessOrDescriptor()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, ready);
    QFETCH(int, cycles);

    PtyStartOptions options;
    options.executable = QStringLiteral("/bin/sh");
    options.arguments = {options.executable, QStringLiteral("-c"), command};
    options.environment = QProcessEnvironment::systemEnvironment();
    options.workingDirectory = m_dir.path();

    // Children of earlier tests may still be ending. They must be gone before the descriptors are
    // counted, or the baseline would be too high.
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, Timeout);
    const int descriptors = openDescriptors();
    int exitSignals = 0;
    for (int i = 0; i < cycles; ++i) {
        // The Shell lives for one pass of the loop, so its process object is destroyed at the end
        // of each. In the row of 100 cycles kill() comes first when i is 0, 3, and so on up to 99,
        // which is 34 times; the other 66 rely on destruction alone. In the row of two, the first
        // is killed and the second dropped.
        Shell shell(m_launcher->start(options));
        QVERIFY2(shell.process, qPrintable(QString::number(i)));
        QObject::connect(shell.process.get(), &PtyProcess::exited, [&] { ++exitSignals; });
        // The trap is set before "ready" is printed, and ignored signals stay ignored across exec.
        // Once the word is seen, the process is sure to withstand both signals.
        if (!ready.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains(ready), Timeout);
        else if (i % 2)
            QTest::qWait(1); // let some shells get further before they are killed
        // Half are killed and then dropped, half just dropped.
        if (i % 3 == 0)
            shell.process->kill();
    }
    // Ending goes on after the objects are gone, so the event loop has to run until the last child
    // is reaped.
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, Timeout);
    QCOMPARE(openDescriptors(), descriptors);
    // A shell that is killed or dropped by its owner does not report its end; exited is for shells
    // that end by themselves.
    QCOMPARE(exitSignals, 0);
}

void TestPtyPosix::deliversALargeWriteWholeAndInOrder()
{
    Shell shell(m_launcher->start(pwshOptions(m_dir.path())));
    QVERIFY(shell.process);
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("> "), Timeout);

    // Short numbered lines: a terminal in canonical mode keeps at most 4 KiB per line.
    QByteArray payload;
    // Each line is 8 digits, a space, 54 letters and a newline, 64 bytes, so 4096 lines make
    // exactly 256 KiB. The numbers would show a piece lost or out of order.
    for (int i = 0; payload.size() < 256 * 1024; ++i)
        payload += QByteArray::number(i).rightJustified(8, '0') + ' ' +
                   QByteArray(54, char('a' + i % 26)) + '\n';
    // Whatever the line length, the payload keeps its exact size and ends in a newline. The
    // end-of-input character sent next only works at the start of a line.
    payload.truncate(256 * 1024 - 1);
    payload += '\n';
    const QString target = m_dir.filePath(QStringLiteral("large.txt"));
    QVERIFY(shell.process->write("cat > '" + target.toUtf8() + "'\r"));
    // Far more than the terminal takes at once, so the rest has to wait and go out later, still
    // ahead of the two writes that follow.
    QVERIFY(shell.process->write(payload));
    QVERIFY(shell.process->write("\x04")); // end of input for cat, at the start of a line
    // The echoed line shows cat-'done' with quotes, so cat-done appears only when the shell runs
    // the command, after cat has ended and the file is complete.
    QVERIFY(shell.process->write("echo cat-'done'\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("cat-done"), Timeout);

    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The sizes are compared first because a difference in them says more than the plain true or
    // false of the next check.
    QCOMPARE(written.size(), payload.size());
    QVERIFY(written == payload);
}

void TestPtyPosix::deliversAFloodWholeAndInOrder_data()
{
    QTest::addColumn<int>("slowChunks");   // chunks the receiver takes 20 ms over
    QTest::addColumn<int>("watchedAfter"); // chunks taken unwatched first; -1: watched
    QTest::newRow("taken at once") << 0 << -1;
    // The shell prints on while output waits to be taken, until the most that is held.
    QTest::newRow("taken slowly at first") << 60 << -1;
    // The count is too high to reach zero in a flood of 2288895 bytes unless chunks average under
    // three bytes, so the shell stays unwatched to the end.
    QTest::newRow("unwatched") << 0 << 1000000;
    // The countdown meets zero on the sixth chunk, after 5, 4, 3, 2 and 1, so watching resumes in
    // the middle of the flood.
    QTest::newRow("unwatched, then watched") << 0 << 5;
}

void TestPtyPosix::deliversAFloodWholeAndInOrder()
{
    // About 2 MB, printed faster than it is taken, and the shell gone right after it:
    // every byte arrives, in order, before the end is reported.
    QFETCH(int, slowChunks);
    QFETCH(int, watchedAfter);
    PtyStartOptions options;
    options.executable = QStringLiteral("/bin/sh");
    options.arguments = {options.executable, QStringLiteral("-c"), QStringLiteral("seq 1 300000")};
    options.environment = QProcessEnvironment::systemEnvironment();
    Shell shell(m_launcher->start(options));
    QVERIFY(shell.process);
    if (watchedAfter >= 0)
        shell.process->setWatched(false);
    // Stays -1 if the end is never reported, which no output size can equal.
    qsizetype atExit = -1;
    // Connected after the Shell's own handler, so the chunk is already in output when this runs.
    // Sleeping here holds up the event loop, as a slow receiver would, and setWatched is called
    // from within the signal itself. A count that starts at -1 moves away from zero and never
    // triggers it.
    QObject::connect(shell.process.get(), &PtyProcess::outputReceived, [&] {
        if (slowChunks-- > 0)
            QThread::msleep(20);
        if (watchedAfter-- == 0)
            shell.process->setWatched(true);
    });
    // Notes how much had arrived when the end was reported. The last comparison fails if a byte
    // came after that, even if the total is right.
    QObject::connect(shell.process.get(), &PtyProcess::exited,
                     [&] { atExit = shell.output.size(); });
    QTRY_COMPARE_WITH_TIMEOUT(shell.exits, 1, Timeout);

    QByteArray expected;
    for (int i = 1; i <= 300000; ++i)
        expected += QByteArray::number(i) + "\r\n";
    // The terminal turns each newline into \r\n, which is why the expected text has both.
    QCOMPARE(shell.output.size(), expected.size());
    QVERIFY(shell.output == expected);
    QCOMPARE(atExit, expected.size());
}

void TestPtyPosix::unwatchedFloodsShareOneTurn()
{
    // Three floods out of sight: each pass of the event loop's queued calls takes a piece
    // for at most one of them, and each of them moves on in turn.
    std::vector<std::unique_ptr<Shell>> shells;
    // sincePass counts the chunks from all three shells since the last tick, and most keeps the
    // highest count seen.
    int sincePass = 0, most = 0;
    for (int i = 0; i < 3; ++i) {
        PtyStartOptions options;
        options.executable = QStringLiteral("/bin/sh");
        // yes prints without end, so each shell has output waiting throughout the test.
        options.arguments = {options.executable, QStringLiteral("-c"), QStringLiteral("yes")};
        options.environment = QProcessEnvironment::systemEnvironment();
        shells.push_back(std::make_unique<Shell>(m_launcher->start(options)));
        QVERIFY(shells.back()->process);
        shells.back()->process->setWatched(false);
        QObject::connect(shells.back()->process.get(), &PtyProcess::outputReceived,
                         [&] { most = std::max(most, ++sincePass); });
    }
    // A queued call that queues itself again runs once in every pass.
    QObject ticker;
    bool ticking = true;
    // The count starts again with each pass. The calls are bound to ticker, so one still queued
    // when the test ends is discarded with it and can't touch the locals that are gone.
    std::function<void()> tick = [&] {
        sincePass = 0;
        if (ticking)
            QMetaObject::invokeMethod(&ticker, tick, Qt::QueuedConnection);
    };
    tick();
    // Every shell must pass 300,000 bytes. One that was starved while the others took the turns
    // would run into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(shells.begin(), shells.end(),
                    [](const auto &shell) { return shell->output.size() > 300'000; }),
        Timeout);
    ticking = false;
    // One means that no two chunks, from the same shell or from different ones, came between two
    // ticks.
    QCOMPARE(most, 1);
}

void TestPtyPosix::shellInheritsOnlyItsTerminal()
{
    // Inheritable descriptors of the launching program: one just above the standard
    // streams, and the highest number the descriptor limit allows.
    struct rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Opened without O_CLOEXEC on purpose, so that a child would inherit it unless the launcher
    // sees to it.
    const int low = ::open("/dev/null", O_RDONLY);
    QVERIFY(low > 2);
    // With a limit of 1024 this is 1023. The cap keeps the number sensible, at most 65535, where
    // the limit is huge or infinite.
    const int highest = int(std::min<rlim_t>(limit.rlim_cur, 65536)) - 1;
    // F_DUPFD gives the lowest free number from highest upwards and leaves the copy inheritable.
    // The next check makes sure it is the very number asked for.
    const int high = ::fcntl(low, F_DUPFD, highest);
    QCOMPARE(high, highest);
    // A failed check returns from the test early, and the guard closes both descriptors then as
    // well.
    const auto closeBoth = qScopeGuard([&] {
        ::close(low);
        ::close(high);
    });

    PtyStartOptions options;
    options.executable = QStringLiteral("/bin/sh");
    // $$ is the shell itself, not ls; the last echo keeps the shell from exec'ing ls.
    options.arguments = {options.executable, QStringLiteral("-c"),
                         QStringLiteral("echo fds-begin; ls -1 /proc/$$/fd; echo fds-end")};
    options.environment = QProcessEnvironment::systemEnvironment();
    Shell shell(m_launcher->start(options));
    QVERIFY(shell.process);
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("fds-end"), Timeout);

    // Drops the \r that the terminal adds, so that the markers and the listing can be matched by
    // plain newlines.
    const QByteArray output = shell.output.replace('\r', "");
    const qsizetype begin = output.indexOf("fds-begin\n") + qsizetype(qstrlen("fds-begin\n"));
    const QByteArray listing = output.mid(begin, output.indexOf("fds-end") - begin);
    // The listing "0\n1\n2\n" becomes "0 1 2". An inherited descriptor would add its number to it.
    QCOMPARE(listing.trimmed().replace('\n', ' '), QByteArray("0 1 2"));
}

void TestPtyPosix::resizeReachesTheProgramInFront()
{
    PtyStartOptions options;
    options.executable = QStringLiteral("/bin/sh");
    options.arguments = {options.executable};
    options.environment = QProcessEnvironment::systemEnvironment();
    // A fixed plain prompt, in place of whatever PS1 the machine's environment may hold.
    options.environment.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
    Shell shell(m_launcher->start(options));
    QVERIFY(shell.process);
    QVERIFY(shell.process->write("stty size\r"));
    // stty prints rows, then columns. The options set no size, so this is the one a terminal
    // starts with.
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("24 80\r\n"), Timeout);

    // Rows come first here too.
    QVERIFY(shell.process->resize(40, 100));
    QVERIFY(shell.process->write("stty size\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("40 100\r\n"), Timeout);

    // A program waiting in the foreground is told (SIGWINCH), as editors need to redraw.
    QVERIFY(shell.process->write("trap 'echo winch-$(stty size)' WINCH; sleep 30 & wait\r"));
    QTest::qWait(300); // the trap is set before the signal comes
    // A trapped signal interrupts the shell's wait, so the trap runs at once instead of after the
    // 30 seconds of sleep. The echoed command line holds $(stty size) unexpanded and can't match
    // "winch-30 90".
    QVERIFY(shell.process->resize(30, 90));
    QTRY_VERIFY_WITH_TIMEOUT(shell.output.contains("winch-30 90"), Timeout);

    shell.process->kill();
    // Refused right after kill(), without waiting for the shell to be gone.
    QVERIFY(!shell.process->resize(24, 80));
}

QTEST_GUILESS_MAIN(TestPtyPosix)
#include "tst_ptyposix.moc"
