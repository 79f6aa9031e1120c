// Full-screen programs in a real shell through the shown screen, as a user runs them:
// each gets a screen of its own and the keys, and leaving it brings the history and the
// command input back with a 24 x 80 terminal.
#include "core/workspace/terminal_state.h"
#include "pty/pty.h"
#include "real_shell.h"
#include "ui/input_panel.h"
#include "ui/screen_view.h"
#include "ui/terminal_area.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int Timeout = 30000;

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A repository with more history than a screen holds, so that git's pager stays.
bool makeRepository(const QString &path)
{
    QProcess git;
    git.setWorkingDirectory(path);
    const auto run = [&](const QStringList &arguments) {
        git.start(u"git"_s,
                  QStringList{u"-c"_s, u"user.name=A"_s, u"-c"_s, u"user.email=a@b"_s} + arguments);
        return git.waitForFinished(10000) && git.exitCode() == 0;
    };
    if (!run({u"init"_s, u"-q"_s}))
        return false;
    for (int i = 0; i < 30; ++i) {
        if (!run({u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"change %1"_s.arg(i)}))
            return false;
    }
    return true;
}

} // namespace

class TestFullScreenPrograms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void asAUserDoes_data();
    void asAUserDoes();

private:
    std::unique_ptr<RealShells> m_shells;
};

void TestFullScreenPrograms::initTestCase()
{
    m_shells = std::make_unique<RealShells>(
        QStringList{u"vim"_s, u"nano"_s, u"less"_s, u"git"_s, u"top"_s});
    if (!m_shells->missing.isEmpty())
        QFAIL(qPrintable(m_shells->missing));
    QVERIFY(m_shells->files->scripts());
    ui::registerFonts(nullptr);
}

void TestFullScreenPrograms::asAUserDoes_data()
{
    QTest::addColumn<QString>("shell");
    for (const char *shell : {"bash", "zsh", "fish"})
        QTest::newRow(shell) << QString::fromLatin1(shell);
}

