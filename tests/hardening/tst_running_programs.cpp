// Talking to running programs in real bash, zsh and fish through the shown screen, as a
// user does: Ctrl+C stops a command, a line answers a question, a REPL gets a screen of
// its own, and a password typed at a prompt goes to the program and nowhere else, not
// even into the program's memory after it was sent.
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/terminal_state.h"
#include "pty/pty.h"
#include "real_shell.h"
#include "ui/history/history_view.h"
#include "ui/input_panel.h"
#include "ui/screen_view.h"
#include "ui/terminal_area.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 30000;

// How often `needle` occurs in this process's readable memory, apart from at `except`.
// What is read goes into a mapping of its own, which the scan passes over.
int occurrencesInMemory(const QByteArray &needle, const char *except)
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    constexpr quint64 Step = 1 << 20;
    const size_t room = Step + size_t(needle.size());
    void *mapped =
        ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem < 0 || mapped == MAP_FAILED)
        return -1;
    auto *buffer = static_cast<char *>(mapped);
    const auto own = reinterpret_cast<quint64>(buffer);
    int found = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith('r') || line.contains("[vvar]") ||
            line.contains("[vsyscall]"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 start = range[0].toULongLong(nullptr, 16);
        const quint64 end = range[1].toULongLong(nullptr, 16);
        if (start <= own && own < end)
            continue;
        for (quint64 at = start; at < end; at += Step) {
            const quint64 size = std::min<quint64>(room, end - at);
            const ssize_t n = ::pread(mem, buffer, size, off_t(at));
            if (n <= 0)
                break;
            const QByteArrayView read(buffer, n);
            for (qsizetype i = read.indexOf(needle); i >= 0 && i < qsizetype(Step);
                 i = read.indexOf(needle, i + 1)) {
                if (reinterpret_cast<const char *>(at + quint64(i)) != except)
                    ++found;
            }
        }
    }
    ::close(mem);
    ::munmap(mapped, room);
    return found;
}

} // namespace

Q_DECLARE_METATYPE(sorrel::ShellKind)

class TestRunningPrograms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void asAUserDoes_data();
    void asAUserDoes();

private:
    std::unique_ptr<RealShells> m_shells;
};

void TestRunningPrograms::initTestCase()
{
    m_shells = std::make_unique<RealShells>(QStringList{u"python3"_s});
    if (!m_shells->missing.isEmpty())
        QFAIL(qPrintable(m_shells->missing));
    QVERIFY(m_shells->files->scripts());
    ui::registerFonts(nullptr);
}

void TestRunningPrograms::asAUserDoes_data()
{
    QTest::addColumn<QString>("shell");
    for (const char *shell : {"bash", "zsh", "fish"})
        QTest::newRow(shell) << QString::fromLatin1(shell);
}

void TestRunningPrograms::asAUserDoes()
{
    QFETCH(QString, shell);
    QTemporaryDir home;
    const std::unique_ptr<PtyLauncher> launcher = createSystemPtyLauncher();
    ui::SorrelTerminal root(*launcher);
    root.state().setLaunchPolicy(
        [&] { return integratedLaunch(shell, home.path(), *m_shells->files); });
    root.resize(ui::kWindowSize);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    SorrelTerminalState &state = root.state();
    QTRY_VERIFY_WITH_TIMEOUT(state.activeInstance() && !state.activeInstance()->cwd.isEmpty(),
                             Timeout);
    SorrelTerminalInstance &instance = *state.activeInstance();
    ui::CommandInput *input = root.terminalArea()->inputPanel()->input();
    const auto type = [&](const QString &line) {
        QTest::keyClicks(input, line);
        QTest::keyClick(input, Qt::Key_Return);
    };
    const auto last = [&] { return instance.blocks.last(); };

    // Ctrl+C stops a command within a second.
    type(u"sleep 100"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.commandRunning(), Timeout);
    // The shell marks the start just before it hands the terminal over; a key pressed
    // in between would reach its line editor, as in any terminal.
    QTest::qWait(300);
    QElapsedTimer stopping;
    stopping.start();
    QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(last().isComplete(), Timeout);
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(last().exitStatus(), std::optional<int>(130));

    // A line typed while a command runs answers it, in the same block.
    type(u"read name; echo \"Hello, $name\""_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.commandRunning(), Timeout);
    QTest::qWait(300); // the program now waits for its line
    type(u"Bob"_s);
    QTRY_VERIFY_WITH_TIMEOUT(last().isComplete(), Timeout);
    QVERIFY2(last().output().contains(u"Hello, Bob"_s), qPrintable(last().output()));
    const qsizetype blocks = instance.blocks.size();

    // A REPL with a line editor takes the terminal out of line mode: it gets a screen of
    // its own and the keys, and its block keeps the screen's last text.
    type(u"python3 -q"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.fullScreen(), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(instance.fullScreen()->screen.screenText().contains(u">>>"_s),
                             Timeout);
    ui::ScreenView *screen = root.terminalArea()->screenView();
    QTRY_VERIFY_WITH_TIMEOUT(screen->isVisible() && screen->hasFocus(), Timeout);
    for (const QString &line : {u"for i in range(2):"_s, u"  print(i * 7)"_s, QString()}) {
        QTest::keyClicks(screen, line);
        QTest::keyClick(screen, Qt::Key_Return);
    }
    QTRY_VERIFY_WITH_TIMEOUT(instance.fullScreen()->screen.screenText().contains(u"\n7"_s),
                             Timeout);
    QTest::keyClicks(screen, u"exit()"_s);
    QTest::keyClick(screen, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(last().isComplete(), Timeout);
    QCOMPARE(instance.blocks.size(), blocks + 1);
    QVERIFY2(last().output().contains(u"\n7\n"_s) &&
                 last().output().contains(u"python3: full-screen session"_s),
             qPrintable(last().output()));
    QTRY_VERIFY_WITH_TIMEOUT(input->isVisible() && input->hasFocus(), Timeout);

    // A password: masked, sent to the program alone, and gone from memory.
    // Made here letter by letter, so that no copy of it lies around but these two.
    QByteArray needle8(24, '\0'), needle16(48, '\0');
    for (qsizetype i = 0; i < needle8.size(); ++i)
        needle8[i] = needle16[2 * i] = char('a' + QRandomGenerator::global()->bounded(26));
    type(u"python3 -c 'import getpass; print(\"len=%d\" % len(getpass.getpass(\"Secret: \")))'"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.readsSecret, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(input->echoMode(), QLineEdit::Password, Timeout);
    for (char c : std::as_const(needle8))
        QTest::keyClick(input, c);
    QTest::keyClick(input, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(last().isComplete(), Timeout);
    QVERIFY2(last().output().contains(u"len=24"_s), qPrintable(last().output()));
    QTRY_COMPARE_WITH_TIMEOUT(input->echoMode(), QLineEdit::Normal, Timeout);
    QVERIFY(input->text().isEmpty() && !input->isUndoAvailable());
#ifndef SORREL_SANITIZED_BUILD
    // (A sanitizer's shadow memory spans terabytes: no scan there.)
    QTest::qWait(1000);
    QCOMPARE(occurrencesInMemory(needle8, needle8.constData()), 0);
    QCOMPARE(occurrencesInMemory(needle16, needle16.constData()), 0);
#endif

    type(u"exit"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.shellExited, Timeout);
}

QTEST_MAIN(TestRunningPrograms)
#include "tst_running_programs.moc"
