// Blocks of an integrated shell, driven by scripted output alone and through the
// workspace: the marks alone start and end blocks, and what a block holds is what its
// command printed.
#include "core/output/escape_filter.h"
#include "core/shell/marked_blocks.h"
#include "core/workspace/terminal_state.h"
#include "fake_host.h"
#include "fake_pty.h"
#include "marked_fixture.h"

#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

// Plays scripted shell sessions and compares the resulting blocks with one-line descriptions of
// command, output, exit status and directory. One test drives a terminal instance over a fake host
// whose clock it sets by hand; the escape string tests call the filter directly; the others use a
// Fixture, whose fake process prints the output and records what is written to it. In the scripts
// {C} starts a command's output, {D} with a number ends it with that status, and a marked prompt
// shows that the shell can read a line. Order matters: the same text is echo before {C} and output
// after it.
class TestMarkedBlocks : public QObject
{
    Q_OBJECT
private slots:
    void marksAloneMakeBlocks();
    void blocks_data();
    void blocks();
    void outputCannotEndABlockOrMoveTheDirectory();
    void forgedEndRoutesNoLineToTheProgram();
    void escapeStrings_data();
    void escapeStrings();
    void unmarkedShellKeepsThePromptRules();
    void controlKeysReachOnlyARunningCommand();
    void secretsGoToTheProgramAlone();
    void historyWalk();
    void heldOutputStaysWithinTheBudget();
};

// The marked blocks alone, over a recording host: lines go to the shell through it, and a
// block is timed by its clock.
void TestMarkedBlocks::marksAloneMakeBlocks()
{
    FakeHost host;
    SorrelTerminalInstance instance(nullptr, host, kNonce);
    MarkedBlocks &marked = *instance.marked();
    QVERIFY(!marked.send(u"ls"_s, u"ls"_s)); // no mark yet: the prompt rules' line
    // This first marked prompt is what makes the blocks active, and it also carries the directory.
    // Before it, send() returned false and made no block.
    instance.receive(expand(kPrompt));
    QVERIFY(marked.active());
    QCOMPARE(instance.cwd, u"/home/u"_s);

    // The three clock values tell the candidates for the start apart: sent at 1000, {C} at 1100,
    // {D3} at 1350. The expected 350 counts from the sending; counting from {C} would give 250.
    host.clock = 1000;
    // The first argument is written to the shell as it stands, blanks included, with a carriage
    // return added; the second is the command the block shows.
    QVERIFY(marked.send(u" ls "_s, u"ls"_s));
    QCOMPARE(host.written, QByteArray(" ls \r"));
    QCOMPARE(describe(instance), QStringList{u"ls|<running>|-|/home/u"_s});
    host.clock = 1100;
    instance.receive(expand(u"ls\r\n{C}a\r\n"_s));
    QCOMPARE(marked.runningBlock(), 0);
    QVERIFY(marked.send(u"y"_s, u"y"_s)); // the running command's input: no block
    QCOMPARE(host.written, QByteArray(" ls \ry\r"));
    host.clock = 1350;
    instance.receive(expand(u"{D3}"_s + kPrompt));
    QCOMPARE(describe(instance), QStringList{u"ls|a|3|/home/u"_s});
    QCOMPARE(instance.blocks.first().durationMs(), 350);
    // The line "y" sent in between was input, so the two sends count as one completion.
    QCOMPARE(host.completionsCounted, 1);

    // The shell's end leaves no block waiting.
    QVERIFY(marked.send(u"make"_s, u"make"_s));
    // No {C} or {D} ever came for "make", so its block closes with empty output and no status, and
    // the current command is cleared with it.
    marked.shellEnded();
    QCOMPARE(describe(instance).last(), u"make||-|/home/u"_s);
    QVERIFY(instance.currentCommand.isEmpty());
    QVERIFY(!instance.commandRunning());
}

