// A command's whole road through the workspace and a real shell in a real
// pseudo-terminal: submission, live text, completion at the next prompt, the directory
// taken from prompts, the login-shell fallback, a shell that cannot start and one that
// exits.
#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "pty/pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 20000;

// The workspace over the system's launcher, with frames drawn by hand.
struct Workspace
{
    std::unique_ptr<PtyLauncher> launcher = createSystemPtyLauncher();
    ManualFrameScheduler frames;
    SorrelTerminalState state{*launcher, frames};

    Workspace() { state._createNewTerminal(); }
    SorrelTerminalInstance &shell() { return *state.activeInstance(); }
    const CommandBlock &last() { return shell().blocks.last(); }
};

} // namespace

class TestShellRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commandRoad();
    void loginShellFallback();
    void shellThatCannotStart();
    void shellThatExits();

private:
    QTemporaryDir m_dir;
    QString m_home;
    QByteArray m_path;
};

void TestShellRoad::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_home = m_dir.filePath(u"home"_s);
    QVERIFY(QDir().mkpath(m_home + u"/sub"_s));
    QVERIFY(QDir().mkpath(m_dir.filePath(u"bin"_s)));
    QVERIFY(QFile::link(QStringLiteral(SORREL_PWSH_STAND_IN), m_dir.filePath(u"bin/pwsh"_s)));
    m_path = qgetenv("PATH");
}

void TestShellRoad::init()
{
    // The environment the app reads afresh for every instance.
    qputenv("PATH", m_dir.filePath(u"bin"_s).toLocal8Bit() + ':' + m_path);
    qputenv("USERPROFILE", m_home.toLocal8Bit());
    qputenv("SORREL_PWSH_RECORD", m_dir.filePath(u"record"_s).toLocal8Bit());
    qunsetenv("LOCALAPPDATA");
}

void TestShellRoad::cleanup()
{
    qputenv("PATH", m_path);
    qunsetenv("USERPROFILE");
    qunsetenv("LOCALAPPDATA");
}

void TestShellRoad::commandRoad()
{
    Workspace w;
    QVERIFY(w.shell().pty);
    // The first prompt already names the directory, with nothing to complete.
    QTRY_COMPARE_WITH_TIMEOUT(w.shell().cwd, m_home, Timeout);

    QStringList live;
    auto subscription =
        w.shell().outputStream.listen([&](const LiveText &text) { live.append(text.toString()); });
    w.state._handleSubmit(u"echo road-$((20+3))"_s);
    QCOMPARE(w.shell().blocks.size(), 1);
    QVERIFY(!w.last().isComplete());
    QTRY_VERIFY_WITH_TIMEOUT(w.last().isComplete(), Timeout);
    // Live text reaches listeners after the handler has returned.
    QTRY_VERIFY_WITH_TIMEOUT(!live.isEmpty() && live.last().contains(u"road-23"_s), Timeout);
    // The echoed command, its output and the prompt line, cleaned and trimmed.
    QCOMPARE(w.last().output(), u"echo road-$((20+3))\nroad-23\nPS "_s + m_home + u'>');
    QVERIFY(w.shell().currentCommand.isEmpty());

    w.state._handleSubmit(u"cd sub"_s);
    QTRY_VERIFY_WITH_TIMEOUT(w.last().isComplete(), Timeout);
    QCOMPARE(w.shell().cwd, m_home + u"/sub"_s);
}

void TestShellRoad::loginShellFallback()
{
    qputenv("PATH", m_path); // no pwsh anywhere
    const QByteArray shell = qgetenv("SHELL"), home = qgetenv("HOME");
    qputenv("SHELL", "/bin/bash");
    qputenv("HOME", m_home.toLocal8Bit()); // no start-up files of the user's
    Workspace w;
    qputenv("SHELL", shell);
    qputenv("HOME", home);
    QVERIFY(w.shell().pty);
    // Its first prompt names a directory; typing before it could be completed by it.
    QTRY_VERIFY_WITH_TIMEOUT(!w.shell().cwd.isEmpty(), Timeout);

    w.state._handleSubmit(u"echo fallback-ok"_s);
    QTRY_VERIFY_WITH_TIMEOUT(w.last().isComplete(), Timeout);
    // It runs with integration: the block holds just what the command printed.
    QCOMPARE(w.last().output(), u"fallback-ok"_s);
    QCOMPARE(w.last().exitStatus(), std::optional<int>(0));
}

void TestShellRoad::shellThatCannotStart()
{
    // The first install place exists but is no program.
    const QString base = m_dir.filePath(u"appdata"_s);
    QVERIFY(QDir().mkpath(base));
    QFile fake(base + u"\\Microsoft\\WindowsApps\\pwsh.exe"_s);
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.close();
    qputenv("LOCALAPPDATA", base.toLocal8Bit());
    Workspace w;
    QCOMPARE(w.state._terminals.size(), 1);
    QVERIFY(!w.shell().pty);
    w.state._handleSubmit(u"dir"_s);
    QCOMPARE(w.shell().blocks.size(), 1);
    QVERIFY(!w.last().isComplete());
}

void TestShellRoad::shellThatExits()
{
    Workspace w;
    QTRY_COMPARE_WITH_TIMEOUT(w.shell().cwd, m_home, Timeout);
    w.state._handleSubmit(u"echo bye; exit"_s);
    QTRY_VERIFY_WITH_TIMEOUT(w.shell().shellExited, Timeout);
    QVERIFY(w.last().isComplete());
    QVERIFY2(w.last().output().contains(u"bye"_s), qPrintable(w.last().output()));
    QVERIFY(w.shell().pty); // still listed as it was, with its process handle
}

QTEST_GUILESS_MAIN(TestShellRoad)
#include "tst_shell_road.moc"