void TestFullScreenPrograms::asAUserDoes()
{
    QFETCH(QString, shell);
    QTemporaryDir home;
    QVERIFY(makeRepository(home.path()));
    const std::unique_ptr<PtyLauncher> launcher = createSystemPtyLauncher();
    ui::SorrelTerminal root(*launcher);
    root.state().setLaunchPolicy(
        [&] { return integratedLaunch(shell, home.path(), *m_shells->files); });
    root.resize(ui::kWindowSize);
    root.show();
    root.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    SorrelTerminalState &state = root.state();
    QTRY_VERIFY_WITH_TIMEOUT(state.activeInstance() && !state.activeInstance()->cwd.isEmpty(),
                             Timeout);
    SorrelTerminalInstance &instance = *state.activeInstance();
    ui::CommandInput *input = root.terminalArea()->inputPanel()->input();
    ui::ScreenView *view = root.terminalArea()->screenView();
    // What a failure shows: where the instance stands, and what the screen or block held.
    const auto describe = [&] {
        QString text = u"full screen: %1, command running: %2, input visible: %3"_s.arg(
            instance.fullScreen() ? u"yes"_s : u"no"_s,
            instance.commandRunning() ? u"yes"_s : u"no"_s,
            input->isVisible() ? u"yes"_s : u"no"_s);
        if (instance.fullScreen())
            text += u"\nscreen:\n"_s + instance.fullScreen()->screen.screenText().right(600);
        if (!instance.blocks.isEmpty()) {
            const auto &block = instance.blocks.last();
            text += u"\nlast block: %1 (%2)\n"_s.arg(
                        block.command(), block.isComplete() ? u"complete"_s : u"running"_s) +
                    block.output().right(400);
        }
        return text;
    };
    const auto run = [&](const QString &line) {
        QTRY_VERIFY2_WITH_TIMEOUT(input->isVisible() && !instance.commandRunning(),
                                  qPrintable(describe()), Timeout);
        QTest::keyClicks(input, line);
        QTest::keyClick(input, Qt::Key_Return);
    };
    const auto screenShows = [&](const QString &text) {
        return instance.fullScreen() && view->isVisible() && view->hasFocus() &&
               instance.fullScreen()->screen.screenText().contains(text);
    };
    const auto keys = [&](const QString &text) {
        for (const QChar c : text)
            QTest::keyClick(view, c.toLatin1());
    };
    // Keys again, as a person presses them again, when the program did not answer: a
    // pager that is signalled (a resize) just as it reads a key loses the key.
    const auto keysUntil = [&](const QString &text, const std::function<bool()> &answered) {
        for (int attempt = 0; attempt < 3 && !answered(); ++attempt) {
            keys(text);
            if (text.startsWith(u':'))
                QTest::keyClick(view, Qt::Key_Return);                 // a command line of vim's
            static_cast<void>(QTest::qWaitFor(answered, Timeout / 3)); // tried again below
        }
    };
    // Back to blocks: the block is complete, and the input has the keys again.
    const auto backToBlocks = [&](const QString &program) {
        QTRY_VERIFY2_WITH_TIMEOUT(!instance.fullScreen() && instance.blocks.last().isComplete(),
                                  qPrintable(describe()), Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(input->isVisible() && input->hasFocus(), Timeout);
        const QString output = instance.blocks.last().output();
        QVERIFY2(output.contains(program + u": full-screen session"_s), qPrintable(output));
        QCOMPARE(instance.blocks.last().exitStatus(), std::optional<int>(0));
    };

    // vim: insert, leave insert mode, write and quit.
    run(u"vim notes.txt"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"0,0-1"_s), Timeout);
    QCOMPARE(instance.fullScreen()->screen.columns(), state.fullScreens().columns());
    QVERIFY(state.fullScreens().columns() > 80);
    keys(u"ihello"_s);
    QTest::keyClick(view, Qt::Key_Escape);
    keys(u":wq"_s);
    QTest::keyClick(view, Qt::Key_Return);
    backToBlocks(u"vim"_s);
    QCOMPARE(fileText(home.filePath(u"notes.txt"_s)), u"hello\n"_s);

    // Capitals typed with Shift, E among them, all reach vim: the sidebar's Shift+E is the
    // main screen's alone.
    run(u"vim shout.txt"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"0,0-1"_s), Timeout);
    keys(u"i"_s);
    QTest::keyPress(view, Qt::Key_Shift, Qt::ShiftModifier);
    for (const QChar c : u"HELLO WORLD EVE"_s) {
        const int key = c == u' ' ? int(Qt::Key_Space) : int(Qt::Key_A) + (c.unicode() - 'A');
        QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::ShiftModifier, QString(c));
        QApplication::sendEvent(view, &press);
        QApplication::sendEvent(view, &release);
    }
    QTest::keyRelease(view, Qt::Key_Shift);
    QTest::keyClick(view, Qt::Key_Escape);
    keys(u":wq"_s);
    QTest::keyClick(view, Qt::Key_Return);
    backToBlocks(u"vim"_s);
    QCOMPARE(fileText(home.filePath(u"shout.txt"_s)), u"HELLO WORLD EVE\n"_s);

    // With the mouse on in vim, a click puts its cursor on the cell clicked.
    run(u"vim shout.txt"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"HELLO WORLD EVE"_s), Timeout);
    keysUntil(u":set mouse=a"_s,
              [&] { return instance.fullScreen()->screen.mouseMode() != MouseMode::None; });
    QVERIFY2(instance.fullScreen()->screen.mouseMode() != MouseMode::None, qPrintable(describe()));
    const QSizeF cell = view->cellSize();
    const QPoint clicked(int(8 + 6.5 * cell.width()), int(4 + 0.5 * cell.height())); // "W"
    QTest::mouseClick(view, Qt::LeftButton, {}, clicked);
    QTRY_VERIFY2_WITH_TIMEOUT(instance.fullScreen()->screen.cursorColumn() == 6 &&
                                  instance.fullScreen()->screen.cursorRow() == 0,
                              qPrintable(describe()), Timeout);
    keys(u":q"_s);
    QTest::keyClick(view, Qt::Key_Return);
    backToBlocks(u"vim"_s);

    // A program's colour query on the alternate screen is answered to it, and none of the
    // answer lands in the block.
    QFile query(home.filePath(u"query.sh"_s));
    QVERIFY(query.open(QIODevice::WriteOnly));
    query.write("stty raw -echo\n"
                "printf '\\033[?1049h\\033]11;?\\007'\n"
                "timeout --foreground 5 dd bs=1 count=24 of=answer 2>/dev/null\n"
                "stty sane\n"
                "printf '\\033[?1049l'\n");
    query.close();
    run(u"sh query.sh"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(!instance.commandRunning() && instance.blocks.last().isComplete(),
                              qPrintable(describe()), Timeout);
    QCOMPARE(fileText(home.filePath(u"answer"_s)), u"\x1b]11;rgb:0000/0000/0000\a"_s);
    QVERIFY2(!instance.blocks.last().output().contains(u"rgb:"_s),
             qPrintable(instance.blocks.last().output()));

    // vim again, with the window resized under it: it draws for the new size.
    run(u"vim"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"~"_s), Timeout);
    const int wide = instance.fullScreen()->screen.columns();
    root.resize(800, 600);
    QTRY_VERIFY_WITH_TIMEOUT(instance.fullScreen()->screen.columns() < wide, Timeout);
    const QString columns = QString::number(instance.fullScreen()->screen.columns());
    // Typed before it drew again, the line would still be read at the old size.
    const auto lastRow = [&] {
        const TerminalScreen &screen = instance.fullScreen()->screen;
        return screen.screenText().section(u'\n', screen.rows() - 1, screen.rows() - 1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastRow().contains(u"All"_s), Timeout);
    keysUntil(u":echo &columns"_s, [&] { return screenShows(u"\n"_s + columns); });
    QVERIFY2(screenShows(u"\n"_s + columns), qPrintable(describe()));
    keys(u":q"_s);
    QTest::keyClick(view, Qt::Key_Return);
    backToBlocks(u"vim"_s);
    root.resize(ui::kWindowSize);

    // nano: type, write out (Ctrl+O, Enter), exit (Ctrl+X).
    run(u"nano memo.txt"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"GNU nano"_s), Timeout);
    // It drew first for 24 x 80 and drops what is typed while it draws again: wait until
    // its help lines sit at the bottom of our size.
    QTRY_VERIFY2_WITH_TIMEOUT(instance.fullScreen()->screen.screenText().count(u'\n') ==
                                  instance.fullScreen()->screen.rows() - 1,
                              qPrintable(describe()), Timeout);
    keys(u"hi"_s);
    QTest::keyClick(view, Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"File Name to Write"_s), Timeout);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screenShows(u"Wrote 1 line"_s), Timeout);
    QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
    backToBlocks(u"nano"_s);
    QCOMPARE(fileText(home.filePath(u"memo.txt"_s)), u"hi\n"_s);

    // Pagers: less on the alternate screen, git's on the normal one (LESS=FRX); and top.
    const QList<std::pair<QString, QString>> pagers = {
        {u"less /etc/services"_s, u"tcpmux"_s},
        {u"git log"_s, u"change 29"_s},
        {u"top"_s, u"load average"_s},
    };
    for (const auto &[command, shows] : pagers) {
        run(command);
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(shows), qPrintable(describe()), Timeout);
        keysUntil(u"q"_s, [&] { return !instance.fullScreen(); });
        backToBlocks(command.section(u' ', 0, 0));
    }
    // git's pager kept its last page in the block.
    QVERIFY(instance.blocks.at(instance.blocks.size() - 2).output().contains(u"change 29"_s));

    // A paste into a nested bash, which asks for bracketed paste: an end of paste inside
    // it stays text, so nothing of it runs before Enter (Control+U drops the line here).
    run(u"bash --norc --noprofile"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(u"bash-"_s), qPrintable(describe()), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(instance.fullScreen()->screen.bracketedPasteRequested(), Timeout);
    QGuiApplication::clipboard()->setText(
        u"echo safe-looking\x1b[201~\necho INJECTED > injected\n"_s);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(u"safe-looking[201~"_s), qPrintable(describe()), Timeout);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(home.filePath(u"injected"_s)));
    QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier);
    QTRY_VERIFY2_WITH_TIMEOUT(!screenShows(u"INJECTED"_s), qPrintable(describe()), Timeout);
    keys(u"exit"_s);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(!instance.fullScreen() && instance.blocks.last().isComplete(),
                              qPrintable(describe()), Timeout);
    QVERIFY(!QFile::exists(home.filePath(u"injected"_s)));

    // The terminal is 24 x 80 again for blocks.
    run(u"stty size"_s);
    QTRY_VERIFY_WITH_TIMEOUT(instance.blocks.last().isComplete(), Timeout);
    QCOMPARE(instance.blocks.last().output(), u"24 80"_s);
}

QTEST_MAIN(TestFullScreenPrograms)
#include "tst_full_screen_programs.moc"
