/*
 * Drives the workspace state without a window, through a fixture whose launcher, shell and frame
 * queue are test doubles. Commands, keys and tab changes go in through the state's own methods;
 * the tests then read its fields, the bytes the shell received and the launches that were
 * recorded. Work put off to the next frame, such as starting the first instance or scrolling,
 * happens only when a test calls drawFrame. Shell output comes in through print, one call for each
 * read.
 */
#include "workspace_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

namespace {

using Fixture = WorkspaceFixture;

// A list with a fixed extent, so a scroll to the end is recorded as a jump to 500.
struct RecordingScroll : ScrollTarget
{
    double maxScrollExtent() const override { return 500; }
    void jumpTo(double offset) override { jumps.append(offset); }
    QList<double> jumps;
};

} // namespace

class TestWorkspace : public QObject
{
    Q_OBJECT
private slots:
    void firstInstanceAfterFirstFrame();
    void launchParameters();
    void failedLaunchGivesInstanceWithoutProcess();
    void failedWriteIsRemembered();
    void submission_data();
    void submission();
    void closedInstanceIgnoresLateOutput();
    void closeChoosesNextActive_data();
    void closeChoosesNextActive();
    void switching();
    void suggestionKeys();
    void completionAndTap();
    void submitFromInput();
    void scrollAfterFrame();
    void zoomAndSidebar();
    void bracketedPasteFollowsTheLastSwitch_data();
    void bracketedPasteFollowsTheLastSwitch();
};

void TestWorkspace::firstInstanceAfterFirstFrame()
{
    // With a count of 0 the fixture leaves the first instance unstarted, so the state before the
    // first frame can be seen.
    Fixture f(0);
    QVERIFY(f.state._terminals.isEmpty());
    QCOMPARE(f.state._activeIndex, 0);
    f.frames.drawFrame();
    QCOMPARE(f.state._terminals.size(), 1);
    // Taking the request also clears it, so the check at the end sees only what creating the
    // second instance did.
    QVERIFY(f.state._inputFocusNode->takePendingRequest());
    f.state._createNewTerminal(); // from the sidebar: active, but no focus request
    QCOMPARE(f.state._activeIndex, 1);
    QVERIFY(!f.state._inputFocusNode->hasPendingRequest());
}

void TestWorkspace::launchParameters()
{
    // No install place exists here, but a "pwsh" on PATH: the user's shell is not used.
    QTemporaryDir bin;
    QFile pwsh(bin.filePath(u"pwsh"_s));
    QVERIFY(pwsh.open(QIODevice::WriteOnly));
    // The file is empty and is not run. It needs the execute bit to be found as a program on PATH.
    QVERIFY(pwsh.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Placed in front, so that this pwsh is found before one the machine may have.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    qputenv("USERPROFILE", "/home/someone");
    qputenv("TERM", "vt100");
    // The fixture launches its first instance here, while USERPROFILE is set. The variable is
    // removed before the second launch, so the two recorded starts show a launch with a home
    // directory and one without.
    Fixture f;
    qunsetenv("USERPROFILE");
    f.state._createNewTerminal();
    qunsetenv("TERM");
    // The environment belongs to the whole process, so the old PATH is put back for the tests that
    // follow.
    qputenv("PATH", path);

    const PtyStartOptions &with = f.launcher.starts.at(0);
    QCOMPARE(with.executable, u"pwsh"_s);
    // The first argument repeats the program's own name, as argv[0].
    QCOMPARE(with.arguments,
             (QStringList{u"pwsh"_s, u"-NoLogo"_s, u"-ExecutionPolicy"_s, u"Bypass"_s}));
    QCOMPARE(with.workingDirectory.value_or(QString()), u"/home/someone"_s);
    QCOMPARE(with.environment.value(u"TERM"_s), u"vt100"_s); // the whole environment
    QCOMPARE(with.rows, kDefaultTerminalSize.rows);
    QCOMPARE(with.columns, kDefaultTerminalSize.columns);
    QVERIFY(!f.launcher.starts.at(1).workingDirectory.has_value());
}

void TestWorkspace::failedLaunchGivesInstanceWithoutProcess()
{
    Fixture f;
    // Set after the fixture has started its own instance, so only the launch on the next line
    // fails.
    f.launcher.failNext = true;
    f.state._createNewTerminal();
    QCOMPARE(f.state._terminals.size(), 2);
    QCOMPARE(f.state._activeIndex, 1);
    QVERIFY(!f.active().pty);
    QCOMPARE(f.active().startError, u"Failed to create PTY: no such file"_s); // "No PTY"
    QVERIFY(f.state._terminals.first()->startError.isEmpty());
    // With no process to write to, the command still opens a block.
    f.state._sendCommandToActive(u"dir"_s);
    QCOMPARE(f.active().blocks.size(), 1); // a running block that never completes
    QVERIFY(!f.active().blocks.first().isComplete());
    f.state._closeTerminal(1); // closes like any other
    QCOMPARE(f.state._terminals.size(), 1);
}

// A shell that has gone takes nothing more: the instance remembers it, and what the user
// sees stays as it was.
void TestWorkspace::failedWriteIsRemembered()
{
    Fixture f;
    f.state._sendCommandToActive(u"ls"_s);
    QVERIFY(!f.active().writeFailed);
    // The first command went through and left the flag unset, so the flag below can only come from
    // this failure.
    f.shell().failWrites = true;
    f.state._sendCommandToActive(u"make"_s);
    QVERIFY(f.active().writeFailed);
    QCOMPARE(f.active().blocks.size(), 2);
    QCOMPARE(f.active().currentCommand, u"make"_s);
    // The return value tells whether the key was consumed, not whether the shell got the byte.
    QVERIFY(f.state._sendControlToActive('\x03')); // the key was taken, as before
}

void TestWorkspace::submission_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("command"); // "" when nothing is submitted
    // The bytes are two spaces, "ls", two spaces and a carriage return: the shell gets the text as
    // typed, with CR and not LF as the Enter key.
    QTest::newRow("spaces kept in the bytes, trimmed in the block")
        << u"  ls  "_s << QByteArray::fromHex("20206c7320200d") << u"ls"_s;
    QTest::newRow("UTF-8 then CR") << u"echo é"_s << QByteArray("echo \xc3\xa9\r") << u"echo é"_s;
    QTest::newRow("blank") << u" \t "_s << QByteArray() << QString();
    // Blank is meant in the Unicode sense: an ideographic space and NEL count as white space too,
    // so nothing is sent.
    QTest::newRow("Unicode blank") << u"\u3000\u0085"_s << QByteArray() << QString();
}