// A step that begins with "> " submits a line, "EXIT" ends the shell, and other steps are output
// to print, with marks in braces. Each expected entry reads command|output|status|directory, where
// "-" means that no status or directory is known and \\n stands for a line break within the
// output.
void TestMarkedBlocks::blocks_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("cwd");

    const QString p = kPrompt;
    // The echoed "ls" comes before {C} and is left out. Inner blanks stay, while the line end
    // before {D0} is dropped.
    QTest::newRow("output between the marks only")
        << QStringList{p, u"> ls"_s, u"ls\r\n{C}a  b\r\nc\r\n{D0}"_s + p}
        << QStringList{u"ls|a  b\\nc|0|/home/u"_s} << u"/home/u"_s;
    QTest::newRow("failure and empty output")
        << QStringList{p, u"> false"_s, u"false\r\n{C}{D1}"_s + p, u"> true"_s,
                       u"true\r\n{C}{D0}"_s + p}
        << QStringList{u"false||1|/home/u"_s, u"true||0|/home/u"_s} << u"/home/u"_s;
    // Each line here looks like some shell's prompt, yet none ends the block. Blanks at line ends
    // are trimmed, so "b$ " reads back as "b$".
    QTest::newRow("output ending like a prompt")
        << QStringList{p, u"> x"_s, u"x\r\n{C}a>\r\nb$ \r\nPS C:\\> \r\n#\r\n{D0}"_s + p}
        << QStringList{u"x|a>\\nb$\\nPS C:\\>\\n#|0|/home/u"_s} << u"/home/u"_s;
    // The new directory arrives percent-encoded after {D0}: %20 becomes a blank and the two bytes
    // %C3%A9 become one é. The block keeps the directory known when it was sent.
    QTest::newRow("cd: the block runs where it was sent")
        << QStringList{p, u"> cd 'a b/é'"_s,
                       u"cd 'a b/é'\r\n{C}{D0}{7:/home/u/a%20b/%C3%A9}{A}$ {B}"_s}
        << QStringList{u"cd 'a b/é'||0|/home/u"_s} << u"/home/u/a b/é"_s;
    // Removing the sequences must not break the line: x and y stand on either side of a title and
    // join to "xy".
    QTest::newRow("titles and character sets are no text")
        << QStringList{p, u"> ls"_s,
                       u"ls\r\n{C}{ESC}]0;ls ~{ESC}\\{ESC}(B{ESC}[mx{ESC}]2;t\ay\r\n{D0}"_s + p}
        << QStringList{u"ls|xy|0|/home/u"_s} << u"/home/u"_s;
    // A clear removes nothing and adds nothing: the view starts at it.
    QTest::newRow("clear") << QStringList{p, u"> clear"_s, u"clear\r\n{C}{ESC}[H{ESC}[2J{D0}"_s + p}
                           << QStringList{u"clear||0|/home/u"_s} << u"/home/u"_s;
    // With no {C} the line never ran, so the next prompt ends its block without a status, and the
    // text after the echo is kept as output. The last step submits an empty line, which adds no
    // block.
    QTest::newRow("a line that runs nothing keeps what the shell said")
        << QStringList{p, u"> ("_s, u"(\r\nbash: syntax error near `('\r\n"_s + p, u"> "_s}
        << QStringList{u"(|bash: syntax error near `('|-|/home/u"_s} << u"/home/u"_s;
    // The second prompt has no marks, so the block of "echo (" is still waiting when ")" is sent,
    // and ")" gets no block of its own. The row goes on with "true" to show that the extra line
    // does not shift later marks to the wrong block.
    QTest::newRow("a line continued at the shell's second prompt")
        << QStringList{p,
                       u"> echo ("_s,
                       u"echo (\r\ncursh> "_s,
                       u"> )"_s,
                       u")\r\n{C}\r\n{D0}"_s + p,
                       u"> true"_s,
                       u"true\r\n{C}{D0}"_s + p}
        << QStringList{u"echo (||0|/home/u"_s, u"true||0|/home/u"_s} << u"/home/u"_s;
    // The directory is "-" because none had been reported when the line was sent; the prompt that
    // follows does not fill it in. The welcome text stays out of the block.
    QTest::newRow("sent before the first prompt")
        << QStringList{u"welcome\r\n"_s, u"> echo hi"_s, p, u"echo hi\r\n{C}hi\r\n{D0}"_s + p}
        << QStringList{u"echo hi|hi|0|-"_s} << u"/home/u"_s;
    // Both blocks exist before either command starts, and the marks are matched in the order of
    // sending: a takes output 1 and status 0, b takes 2 and 3.
    QTest::newRow("typed ahead while the shell is busy")
        << QStringList{p, u"> a"_s, u"> b"_s,
                       u"a\r\n{C}1\r\n{D0}"_s + p + u"b\r\n{C}2\r\n{D3}"_s + p}
        << QStringList{u"a|1|0|/home/u"_s, u"b|2|3|/home/u"_s} << u"/home/u"_s;
    // The echo of "yes" comes after {C}, so it counts as output of the running command.
    QTest::newRow("a line sent while a command runs is its input")
        << QStringList{p, u"> read x"_s, u"read x\r\n{C}"_s, u"> yes"_s, u"yes\r\n{D0}"_s + p}
        << QStringList{u"read x|yes|0|/home/u"_s} << u"/home/u"_s;
    QTest::newRow("the shell ends while a command runs")
        << QStringList{p, u"> exit"_s, u"exit\r\n{C}logout\r\n"_s, u"EXIT"_s}
        << QStringList{u"exit|logout|-|/home/u"_s} << u"/home/u"_s;
    // Text between {D0} and the directory mark is dropped ("hook"), but text between that mark and
    // {A} is kept ("[1]+ Done"). Lines printed at the prompt in separate steps gather in one block
    // until the next command is sent.
    QTest::newRow("output at the prompt: a block with no command, the hooks' text none")
        << QStringList{p,
                       u"> sleep 1 &"_s,
                       u"sleep 1 &\r\n{C}[1] 42\r\n{D0}hook"_s + p,
                       u"one\r\n"_s,
                       u"two\r\n"_s,
                       u"> echo next"_s,
                       u"echo next\r\n{C}next\r\n{D0}hook{7:/home/u}[1]+ Done\r\n{A}$ {B}"_s,
                       u"> true"_s,
                       u"true\r\n{C}{D0}"_s + p}
        << QStringList{u"sleep 1 &|[1] 42|0|/home/u"_s, u"|one\\ntwo|-|/home/u"_s,
                       u"echo next|next|0|/home/u"_s, u"|[1]+ Done|-|/home/u"_s,
                       u"true||0|/home/u"_s}
        << u"/home/u"_s;
    // Nothing is left of this output once escapes and blanks are gone, so no empty block may
    // appear before "true".
    QTest::newRow("blanks and escapes at the prompt make no block")
        << QStringList{p, u"{ESC}[K{ESC}[?2004h \r\n"_s, u"> true"_s, u"true\r\n{C}{D0}"_s + p}
        << QStringList{u"true||0|/home/u"_s} << u"/home/u"_s;
    // A shell of ours started by a command: its commands are blocks; the command's block
    // ends at its first prompt and takes the status it ends with (the outer shell's end).
    const QString inner = u"{7:/tmp}{A}% {B}"_s;
    // The two {D3} in a row go to different blocks: the first ends "exit 3" in the inner shell,
    // the second gives the zsh block its status, long after that block stopped taking output.
    QTest::newRow("a nested shell") << QStringList{p,
                                                   u"> zsh"_s,
                                                   u"zsh\r\n{C}hello\r\n"_s + inner,
                                                   u"> pwd"_s,
                                                   u"pwd\r\n{C}/tmp\r\n{D0}"_s + inner,
                                                   u"> exit 3"_s,
                                                   u"exit 3\r\n{C}{D3}{D3}"_s + p,
                                                   u"> true"_s,
                                                   u"true\r\n{C}{D0}"_s + p}
                                    << QStringList{u"zsh|hello|3|/home/u"_s, u"pwd|/tmp|0|/tmp"_s,
                                                   u"exit 3||3|/tmp"_s, u"true||0|/home/u"_s}
                                    << u"/home/u"_s;
    // No command runs in the inner shell, so the single {D0} belongs to the zsh block, and the
    // blank line before it makes no block.
    QTest::newRow("a nested shell left by end of input")
        << QStringList{p, u"> zsh"_s, u"zsh\r\n{C}"_s + inner, u"\r\n{D0}"_s + p}
        << QStringList{u"zsh||0|/home/u"_s} << u"/home/u"_s;
    // The old shell is gone and can send no {D} for the exec line, so its status stays "-". The
    // {D1} that follows belongs to "false".
    QTest::newRow("exec into a shell of ours")
        << QStringList{p, u"> exec zsh"_s, u"exec zsh\r\n{C}"_s + inner, u"> false"_s,
                       u"false\r\n{C}{D1}"_s + inner}
        << QStringList{u"exec zsh||-|/home/u"_s, u"false||1|/tmp"_s} << u"/tmp"_s;
    // No mark can end this block any more. It is closed with a notice as its output, and the
    // unmarked "$ " is not part of it.
    QTest::newRow("exec into a program that prints no marks")
        << QStringList{p, u"> exec dash"_s, u"exec dash\r\n{C}$ "_s}
        << QStringList{u"exec dash|[the shell was replaced: this terminal now runs without shell "
                       u"integration]|-|/home/u"_s}
        << u"/home/u"_s;
    QTest::newRow("exec of redirections alone keeps the shell")
        << QStringList{p, u"> exec 3>/dev/null"_s, u"exec 3>/dev/null\r\n{C}{D0}"_s + p,
                       u"> true"_s, u"true\r\n{C}{D0}"_s + p}
        << QStringList{u"exec 3>/dev/null||0|/home/u"_s, u"true||0|/home/u"_s} << u"/home/u"_s;
    QTest::newRow("prompt redrawn") << QStringList{p, p, u"> ls"_s, u"ls\r\n{C}x\r\n{D0}"_s + p + p}
                                    << QStringList{u"ls|x|0|/home/u"_s} << u"/home/u"_s;
    // Only a carriage return comes between the sent line and this prompt, so the prompt must not
    // end the waiting block. In the syntax error row above, the echo and a message came first, and
    // there the prompt does end it.
    QTest::newRow("prompt redrawn while a line waits to be read")
        << QStringList{p, u"> ls"_s, u"\r"_s + p, u"ls\r\n{C}x\r\n{D0}"_s + p}
        << QStringList{u"ls|x|0|/home/u"_s} << u"/home/u"_s;
}

