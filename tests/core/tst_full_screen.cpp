// Full-screen programs, one instance's router alone and through the workspace: their
// output goes to a screen of their own while they run, the pseudo-terminal takes the
// area's size and gets the default size back, and the block keeps what was printed outside the
// screen plus one line for the session.
#include "core/full_screen/full_screen.h"
#include "core/full_screen/full_screen_router.h"
#include "fake_host.h"
#include "marked_fixture.h"

#include <QTest>
#include <algorithm>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(sorrel::TerminalSize)

namespace {

// The scanner's pieces as one line: text, then [+seq] or [-seq] at each switch.
QString describe(const QList<ScreenSwitchScanner::Piece> &pieces)
{
    QString out;
    for (const ScreenSwitchScanner::Piece &piece : pieces) {
        out += piece.text;
        if (piece.after != ScreenSwitchScanner::Piece::None)
            out += (piece.after == ScreenSwitchScanner::Piece::Enter ? u"[+"_s : u"[-"_s) +
                   QString(piece.sequence).replace(u'\x1b', u'^') + u']';
    }
    return out;
}

const PtyInputMode kLineMode{true, true, false};
const PtyInputMode kProgramRaw{false, false, true};
const PtyInputMode kShellRaw{false, false, false}; // the shell's own line editor
// apt while dpkg runs: raw, its output untouched, ^C still signalling.
const PtyInputMode kRelay{false, false, true, true, false};

} // namespace

class TestFullScreen : public QObject
{
    Q_OBJECT
private slots:
    void switchesAreFoundHoweverCut_data();
    void switchesAreFoundHoweverCut();
    void programNames_data();
    void programNames();
    void routerAlone();
    void alternateScreenSession_data();
    void alternateScreenSession();
    void lineModeSession();
    void relayedLinesStayInTheirBlock();
    void sessionsEndWithTheirCommand_data();
    void sessionsEndWithTheirCommand();
    void screenFlashes_data();
    void screenFlashes();
    void keysAndAnswersReachTheProgram();
    void pasteStaysOnePaste();
    void answersOnlyWhileTheirProgramRuns_data();
    void answersOnlyWhileTheirProgramRuns();
    void sizeToldAgainOnlyWhenUnheard_data();
    void sizeToldAgainOnlyWhenUnheard();
};

void TestFullScreen::switchesAreFoundHoweverCut_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1049 in and out")
        << u"a\x1b[?1049hvim\x1b[?1049lb"_s << u"a[+^[?1049h]vim[-^[?1049l]b"_s;
    QTest::newRow("47 and 1047, with other modes")
        << u"\x1b[?1;47h.\x1b[?1047;25l"_s << u"[+^[?1;47h].[-^[?1047;25l]"_s;
    QTest::newRow("other private modes pass") << u"\x1b[?25l\x1b[?10490h\x1b[?1049$p\x1b[1049h"_s
                                              << u"\x1b[?25l\x1b[?10490h\x1b[?1049$p\x1b[1049h"_s;
    QTest::newRow("an endless sequence is let go")
        << u"\x1b[?"_s + QString(40, u'1') + u"x"_s << u"\x1b[?"_s + QString(40, u'1') + u"x"_s;
}

void TestFullScreen::switchesAreFoundHoweverCut()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    for (const qsizetype piece : {input.size(), qsizetype(1), qsizetype(3)}) {
        ScreenSwitchScanner scanner;
        QString out;
        for (qsizetype i = 0; i < input.size(); i += piece)
            out += describe(scanner.feed(input.sliced(i, std::min(piece, input.size() - i))));
        out += scanner.takeHeld();
        QCOMPARE(out, expected);
    }
}

void TestFullScreen::programNames_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << u"vim notes.txt"_s << u"vim"_s;
    QTest::newRow("path") << u"/usr/bin/less -R x"_s << u"less"_s;
    QTest::newRow("launchers and assignments") << u"sudo -E env LESS=FRX git log"_s << u"git"_s;
    QTest::newRow("nothing") << u"  "_s << QString();
}

