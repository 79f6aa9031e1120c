// The POSIX backend's own parts: descriptors that close themselves, the step and errno a
// failed start reports (and the launcher keeps), and a write that fails for good. The
// write failure is shown on a socket in place of a terminal, since a pseudo terminal's
// master almost never refuses a write.

#include "launch_failures.h"
#include "proc_probe.h"
#include "pty/pty.h"
#include "pty/pty_posix_process.h"
#include "pty/unique_fd.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

constexpr int Timeout = 20000;

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

Q_DECLARE_METATYPE(sorrel::PtyStartStep)

class TestPosixBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uniqueFdOwnsItsDescriptor();
    void startFailuresNameTheStep_data();
    void startFailuresNameTheStep();
    void aFailedWriteIsRemembered_data();
    void aFailedWriteIsRemembered();

private:
    QTemporaryDir m_dir;
};

void TestPosixBackend::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A write to a socket whose peer has gone raises SIGPIPE; the launcher ignores it on
    // its first start, which the write test may come before.
    ::signal(SIGPIPE, SIG_IGN);
}

void TestPosixBackend::uniqueFdOwnsItsDescriptor()
{
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    const int r = ends[0], w = ends[1];
    {
        UniqueFd first(r);
        UniqueFd moved(std::move(first));
        QVERIFY(!first.isValid());
        QCOMPARE(moved.get(), r);
        UniqueFd assigned(w);
        assigned = std::move(moved); // closes w, takes r
        QVERIFY(!isOpen(w));
        QCOMPARE(assigned.get(), r);
        assigned = std::move(assigned); // a self-move keeps it
        QCOMPARE(assigned.get(), r);
        QVERIFY(isOpen(r));
    }
    QVERIFY(!isOpen(r)); // closed once its owner went

    QCOMPARE(::pipe(ends), 0);
    {
        UniqueFd kept(ends[0]);
        const int handedOver = kept.release();
        QVERIFY(!kept.isValid());
        UniqueFd other(ends[1]);
        other.reset(handedOver); // closes the write end, owns the read end
        QVERIFY(!isOpen(ends[1]));
        QVERIFY(isOpen(ends[0]));
        other.reset();
        QVERIFY(!isOpen(ends[0]));
        QCOMPARE(other.get(), -1);
    }
}

void TestPosixBackend::startFailuresNameTheStep_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<PtyStartStep>("step");
    QTest::addColumn<int>("code");

    const testing::LaunchFailureFiles files = testing::makeLaunchFailureFiles(QDir(m_dir.path()));
    QVERIFY(!files.plain.isEmpty());
    const QString &missing = files.missing;
    const QString &plain = files.plain;
    const QString &unrunnable = files.unrunnable;

    QTest::newRow("not on PATH") << "no-such-shell-here" << QString() << PtyStartStep::FindProgram
                                 << ENOENT;
    QTest::newRow("a directory") << m_dir.path() << QString() << PtyStartStep::FindProgram
                                 << EACCES;
    QTest::newRow("working directory missing")
        << "/bin/sh" << missing << PtyStartStep::CheckWorkingDirectory << ENOENT;
    QTest::newRow("working directory is a file")
        << "/bin/sh" << plain << PtyStartStep::CheckWorkingDirectory << ENOTDIR;
    // Found and runnable by its mode, refused by the kernel: told by the child.
    QTest::newRow("exec refused") << unrunnable << QString() << PtyStartStep::Exec << ENOEXEC;
}

void TestPosixBackend::startFailuresNameTheStep()
{
    QFETCH(QString, executable);
    QFETCH(QString, workingDirectory);
    QFETCH(PtyStartStep, step);
    QFETCH(int, code);

    const std::unique_ptr<PtyLauncher> launcher = createSystemPtyLauncher();
    QVERIFY(!launcher->lastFailure());
    PtyStartOptions options;
    options.executable = executable;
    options.environment = QProcessEnvironment::systemEnvironment();
    if (!workingDirectory.isEmpty())
        options.workingDirectory = workingDirectory;

    const PtyStartResult result = launcher->start(options);
    QVERIFY(!result.process);
    QVERIFY(result.failure);
    QCOMPARE(result.failure->step, step);
    QCOMPARE(result.failure->code, code);
    QVERIFY(result.error.startsWith(QStringLiteral("Failed to create PTY: ")));

    // The launcher keeps it after the result has gone, and a later success keeps it too:
    // it is the last failure, not the last start.
    options.executable = QStringLiteral("/bin/sh");
    options.arguments = {options.executable, QStringLiteral("-c"), QStringLiteral("exit 0")};
    options.workingDirectory.reset();
    const PtyStartResult started = launcher->start(options);
    QVERIFY(started.process);
    QVERIFY(!started.failure);
    QVERIFY(started.error.isEmpty());
    QVERIFY(launcher->lastFailure());
    QCOMPARE(launcher->lastFailure()->step, step);
    QCOMPARE(launcher->lastFailure()->code, code);
}

void TestPosixBackend::aFailedWriteIsRemembered_data()
{
    QTest::addColumn<bool>("queuedFirst");
    // Refused at once, or after the socket filled and what waited is flushed later.
    QTest::newRow("refused at once") << false;
    QTest::newRow("refused while flushing") << true;
}

void TestPosixBackend::aFailedWriteIsRemembered()
{
    QFETCH(bool, queuedFirst);
    // A child of our own stands for the shell; the process object ends and reaps it.
    // Forked first, so it never holds the socket's other end, and waited for until its
    // exec has closed `execed`, so that the test's signal handlers are gone from it.
    int execed[2];
    QCOMPARE(::pipe2(execed, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "1000", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    QVERIFY(child > 0);
    ::close(execed[1]);
    char none;
    while (::read(execed[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(execed[0]);
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd peer(pair[1]);
    {
        PosixPtyProcess process(child, UniqueFd(pair[0]));
        QCOMPARE(process.phase(), PosixPtyProcess::Phase::Running);
        if (queuedFirst) {
            const QByteArray block(64 * 1024, 'x');
            int writes = 0;
            while (process.writeError() == 0 && writes++ < 1000 && process.write(block)) {
            } // until the socket is full and bytes wait in the process object
            QCOMPARE(process.writeError(), 0);
            QVERIFY(process.write("queued")); // behind what waits
        }
        peer.reset();
        if (queuedFirst) {
            QTRY_COMPARE_WITH_TIMEOUT(process.writeError(), EPIPE, Timeout);
        } else {
            QVERIFY(!process.write("refused"));
            QCOMPARE(process.writeError(), EPIPE);
        }
        QVERIFY(!process.write("and every later write"));
        QCOMPARE(process.writeError(), EPIPE);
    }
    QTRY_COMPARE_WITH_TIMEOUT(childrenOfThisProcess(), 0, Timeout);
}

QTEST_GUILESS_MAIN(TestPosixBackend)
#include "tst_posix_backend.moc"