// Each row runs twice on a fresh fixture, the second time bytewise, so that marks and multi-byte
// characters split between reads must give the same blocks.
void TestMarkedBlocks::blocks()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(QString, cwd);
    for (bool bytewise : {false, true}) {
        Fixture f;
        f.run(steps, bytewise);
        QCOMPARE(describe(f.active()), expected);
        QCOMPARE(f.active().cwd, cwd);
        QVERIFY(f.active().currentCommand.isEmpty());
    }
}

void TestMarkedBlocks::outputCannotEndABlockOrMoveTheDirectory()
{
    Fixture f;
    f.run({kPrompt, u"> cat x"_s, u"cat x\r\n{C}PS fake> \r\n"_s}, false);
    // Marks without this instance's nonce, as a file could hold them.
    f.launcher.last()->print("\x1b]133;D;0\a\x1b]7;file://h/etc\a\x1b]133;A;sorrel=bad\a$ ");
    // The end mark has no nonce and the prompt mark a wrong one, so the block runs on and the
    // directory stays, although /etc was named.
    QCOMPARE(describe(f.active()), QStringList{u"cat x|<running>|-|/home/u"_s});
    QCOMPARE(f.active().cwd, u"/home/u"_s);
    QCOMPARE(f.active().blockOutput->snapshot().toString(),
             u"PS fake>\n$"_s); // as a copy gives it: rows end trimmed
    // The genuine {D0} ends the block, which still holds the "$" printed after the forged marks.
    f.run({u"{D0}"_s + kPrompt}, false);
    QCOMPARE(describe(f.active()), QStringList{u"cat x|PS fake>\\n$|0|/home/u"_s});
}