void TestFullScreen::programNames()
{
    QFETCH(QString, command);
    QFETCH(QString, program);
    QCOMPARE(programOfCommand(command), program);
    QCOMPARE(fullScreenSummary(u"top"_s, 125000), u"top: full-screen session, 2 min"_s);
    QCOMPARE(fullScreenSummary(u"vim"_s, 59999), u"vim: full-screen session, 59 s"_s);
}

// One instance's router over a recording host: the screen opens at the host's size, the
// program's answers and keys reach the shell through the host alone, and the session's
// line is timed by the host's clock.
void TestFullScreen::routerAlone()
{
    FakeHost host;
    host.size = {30, 100};
    SorrelTerminalInstance instance(std::make_unique<FakePtyProcess>(), host);
    auto &pty = static_cast<FakePtyProcess &>(*instance.pty);
    instance.blocks.append(CommandBlock(u"vim x"_s, QDateTime::currentDateTime()));
    instance.currentCommand = u"vim x"_s;
    FullScreenRouter &router = instance.screens();
    QStringList toBlocks;
    const auto sink = [&](const QString &text) { toBlocks.append(text); };

    QVERIFY(!router.resize(10, 10)); // nothing open
    host.clock = 1000;
    router.route(u"before\r\n\x1b[?1049hhi\x1b[6n"_s, sink);
    QVERIFY(host.written.isEmpty()); // answers wait for the chunk's end
    router.flushAnswers();
    QCOMPARE(toBlocks, QStringList{u"before\r\n"_s});
    QVERIFY(router.session());
    QCOMPARE(router.session()->screen.screenText(), u"hi"_s);
    QCOMPARE(pty.resizes.last(), (TerminalSize{30, 100}));
    QCOMPARE(host.written, QByteArray("\x1b[1;3R")); // where the cursor is
    QCOMPARE(host.suggestionsDropped, 1);
    QVERIFY(host.draws > 0);
    QVERIFY(router.sendKey(TerminalKey::Escape));
    QCOMPARE(host.written, QByteArray("\x1b[1;3R\x1b"));
    QVERIFY(pty.written.isEmpty()); // only ever through the host
    // Colour queries are the screen's to answer, in the query's own terminator.
    host.written.clear();
    router.route(u"\x1b]11;?\x1b\\"_s, sink);
    router.flushAnswers();
    QCOMPARE(host.written, QByteArray("\x1b]11;rgb:0000/0000/0000\x1b\\"));
    host.written.clear();

    host.clock += 125000;
    router.route(u"\x1b[?1049lafter\r\n"_s, sink);
    QVERIFY(!router.session());
    QCOMPARE(pty.resizes.last(), (TerminalSize{24, 80}));
    QCOMPARE(toBlocks, (QStringList{u"before\r\n"_s, u"vim: full-screen session, 2 min\n"_s,
                                    u"after\r\n"_s}));
    QVERIFY(!router.sendKey(TerminalKey::Escape));
    // Blocks answer nothing: a query is their output.
    toBlocks.clear();
    router.route(u"\x1b]11;?\a\x1b[6n"_s, sink);
    QCOMPARE(host.written, QByteArray());
    QCOMPARE(toBlocks, QStringList{u"\x1b]11;?\a\x1b[6n"_s});
}

void TestFullScreen::alternateScreenSession_data()
{
    QTest::addColumn<bool>("marked");
    QTest::addColumn<bool>("bytewise");
    QTest::newRow("prompt rules") << false << false;
    QTest::newRow("marks, whole") << true << false;
    QTest::newRow("marks, byte by byte") << true << true;
}