void TestWorkspace::submission()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, command);
    Fixture f;
    // Output left over from before the command, to show that submitting empties the buffer and
    // does not carry the banner into the new block.
    f.active().outputBuffer.append(u"banner"_s);
    f.state._sendCommandToActive(text);
    QCOMPARE(f.shell().written, bytes);
    QCOMPARE(f.active().blocks.size(), command.isEmpty() ? 0 : 1);
    // A submitted command queues exactly one frame callback, and a blank one queues none.
    QCOMPARE(f.frames.pendingCallbacks(), command.isEmpty() ? 0 : 1); // the scroll
    if (command.isEmpty())
        return;
    const CommandBlock &block = f.active().blocks.first();
    QCOMPARE(block.command(), command);
    QCOMPARE(f.active().currentCommand, command);
    QVERIFY(!block.isComplete());
    QVERIFY(block.output().isEmpty());
    QCOMPARE(block.timestamp().timeSpec(), Qt::LocalTime);
    QVERIFY(f.active().outputBuffer.isEmpty());

    Fixture none(0);
    none.state._sendCommandToActive(text);       // no instance: nothing at all
    QCOMPARE(none.frames.pendingCallbacks(), 1); // only the first-instance start
}

// Closing an instance does not stop output already on its way, so a late read must leave the
// closed instance untouched.
void TestWorkspace::closedInstanceIgnoresLateOutput()
{
    Fixture f(2);
    // Copied before closing, because closing takes the entry out of the list and the test still
    // has to look at the instance.
    auto instance = f.state._terminals.at(0);
    f.state._switchToTerminal(0);
    f.state._sendCommandToActive(u"ls"_s);
    f.state._closeTerminal(0);
    QVERIFY(!instance->pty);
    QVERIFY(instance->outputStream.isClosed());
    QCOMPARE(f.launcher.kills, 1);
    QVERIFY(f.launcher.processes.at(0).isNull()); // asked to end, then let go
    // The late text ends in a PowerShell prompt. The checks below make sure that it neither
    // completes the running block nor sets the directory.
    f.state._onShellOutput(instance, u"late\r\nPS C:\\> "_s);
    QVERIFY(!instance->blocks.last().isComplete());
    QVERIFY(instance->cwd.isEmpty());
}

// Closing at or before the active place lowers the active index by one, but not below 0; closing
// after it changes nothing. With C active, closing A gives 2 - 1 = 1, which is still C. An index
// outside the list is ignored.
void TestWorkspace::closeChoosesNextActive_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("closed");
    QTest::addColumn<QString>("after"); // the remaining instances, by their first place
    QTest::addColumn<int>("activeAfter");
    QTest::newRow("A active, close A") << 0 << 0 << u"BC"_s << 0;
    QTest::newRow("B active, close B") << 1 << 1 << u"AC"_s << 0;
    QTest::newRow("C active, close C") << 2 << 2 << u"AB"_s << 1;
    QTest::newRow("C active, close A") << 2 << 0 << u"BC"_s << 1;
    QTest::newRow("A active, close C") << 0 << 2 << u"AB"_s << 0;
    QTest::newRow("B active, close A") << 1 << 0 << u"BC"_s << 0;
    QTest::newRow("index out of range") << 1 << 3 << u"ABC"_s << 1;
    QTest::newRow("negative index") << 1 << -1 << u"ABC"_s << 1;
}