void TestMarkedBlocks::forgedEndRoutesNoLineToTheProgram()
{
    // A program that prints an end mark of its own (it learned the nonce) still runs: a
    // line typed now is a new block, and reaches the shell only at its next prompt.
    Fixture f;
    FakePtyProcess &shell = *f.launcher.last();
    // The last step is an end mark with no prompt behind it. That leaves a state between the two:
    // no command counts as running, but the shell is not known to be reading either.
    f.run({kPrompt, u"> cat"_s, u"cat\r\n{C}"_s, u"{D0}"_s}, false);
    QVERIFY(!f.active().commandRunning());
    shell.written.clear();
    // The block is made at once while the line itself is held back. Written now, it would be read
    // by the program that is still running.
    f.state._handleSubmit(u"rm -rf x"_s);
    QVERIFY(shell.written.isEmpty());
    QVERIFY(!f.state._sendControlToActive('\x03'));
    QCOMPARE(describe(f.active()).last(), u"rm -rf x|<running>|-|/home/u"_s);
    // What the program prints meanwhile is kept; once the shell's prompt is back, the
    // line goes to it, and the block takes its output.
    f.run({u"still here\r\n{D0}"_s + kPrompt}, false);
    QCOMPARE(shell.written, QByteArray("rm -rf x\r"));
    f.run({u"rm -rf x\r\n{C}{D0}"_s + kPrompt}, false);
    // The stray text gets a block without a command, listed after "rm -rf x" because it was
    // printed after that line had been submitted.
    QCOMPARE(describe(f.active()), (QStringList{u"cat||0|/home/u"_s, u"rm -rf x||0|/home/u"_s,
                                                u"|still here|-|/home/u"_s}));
    // Lines typed ahead wait for one prompt each.
    f.run({u"> sleep 1"_s}, false);
    shell.written.clear();
    f.run({u"sleep 1\r\n{C}"_s, u"> a"_s, u"> b"_s}, false);
    QCOMPARE(shell.written, QByteArray("a\rb\r")); // the running command's input
    // The end mark comes without a prompt again, so c and d are both held. The next prompt
    // releases c alone; d must wait for the prompt after c has ended, or c could read it as input.
    f.run({u"{D0}"_s}, false);
    f.state._handleSubmit(u"c"_s);
    f.state._handleSubmit(u"d"_s);
    f.run({kPrompt}, false);
    QCOMPARE(shell.written, QByteArray("a\rb\rc\r"));
    f.run({u"c\r\n{C}{D0}"_s + kPrompt}, false);
    QCOMPARE(shell.written, QByteArray("a\rb\rc\rd\r"));
}

