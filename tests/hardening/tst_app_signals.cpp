// The app itself, ended by TERM, HUP or INT as a session manager or a terminal ends it:
// it tears down as after a closed window, so its shells end and its integration files
// and directory are removed.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 30000;

// The processes whose parent is `pid` (Linux /proc).
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children << entry.toLongLong();
    }
    return children;
}

} // namespace

class TestAppSignals : public QObject
{
    Q_OBJECT
private slots:
    void endsCleanly_data();
    void endsCleanly();
};

void TestAppSignals::endsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("TERM") << int(SIGTERM);
    QTest::newRow("HUP") << int(SIGHUP);
    QTest::newRow("INT") << int(SIGINT);
}

void TestAppSignals::endsCleanly()
{
    QFETCH(int, signal);
    const QString bash = QStandardPaths::findExecutable(u"bash"_s);
    QVERIFY2(!bash.isEmpty(), "bash is needed: scripts/deps.sh test installs it");
    QTemporaryDir runtime;
    QTemporaryDir home;
    QVERIFY(runtime.isValid() && home.isValid());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    env.insert(u"HOME"_s, home.path());
    env.insert(u"SHELL"_s, bash);
    env.remove(u"ZDOTDIR"_s);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(SORREL_APP_BINARY), QStringList());
    QVERIFY(app.waitForStarted());
    const qint64 pid = app.processId();

    // Up once its shell has taken the nonce: the scripts' directory holds nothing else.
    const QDir dir(runtime.path());
    const auto shellDirectories = [&] {
        return dir.entryList({u"sorrel-shell-%1-*"_s.arg(pid)}, QDir::Dirs | QDir::Hidden);
    };
    QTRY_VERIFY_WITH_TIMEOUT(shellDirectories().size() == 1 && !childrenOf(pid).isEmpty() &&
                                 QDir(dir.filePath(shellDirectories().first()))
                                     .entryList({u"nonce-*"_s}, QDir::Files)
                                     .isEmpty(),
                             Timeout);
    const QList<qint64> shells = childrenOf(pid);

    QCOMPARE(::kill(pid_t(pid), signal), 0);
    QVERIFY(app.waitForFinished(Timeout));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    for (qint64 shell : shells)
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(u"/proc/%1"_s.arg(shell)), Timeout);
}

QTEST_GUILESS_MAIN(TestAppSignals)
#include "tst_app_signals.moc"