void TestWorkspace::closeChoosesNextActive()
{
    QFETCH(int, active);
    QFETCH(int, closed);
    QFETCH(QString, after);
    QFETCH(int, activeAfter);
    Fixture f(3);
    // A copy of the list as it was, so that each remaining instance can be named by its first
    // place: index 0 gives A and index 2 gives C.
    const auto original = f.state._terminals;
    f.state._switchToTerminal(active);
    // Switching asks for focus. That request is cleared here so that the check after closing shows
    // closing asks for none.
    f.state._inputFocusNode->takePendingRequest();
    f.state._closeTerminal(closed);
    QString names;
    for (const auto &instance : f.state._terminals)
        names += QChar(char16_t(u'A' + original.indexOf(instance)));
    QCOMPARE(names, after);
    QCOMPARE(f.state._activeIndex, activeAfter);
    QCOMPARE(f.watched(), activeAfter); // only the shown instance's output is watched
    QVERIFY(!f.state._inputFocusNode->hasPendingRequest());

    // Closing the last instance leaves an empty list with the active index at 0, so 0 does not
    // prove that an instance exists.
    Fixture one(1);
    one.state._closeTerminal(0);
    QVERIFY(one.state._terminals.isEmpty());
    QCOMPARE(one.state._activeIndex, 0);
    QCOMPARE(one.launcher.starts.size(), 1); // nothing new is started
}

void TestWorkspace::switching()
{
    Fixture f(2);
    QCOMPARE(f.watched(), 1);     // the newest, shown
    f.state._switchToTerminal(2); // equal to the count: nothing, not even focus
    QCOMPARE(f.state._activeIndex, 1);
    QVERIFY(!f.state._inputFocusNode->hasPendingRequest());
    f.state._switchToTerminal(1); // the active one: focus again
    QVERIFY(f.state._inputFocusNode->takePendingRequest());
    // The watch on the output has to move along with the active index, or the view would follow an
    // instance that is not shown.
    f.state._switchToTerminal(0);
    QCOMPARE(f.state._activeIndex, 0);
    QCOMPARE(f.watched(), 0);
}

void TestWorkspace::suggestionKeys()
{
    Fixture f;
    QVERIFY(!f.press(LogicalKey::ArrowDown)); // no list: not consumed
    f.type(u"rm"_s);
    QCOMPARE(f.state._suggestions.size(), 5);
    QVERIFY(f.press(LogicalKey::ArrowUp));
    // Five rows have the indexes 0 to 4, and the highlight starts at 0, so one step up lands on 4.
    QCOMPARE(f.state._selectedSuggestion, 4); // wraps to the last
    QVERIFY(f.press(LogicalKey::ArrowDown));
    QCOMPARE(f.state._selectedSuggestion, 0); // and back to the first
    // Only the first press of an arrow moves the highlight. Repeats, releases and Enter are
    // reported as not consumed.
    QVERIFY(!f.press(LogicalKey::ArrowDown, KeyEventType::Repeat));
    QVERIFY(!f.press(LogicalKey::ArrowDown, KeyEventType::Up));
    QVERIFY(!f.press(LogicalKey::Enter));
    // Two steps down move the highlight away from the top, so that the reset by the caret move can
    // be seen.
    QVERIFY(f.press(LogicalKey::ArrowDown));
    QVERIFY(f.press(LogicalKey::ArrowDown));
    f.state._commandController->setCaret(0); // a caret move recomputes: highlight back on top
    QCOMPARE(f.state._selectedSuggestion, 0);
    f.type(u"git status"_s);
    // The key is consumed even though a single row leaves the highlight nowhere else to go.
    QVERIFY(f.press(LogicalKey::ArrowDown));
    QCOMPARE(f.state._selectedSuggestion, 0); // a single row stays highlighted
}