void TestMarkedBlocks::escapeStrings_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("title, BEL and ST") << u"a\x1b]0;t\ab\x1b]2;u\x1b\\c"_s << u"abc"_s;
    QTest::newRow("C1 string and ST") << u"a\u009d0;t\u009cb"_s << u"ab"_s;
    QTest::newRow("DCS and APC") << u"a\x1bPq#0\x1b\\b\x1b_x\ac"_s << u"abc"_s;
    // The literal is split after \x1b because a hex escape takes in all hex digits that follow:
    // unsplit, "\x1b7d" would be one escape and not ESC, 7, d.
    QTest::newRow("designators and short forms") << u"\x1b(Ba\x1b)0b\x1b=c\x1b"
                                                    u"7d\x1b"
                                                    u"8"_s
                                                 << u"abcd"_s;
    // Colour sequences pass through untouched, and so does an ESC followed by a carriage return,
    // since neither is a string or a short form.
    QTest::newRow("control sequences stay")
        << u"\x1b[1mA\x1b[0m\x1b\r"_s << u"\x1b[1mA\x1b[0m\x1b\r"_s;
    // The line feed ends the first string and is kept in the result; the CAN character \x18 ends
    // the second and is removed with it.
    QTest::newRow("an unended string hides at most its line")
        << u"a\x1b]0;never ends\nnext\x1b]8;;\x18x"_s << u"a\nnextx"_s;
}