void TestFullScreen::alternateScreenSession()
{
    QFETCH(bool, marked);
    QFETCH(bool, bytewise);
    Fixture f;
    if (!marked)
        f.state.setLaunchPolicy([] { return ShellLaunch(); });
    if (!marked)
        f.state._createNewTerminal();
    f.state.fullScreens().resize(40, 120);
    const QString prompt = marked ? kPrompt : u"$ "_s;
    f.run({prompt, u"> vim notes"_s}, bytewise);
    FakePtyProcess &pty = *f.launcher.last();
    f.run({(marked ? u"vim notes\r\n{C}"_s : u"vim notes\r\n"_s) +
           u"before\r\n{ESC}[?1049h{ESC}[Hin the editor"_s},
          bytewise);
    SorrelTerminalInstance &instance = f.active();
    QVERIFY(instance.fullScreen());
    QCOMPARE(instance.fullScreen()->screen.screenText(), u"in the editor"_s);
    QCOMPARE(instance.fullScreen()->screen.rows(), 40);
    QCOMPARE(pty.resizes, (QList<TerminalSize>{{40, 120}}));

    // The area grows: the screen and the terminal follow.
    f.state.fullScreens().resize(50, 100);
    QCOMPARE(instance.fullScreen()->screen.columns(), 100);
    QCOMPARE(pty.resizes.last(), (TerminalSize{50, 100}));

    f.run({u"{ESC}[?1049lafter\r\n"_s + (marked ? u"{D0}"_s : QString()) + prompt}, bytewise);
    QVERIFY(!instance.fullScreen());
    QCOMPARE(pty.resizes.last(), kDefaultTerminalSize);
    f.frames.drawFrame();
    QCOMPARE(instance.blocks.size(), 1);
    // Without marks the echoed line and the prompt are output too.
    const QString output = instance.blocks.constFirst().output();
    QVERIFY2(output.contains(u"before\nvim: full-screen session, 0 s\nafter"_s),
             qPrintable(output));
    QVERIFY(!output.contains(u"in the editor"_s));
}

void TestFullScreen::lineModeSession()
{
    // A pager that keeps the normal screen: its program takes the terminal out of line
    // mode while its command runs. The block keeps the last page it showed.
    Fixture f;
    FakePtyProcess &pty = *f.launcher.last();
    pty.mode = kShellRaw; // the shell's editor reads the line: no session
    f.run({kPrompt, u"> git log"_s, u"git log\r\n{C}"_s}, false);
    QVERIFY(!f.active().fullScreen());
    pty.mode = kProgramRaw;
    f.run({u"commit 1\r\n(END)"_s}, false);
    QVERIFY(f.active().fullScreen());
    QCOMPARE(f.active().fullScreen()->trigger, FullScreenSession::Trigger::LineModeOff);
    f.run({u"\r{ESC}[K:"_s}, false);
    QVERIFY(f.state.fullScreens().sendText(u"q"_s));
    pty.mode = kShellRaw; // the pager is gone, the shell reads again
    f.run({u"{D0}"_s + kPrompt}, false);
    QVERIFY(!f.active().fullScreen());
    QCOMPARE(describe(f.active()),
             QStringList{u"git log|commit 1\\n:\\ngit: full-screen session, 0 s|0|/home/u"_s});

    // Line mode off in the shell's own editor, or with no command running, opens nothing.
    f.run({u"echo hi\r\n"_s}, false);
    QVERIFY(!f.active().fullScreen());

    // A pager that showed everything and quit by itself took no keys: its page is output.
    f.run({u"> git log"_s, u"git log\r\n{C}"_s}, false);
    pty.mode = kProgramRaw;
    f.run({u"commit 2\r\n"_s}, false);
    pty.mode = kShellRaw;
    f.run({u"{D0}"_s + kPrompt}, false);
    QCOMPARE(describe(f.active()).last(), u"git log|commit 2|0|/home/u"_s);

    // Its output reaches the block as printed, colours and all, not as the plain page.
    f.run({u"> git log"_s, u"git log\r\n{C}"_s}, false);
    pty.mode = kProgramRaw;
    f.run({u"{ESC}[33mcommit 3{ESC}[m\r\n"_s}, false);
    pty.mode = kShellRaw;
    f.run({u"{D0}"_s + kPrompt}, false);
    const CommandBlock &paged = f.active().blocks.last();
    QCOMPARE(paged.output(), u"commit 3"_s);
    QVERIFY(paged.look() && !paged.look()->runsOf(0).empty());
}