void TestWorkspace::completionAndTap()
{
    Fixture f;
    f.type(u"git st"_s);
    QVERIFY(f.press(LogicalKey::Tab));
    QCOMPARE(f.state._commandController->text(), u"git status"_s);
    // The caret goes to the end of the completed text, which is 10 characters long.
    QCOMPARE(f.state._commandController->value().selectionBase, 10);
    QVERIFY(f.state._suggestions.isEmpty());
    // Typing the same text by hand, with a space behind it, brings the suggestion back: the closed
    // list above came from completing, not from a lack of matches.
    f.type(u"git status "_s);
    QCOMPARE(f.state._suggestions, QStringList{u"git status"_s});

    f.type(u"c"_s);
    // A tap takes the row by its index and ignores the highlight, which is still at the top.
    f.state._tapSuggestion(7);
    QCOMPARE(f.state._commandController->text(), u"cat"_s);
    QVERIFY(f.state._suggestions.isEmpty());
}

void TestWorkspace::submitFromInput()
{
    Fixture f;
    f.type(u"git st"_s);
    // Moves into the list first, to prove that submitting ignores it.
    f.press(LogicalKey::ArrowDown);
    f.state._handleSubmit(f.state._commandController->text());
    QCOMPARE(f.shell().written, QByteArray("git st\r")); // what was typed, not the highlight
    QVERIFY(f.state._commandController->text().isEmpty());
    QVERIFY(f.state._suggestions.isEmpty());

    f.type(u"   "_s);
    f.state._handleSubmit(u"   "_s);
    QCOMPARE(f.state._commandController->text(), u"   "_s); // blank stays, nothing sent
    QCOMPARE(f.shell().written, QByteArray("git st\r"));
}

void TestWorkspace::scrollAfterFrame()
{
    Fixture f;
    RecordingScroll list;
    // Runs what start-up may have queued, so that later frames hold only the scrolls this test
    // causes.
    f.frames.drawFrame();
    f.state._sendCommandToActive(u"ls"_s);
    f.frames.drawFrame(); // no list attached yet: nothing happens
    f.state._historyScrollController->attach(&list);
    // Printing only queues the scroll, since the list's new extent is not known before the next
    // frame has laid it out.
    f.shell().print("a\r\n");
    QVERIFY(list.jumps.isEmpty()); // only after the next frame
    f.frames.drawFrame();
    // Exactly one jump: the request made while no list was attached was dropped and not kept for
    // later.
    QCOMPARE(list.jumps, QList<double>{500});
}

void TestWorkspace::zoomAndSidebar()
{
    Fixture f;
    // Negative amounts enlarge. The second call would go past the upper limit and stops at 2.5.
    f.state.zoomBy(-100);
    QCOMPARE(f.state._fontScale, 2.0);
    f.state.zoomBy(-100);
    QCOMPARE(f.state._fontScale, 2.5);
    // Back to a known scale: from 1.0, an amount of 40 shrinks the text down to 0.7.
    f.state._fontScale = 1.0;
    f.state.zoomBy(40);
    QCOMPARE(f.state._fontScale, 0.7);
    f.state.toggleSidebar();
    QVERIFY(!f.state._sidebarExpanded);
}

// The last switch seen wins, wherever it stands in a read and however reads cut it; other
// private modes and a lone '?' change nothing.
void TestWorkspace::bracketedPasteFollowsTheLastSwitch_data()
{
    // Each list entry reaches the instance as a read of its own, so a row can place the cut
    // anywhere inside a sequence.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<bool>("on");
    QTest::newRow("on") << QList<QByteArray>{"$ \x1b[?2004h"} << true;
    QTest::newRow("on then off in one read")
        << QList<QByteArray>{"\x1b[?2004hls\r\n\x1b[?2004lout"} << false;
    // The question marks in the plain text must not be taken for the start of a switch.
    QTest::newRow("off then on, text after")
        << QList<QByteArray>{"\x1b[?2004l? a\x1b[?2004h$ what?"} << true;
    QTest::newRow("cut after ESC") << QList<QByteArray>{"$ \x1b", "[?2004h"} << true;
    // The final letter decides between on and off, and here it comes in a read of its own, so the
    // part before it has to be remembered.
    QTest::newRow("cut before the mode")
        << QList<QByteArray>{"\x1b[?2004h", "x\x1b[?2004", "l"} << false;
    // The second read holds another mode's switch, mode 2004 with a letter that is neither h nor
    // l, and a lone question mark. The mode stays on from the first read.
    QTest::newRow("other private modes")
        << QList<QByteArray>{"\x1b[?2004h", "\x1b[?1049l\x1b[?2004x?"} << true;
    QTest::newRow("switch at a read's start")
        << QList<QByteArray>{"\x1b[?2004h", "\x1b[?2004l"} << false;
}

void TestWorkspace::bracketedPasteFollowsTheLastSwitch()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(bool, on);
    Fixture f;
    for (const QByteArray &read : reads)
        f.shell().print(read);
    QCOMPARE(f.state._terminals[0]->bracketedPaste, on);
}

// Creates a QCoreApplication but no GUI, so these tests run without a display.
QTEST_GUILESS_MAIN(TestWorkspace)
#include "tst_workspace.moc"