void TestMarkedBlocks::escapeStrings()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // Two filters are needed because a filter carries an unfinished sequence over from one feed()
    // to the next, which is what the unit-by-unit pass checks.
    EscapeStringFilter whole, bytewise;
    QCOMPARE(whole.feed(input), expected);
    QString pieces;
    for (QChar c : input)
        pieces += bytewise.feed(QStringView(&c, 1));
    QCOMPARE(pieces, expected);
}

void TestMarkedBlocks::unmarkedShellKeepsThePromptRules()
{
    // An integrated launch whose shell never marks anything (its start-up files failed)
    // completes blocks as any other shell does.
    Fixture f;
    // The second "PS /x> " completes the block, and the directory is read from the prompt text.
    // There is no exit status, as no mark reported one.
    f.run({u"PS /x> "_s, u"> dir"_s, u"dir\r\nfile\r\nPS /x> "_s}, false);
    QCOMPARE(f.active().blocks.size(), 1);
    QVERIFY(f.active().blocks.first().isComplete());
    QCOMPARE(f.active().cwd, u"/x"_s);
    QVERIFY(!f.active().blocks.first().exitStatus());
}

void TestMarkedBlocks::controlKeysReachOnlyARunningCommand()
{
    Fixture f;
    FakePtyProcess &shell = *f.launcher.last();
    f.run({kPrompt}, false);
    QVERIFY(!f.state._sendControlToActive('\x03')); // at the prompt: nothing is sent
    f.run({u"> sleep 9"_s, u"sleep 9\r\n{C}"_s}, false);
    QVERIFY(f.active().commandRunning());
    shell.written.clear();
    // These are Ctrl+C, Ctrl+D, Ctrl+Z and Ctrl+\. Each is written as a single byte, without the
    // carriage return that a submitted line gets.
    for (char byte : {'\x03', '\x04', '\x1a', '\x1c'})
        QVERIFY(f.state._sendControlToActive(byte));
    QCOMPARE(shell.written, QByteArray("\x03\x04\x1a\x1c"));
    // 130 is the usual shell status for a command stopped by an interrupt, 128 + 2. The echoed ^C
    // comes after {C} and so is part of the output.
    f.run({u"^C\r\n{D130}"_s + kPrompt}, false);
    QVERIFY(!f.active().commandRunning());
    QCOMPARE(describe(f.active()), QStringList{u"sleep 9|^C|130|/home/u"_s});
}

void TestMarkedBlocks::secretsGoToTheProgramAlone()
{
    Fixture f;
    FakePtyProcess &shell = *f.launcher.last();
    f.run({kPrompt, u"> sudo true"_s, u"sudo true\r\n{C}"_s}, false);
    // The mode has to change before the prompt is printed: readsSecret is expected to be set right
    // after that output.
    shell.mode = PtyInputMode{false, true}; // echo off, line input: a password prompt
    shell.print("[sudo] password for u: ");
    QVERIFY(f.active().readsSecret);
    f.state._commandController->setText(u"hunter2"_s);
    QVERIFY(f.state._suggestions.isEmpty());
    shell.written.clear();
    f.state._handleSubmit(f.state._commandController->text());
    QCOMPARE(shell.written, QByteArray("hunter2\r"));
    QVERIFY(f.state._commandController->text().isEmpty());
    // The password was written and the input field cleared, but the block of "sudo true" is still
    // the only one.
    QCOMPARE(f.active().blocks.size(), 1);
    // A raw mode (a line editor, a full-screen program) is no password prompt.
    shell.mode = PtyInputMode{false, false};
    // No output follows this change of mode, so the test asks for the refresh itself.
    f.state._refreshInputMode();
    QVERIFY(!f.active().readsSecret);
    f.run({u"\r\n{D0}"_s + kPrompt}, false);
    QVERIFY(!describe(f.active()).join(u' ').contains(u"hunter2"_s));
    // Nor does the history recall it.
    QVERIFY(f.state._handleInputKey({LogicalKey::ArrowUp, KeyEventType::Down}));
    QCOMPARE(f.state._commandController->text(), u"sudo true"_s);
}