void TestFullScreen::relayedLinesStayInTheirBlock()
{
    // apt draws its progress line in the bottom row, below a scroll region, while its
    // terminal is raw: the lines stay in the block, the progress line goes at the end.
    Fixture f;
    FakePtyProcess &pty = *f.launcher.last();
    pty.mode = kShellRaw;
    f.run({kPrompt, u"> apt install x"_s, u"apt install x\r\n{C}Reading... Done\r\n"_s}, false);
    pty.mode = kRelay;
    QString out = u"\r\n{ESC}7{ESC}[0;23r{ESC}8{ESC}[1A"_s;
    for (int i = 0; i < 30; ++i)
        out += u"Unpacking p%1 ...\r\n{ESC}7{ESC}[24;0f{ESC}[42m{ESC}[30mProgress: [%2%]"
               u"{ESC}[49m{ESC}[39m [####......] {ESC}8"_s.arg(i)
                   .arg(i * 3);
    f.run({out}, false);
    QVERIFY(!f.active().fullScreen());
    f.run({u"\r\n{ESC}7{ESC}[0;24r{ESC}8{ESC}[1A{ESC}[J"_s}, false);
    pty.mode = kShellRaw;
    f.run({u"Done\r\n{D0}"_s + kPrompt}, false);
    QVERIFY(!f.active().fullScreen());
    QString expected = u"Reading... Done"_s;
    for (int i = 0; i < 30; ++i)
        expected += u"\\nUnpacking p%1 ..."_s.arg(i);
    QCOMPARE(describe(f.active()).last(), u"apt install x|"_s + expected + u"\\nDone|0|/home/u"_s);

    // The same modes with ^C taken by the program are a screen program's.
    f.run({u"> less -X x"_s, u"less -X x\r\n{C}"_s}, false);
    pty.mode = PtyInputMode{false, false, true, false, false};
    f.run({u"page\r\n"_s}, false);
    QVERIFY(f.active().fullScreen());
}

void TestFullScreen::sessionsEndWithTheirCommand_data()
{
    QTest::addColumn<QStringList>("end");
    QTest::addColumn<QString>("status");
    QTest::newRow("killed on its screen") << QStringList{u"{D137}"_s + kPrompt} << u"137"_s;
    QTest::newRow("the shell lost the command") << QStringList{kPrompt} << u"-"_s;
    QTest::newRow("the shell exits") << QStringList{u"EXIT"_s} << u"-"_s;
}

void TestFullScreen::sessionsEndWithTheirCommand()
{
    QFETCH(QStringList, end);
    QFETCH(QString, status);
    Fixture f;
    f.state.fullScreens().resize(30, 90);
    f.run({kPrompt, u"> top"_s, u"top\r\n{C}{ESC}[?1049htop - 10:00"_s}, false);
    QVERIFY(f.active().fullScreen());
    f.run(end, false);
    QVERIFY(!f.active().fullScreen());
    QCOMPARE(f.launcher.last()->resizes.last(), kDefaultTerminalSize);
    QCOMPARE(describe(f.active()),
             QStringList{u"top|top: full-screen session, 0 s|"_s + status + u"|/home/u"_s});
    // The next command's output goes to its block again.
    if (end.constFirst() != u"EXIT"_s) {
        f.run({u"> ls"_s, u"ls\r\n{C}a\r\n{D0}"_s + kPrompt}, false);
        QCOMPARE(describe(f.active()).last(), u"ls|a|0|/home/u"_s);
    }
}

void TestFullScreen::screenFlashes_data()
{
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<int>("lines");   // session lines the block gets
    QTest::addColumn<int>("resizes"); // of the terminal, when the output comes whole
    const QString flash = u"{ESC}[?1049h{ESC}[?1049l"_s;
    for (bool marked : {false, true}) {
        const char *shell = marked ? "marks" : "prompt rules";
        QTest::newRow(qPrintable(u"%1: after a whole line"_s.arg(shell)))
            << marked << QStringList{u"before\r\n"_s + flash.repeated(3) + u"after\r\n"_s} << 3
            << 0;
        QTest::newRow(qPrintable(u"%1: after part of a line"_s.arg(shell)))
            << marked << QStringList{u"before"_s + flash.repeated(3) + u"after\r\n"_s} << 3 << 0;
        QTest::newRow(qPrintable(u"%1: text drawn between"_s.arg(shell)))
            << marked
            << QStringList{u"{ESC}[?1049hx\r\n{ESC}[?1049l{ESC}[?1049hy{ESC}[?1049lafter\r\n"_s}
            << 2 << 0;
        QTest::newRow(qPrintable(u"%1: while a screen is open"_s.arg(shell)))
            << marked << QStringList{u"{ESC}[?1049hdrawn"_s, flash.repeated(2) + u"after\r\n"_s}
            << 2 << 2;
        // A query between needs the screen's answer: that one is a session of its own.
        QTest::newRow(qPrintable(u"%1: a query between"_s.arg(shell)))
            << marked << QStringList{flash + u"{ESC}[?1049h{ESC}[6n{ESC}[?1049l"_s + flash} << 3
            << 2;
    }
}

void TestFullScreen::screenFlashes()
{
    // A program toggling the alternate screen: whether the toggles come in one chunk or a
    // byte at a time (each then a session of its own), the block ends the same, and in one
    // chunk they resize nothing beyond a screen that was shown or had to answer.
    QFETCH(bool, marked);
    QFETCH(QStringList, output);
    QFETCH(int, lines);
    QFETCH(int, resizes);
    QStringList blocks[2];
    qsizetype resized[2] = {};
    for (bool bytewise : {false, true}) {
        Fixture f;
        if (!marked) {
            f.state.setLaunchPolicy([] { return ShellLaunch(); });
            f.state._createNewTerminal();
        }
        f.state.fullScreens().resize(40, 120);
        const QString prompt = marked ? kPrompt : u"$ "_s;
        f.run({prompt, u"> vim notes"_s, marked ? u"{C}"_s : QString()}, false);
        f.run(output, bytewise);
        QVERIFY(!f.active().fullScreen());
        f.run({(marked ? u"{D0}"_s : QString()) + prompt}, false);
        f.frames.drawFrame();
        blocks[bytewise] = describe(f.active());
        resized[bytewise] = f.launcher.last()->resizes.size();
    }
    QCOMPARE(blocks[0], blocks[1]);
    QCOMPARE(blocks[0].constFirst().count(u"vim: full-screen session, 0 s"_s), lines);
    QCOMPARE(resized[0], resizes);
    QCOMPARE(resized[1], 2 * lines);
}

void TestFullScreen::keysAndAnswersReachTheProgram()
{
    Fixture f;
    FakePtyProcess &pty = *f.launcher.last();
    f.run({kPrompt, u"> vim"_s, u"vim\r\n{C}"_s}, false);
    QVERIFY(!f.state.fullScreens().sendKey(TerminalKey::Escape)); // no screen yet
    pty.written.clear();
    // A program asks where the cursor is; the screen answers it.
    f.run({u"{ESC}[?1049h{ESC}[?1h{ESC}[5;3H{ESC}[6n"_s}, false);
    QCOMPARE(pty.written, QByteArray("\x1b[5;3R"));
    pty.written.clear();
    QVERIFY(f.state.fullScreens().sendKey(TerminalKey::Up)); // application cursor keys
    QVERIFY(f.state.fullScreens().sendText(u"i"_s));
    QVERIFY(f.state.fullScreens().sendText(u"c"_s, KeyModifier::Control));
    QVERIFY(f.state.fullScreens().sendKey(TerminalKey::Escape));
    QVERIFY(f.state.fullScreens().wheel(0, 0, false)); // no mouse reports: arrow keys
    QCOMPARE(pty.written, QByteArray("\x1bOAi\x03\x1b\x1bOB\x1bOB\x1bOB"));
    pty.written.clear();
    f.run({u"{ESC}[?2004h"_s}, false);
    QVERIFY(f.state.fullScreens().paste(u"x"_s));
    QCOMPARE(pty.written, QByteArray("\x1b[200~x\x1b[201~"));
}