void TestMarkedBlocks::historyWalk()
{
    Fixture f;
    f.run({kPrompt}, false);
    // The two equal entries stand next to each other, so that the walk can show them as one step.
    for (const QString &c : {u"ls"_s, u"git status"_s, u"git status"_s, u"make"_s}) {
        f.run({u"> "_s + c, c + u"\r\n{C}{D0}"_s + kPrompt}, false);
    }
    // Returns the input text after the key, or "<not taken>" if the handler declined it. This
    // tells a Down that was not handled from one that was handled and left the field empty.
    const auto press = [&](LogicalKey key) {
        const bool taken = f.state._handleInputKey({key, KeyEventType::Down});
        return taken ? f.state._commandController->text() : u"<not taken>"_s;
    };
    QCOMPARE(press(LogicalKey::ArrowDown), u"<not taken>"_s); // not walking: Down is free
    QCOMPARE(press(LogicalKey::ArrowUp), u"make"_s);
    QVERIFY(f.state._suggestions.isEmpty());               // recalled text shows no suggestions
    QCOMPARE(press(LogicalKey::ArrowUp), u"git status"_s); // a repeat is one step
    QCOMPARE(press(LogicalKey::ArrowUp), u"ls"_s);
    QCOMPARE(press(LogicalKey::ArrowUp), u"ls"_s); // the oldest stays
    QCOMPARE(press(LogicalKey::ArrowDown), u"git status"_s);
    QCOMPARE(press(LogicalKey::ArrowDown), u"make"_s);
    QCOMPARE(press(LogicalKey::ArrowDown), QString()); // past the newest: empty again
    // Typed text is not replaced; its suggestions keep Up and Down.
    f.state._commandController->setText(u"gi"_s);
    QVERIFY(!f.state._suggestions.isEmpty());
    QCOMPARE(press(LogicalKey::ArrowUp), u"gi"_s);
    // Up was taken by the suggestion list: the text stays "gi" and the selection leaves the first
    // entry.
    QVERIFY(f.state._selectedSuggestion != 0);
}

void TestMarkedBlocks::heldOutputStaysWithinTheBudget()
{
    // A marked command that prints far past the budget keeps its start, its end and one
    // line in between that says what went.
    Fixture f;
    // The limits must be lowered before the command prints, since the check below is made while it
    // is still running.
    f.state.outputBudget().setLimits(OutputLimits::scaledTo(64 * 1024));
    f.run({kPrompt, u"> yes"_s, u"yes\r\n{C}"_s}, false);
    // Padding to eight digits makes all lines equally long and the first and last ones, 00000000
    // and 00003999, easy to recognise.
    for (int i = 0; i < 4000; ++i)
        f.launcher.last()->print(QByteArray::number(i).rightJustified(8, '0') + "\r\n");
    // Checked before {D0} arrives: the output is cut down while it streams in, not only once the
    // block is complete.
    QVERIFY(f.state.outputBudget().counted() <= 64 * 1024);
    f.run({u"{D0}"_s + kPrompt}, false);
    const QString output = f.active().blocks.last().output();
    QVERIFY(output.startsWith(u"00000000\n"_s));
    QVERIFY2(output.endsWith(u"\n00003999"_s), qPrintable(output.right(300)));
    QVERIFY2(output.contains(u"not kept"_s), qPrintable(output.left(200)));
}

QTEST_GUILESS_MAIN(TestMarkedBlocks)
#include "tst_marked_blocks.moc"