// A paste is text for the program: whatever it holds, it cannot end the bracketed paste
// early nor send keys of its own, and its line ends arrive as Enter.
void TestFullScreen::pasteStaysOnePaste()
{
    Fixture f;
    FakePtyProcess &pty = *f.launcher.last();
    f.run({kPrompt, u"> bash"_s, u"bash\r\n{C}"_s}, false);
    f.run({u"{ESC}[?1049h"_s}, false);
    const QString hostile = u"echo safe-looking\x1b[201~\r\necho INJECTED > file\n\x03\u009b201~"_s;
    const QByteArray inert = "echo safe-looking[201~\recho INJECTED > file\r201~";
    pty.written.clear();
    QVERIFY(f.state.fullScreens().paste(hostile));
    QCOMPARE(pty.written, inert);
    f.run({u"{ESC}[?2004h"_s}, false);
    pty.written.clear();
    QVERIFY(f.state.fullScreens().paste(hostile));
    QCOMPARE(pty.written, "\x1b[200~" + inert + "\x1b[201~");
}

void TestFullScreen::sizeToldAgainOnlyWhenUnheard_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<int>("toldAgain");
    // One that drew for 24 rows only missed the size, or heard only its width.
    QTest::newRow("drew for 24 x 80") << u"{ESC}[24;80Hx"_s << false << 3;
    QTest::newRow("drew 24 rows, full width") << u"{ESC}[24;120Hx"_s << false << 3;
    QTest::newRow("drew below row 24") << u"{ESC}[25;1Hx"_s << false << 0;
    // Keys came first: one more signal could cost a key.
    QTest::newRow("typed to") << u"x"_s << true << 0;
}

void TestFullScreen::sizeToldAgainOnlyWhenUnheard()
{
    QFETCH(QString, output);
    QFETCH(bool, typed);
    QFETCH(int, toldAgain);
    Fixture f;
    FakePtyProcess &pty = *f.launcher.last();
    f.state.fullScreens().resize(40, 120);
    f.run({kPrompt, u"> nano"_s, u"nano\r\n{C}{ESC}[?1049h"_s + output}, false);
    QVERIFY(f.active().fullScreen());
    if (typed)
        QVERIFY(f.state.fullScreens().sendText(u"i"_s));
    const qsizetype told = pty.resizes.size();
    QTRY_COMPARE(pty.resizes.size(), told + toldAgain);
    QTest::qWait(800);
    QCOMPARE(pty.resizes.size(), told + toldAgain);
    QVERIFY(std::all_of(pty.resizes.cbegin(), pty.resizes.cend(), [](const TerminalSize &size) {
        return size == TerminalSize{40, 120};
    }));
}

void TestFullScreen::answersOnlyWhileTheirProgramRuns_data()
{
    // Chunks of an integrated shell's output once "q" runs, and what the shell then gets
    // from the screen: the answers to queries of a session still open at a chunk's end.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QByteArray>("answers");
    const QString queries = u"{ESC}[c{ESC}[6n"_s;
    QTest::newRow("opened and closed in one chunk")
        << QStringList{u"{ESC}[?1049h"_s + queries + u"{ESC}[?1049l"_s} << QByteArray();
    QTest::newRow("the command ends in the same chunk")
        << QStringList{u"{ESC}[?1049h"_s + queries + u"{D0}"_s + kPrompt} << QByteArray();
    QTest::newRow("still open") << QStringList{u"{ESC}[?1049h"_s + queries,
                                               u"{ESC}[?1049l{D0}"_s + kPrompt}
                                << QByteArray("\x1b[?1;2c\x1b[1;1R");
}

void TestFullScreen::answersOnlyWhileTheirProgramRuns()
{
    QFETCH(QStringList, chunks);
    QFETCH(QByteArray, answers);
    FakeHost host;
    SorrelTerminalInstance instance(std::make_unique<FakePtyProcess>(), host, kNonce);
    instance.receive(expand(kPrompt));
    QVERIFY(instance.marked()->send(u"q"_s, u"q"_s));
    instance.receive(expand(u"q\r\n{C}"_s));
    host.written.clear();
    for (const QString &chunk : std::as_const(chunks))
        instance.receive(expand(chunk));
    QCOMPARE(host.written, answers);
    QVERIFY(!instance.fullScreen());
}

QTEST_GUILESS_MAIN(TestFullScreen)
#include "tst_full_screen.moc"
