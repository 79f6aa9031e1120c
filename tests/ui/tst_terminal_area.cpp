// The terminal area: empty states, the command input with its keys and suggestion rows,
// submission, and the command history with live and completed output.
#include "screen_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QScrollBar>

using namespace Qt::StringLiterals;

using namespace sorrel;
using namespace sorrel::testing;

class TestTerminalArea : public QObject
{
    Q_OBJECT
private slots:
    void emptyStates();
    void inputAndModelStayInStep();
    void suggestionKeys_data();
    void suggestionKeys();
    void keyRepeatIsNotConsumed();
    void clickTakesSuggestion();
    void shellCompletionRows();
    void enterSubmitsAndKeepsFocus();
    void liveOutputThenCompletion();
    void largeOutputTakesWhatFollowsItsPrompt();
    void completedOutputBox_data();
    void completedOutputBox();
    void historyScrollsToEndAfterOutput();
    void longHistoryPaintsOnlyWhatShows();
    void outputTextCanBeSelectedAndCopied();

private:
    static QStringList rowTexts(const Screen &screen);
    static int highlightedRow(const Screen &screen);
};

// An empty result stands for a list that is not shown, whatever rows the panel still holds.
QStringList TestTerminalArea::rowTexts(const Screen &screen)
{
    QStringList out;
    const auto *panel = screen.area()->inputPanel();
    if (!panel->suggestionList()->isVisible())
        return out;
    for (auto *row : panel->suggestionRows())
        out << row->text();
    return out;
}

// Gives the first highlighted row, or -1 if there is none. It does not look at whether the list is
// visible; callers check that through rowTexts().
int TestTerminalArea::highlightedRow(const Screen &screen)
{
    const auto rows = screen.area()->inputPanel()->suggestionRows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i]->isHighlighted())
            return i;
    }
    return -1;
}

void TestTerminalArea::emptyStates()
{
    Screen screen;
    QVERIFY(screen.area()->noCommandsLabel()->isVisible());
    QCOMPARE(screen.area()->noCommandsLabel()->text(), QStringLiteral("No commands executed yet"));
    QVERIFY(!screen.area()->noTerminalLabel()->isVisible());
    QVERIFY(screen.input()->isVisible());
    QCOMPARE(screen.input()->placeholderText(), QStringLiteral("Type a command..."));

    // Closing the only terminal swaps the "no commands" state for "no terminal", which hides the
    // input and the history too.
    screen.state()._closeTerminal(0);
    screen.settle();
    QVERIFY(screen.area()->noTerminalLabel()->isVisible());
    QCOMPARE(screen.area()->noTerminalLabel()->text(), QStringLiteral("No terminal"));
    QVERIFY(!screen.input()->isVisible());
    QVERIFY(!screen.history()->isVisible());
}

// Checks both directions without settle(): edits in the widget must reach the model at once, and
// changes to the model must reach the widget at once.
void TestTerminalArea::inputAndModelStayInStep()
{
    Screen screen;
    InputModel &model = *screen.state()._commandController;
    QTest::keyClicks(screen.input(), QStringLiteral("gti"));
    QTest::keyClick(screen.input(), Qt::Key_Left);
    QCOMPARE(model.text(), QStringLiteral("gti"));
    // The extent is the moving end of the selection, so with nothing selected it is the caret:
    // three letters typed, then one step left, gives 2.
    QCOMPARE(model.value().selectionExtent, 2);
    // Selecting back to the start keeps the base where the caret was, at 2, and moves only the
    // extent to 0.
    QTest::keyClick(screen.input(), Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(model.value().selectionBase, 2);
    QCOMPARE(model.value().selectionExtent, 0);

    model.setText(QStringLiteral("git"));
    model.setCaret(1);
    QCOMPARE(screen.input()->text(), QStringLiteral("git"));
    QCOMPARE(screen.input()->cursorPosition(), 1);
    // The selection made with Shift+Home must not survive the text and caret set from the model.
    QVERIFY(!screen.input()->hasSelectedText());
}

// Keys typed into the input while "c" lists cd, cd .., cd ~, cd /, cp, cp -r, cp -i, cat.
void TestTerminalArea::suggestionKeys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("highlight"); // -1: the list is gone
    QTest::addColumn<QString>("text");
    using K = QList<int>;
    QTest::newRow("typed") << K{} << 0 << "c";
    QTest::newRow("down") << K{Qt::Key_Down} << 1 << "c";
    // Eight rows are numbered 0 to 7, so Up from the first lands on 7.
    QTest::newRow("up wraps to the last") << K{Qt::Key_Up} << 7 << "c";
    QTest::newRow("down wraps to the first") << K{Qt::Key_Up, Qt::Key_Down} << 0 << "c";
    // Two steps down from row 0 reach row 2, "cd ~", which replaces the typed "c" and closes the
    // list.
    QTest::newRow("tab takes the highlighted")
        << K{Qt::Key_Down, Qt::Key_Down, Qt::Key_Tab} << -1 << "cd ~";
    QTest::newRow("shift+tab acts as tab") << K{Qt::Key_Down, Qt::Key_Backtab} << -1 << "cd ..";
    // Left moves the caret from 1 to 0 without changing the text, so the list stays and only the
    // highlight returns to the first row.
    QTest::newRow("caret move puts the highlight back")
        << K{Qt::Key_Down, Qt::Key_Left} << 0 << "c";
}

void TestTerminalArea::suggestionKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, highlight);
    QFETCH(QString, text);
    Screen screen;
    QTest::keyClick(screen.input(), Qt::Key_C);
    screen.settle();
    // The rows' highlight numbers and taken texts are positions in exactly this list, so its order
    // is checked before any key is sent.
    QCOMPARE(rowTexts(screen),
             (QStringList{"cd", "cd ..", "cd ~", "cd /", "cp", "cp -r", "cp -i", "cat"}));
    for (int key : keys) {
        // Settled after each key, so that the next one acts on rows that are already up to date.
        QTest::keyClick(screen.input(), Qt::Key(key));
        screen.settle();
    }
    QCOMPARE(screen.input()->text(), text);
    // Tab and Backtab normally move the focus; here they must be used up by the list.
    QCOMPARE(QApplication::focusWidget(), screen.input());
    if (highlight < 0) {
        QVERIFY(rowTexts(screen).isEmpty());
        // A taken suggestion leaves the caret behind its last character, ready for more typing.
        QCOMPARE(screen.input()->cursorPosition(), text.size());
    } else {
        QCOMPARE(highlightedRow(screen), highlight);
    }
}

void TestTerminalArea::keyRepeatIsNotConsumed()
{
    Screen screen;
    QTest::keyClick(screen.input(), Qt::Key_C);
    screen.settle();
    QCOMPARE(rowTexts(screen).size(), 8);
    // A repeated Down is not the row's: the highlight stays where the press left it.
    sendKey(QEvent::KeyPress, Qt::Key_Down, 116, Qt::NoModifier);
    // If repeats counted, the highlight would reach row 3; with eight rows it could not wrap back
    // to 1 and hide the mistake.
    sendKey(QEvent::KeyPress, Qt::Key_Down, 116, Qt::NoModifier, true);
    sendKey(QEvent::KeyPress, Qt::Key_Down, 116, Qt::NoModifier, true);
    screen.settle();
    QCOMPARE(highlightedRow(screen), 1);
    // With no list, Tab is the input's again and the focus stays.
    QTest::keyClicks(screen.input(), QStringLiteral("zz"));
    screen.settle();
    QVERIFY(rowTexts(screen).isEmpty());
    QTest::keyClick(screen.input(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), screen.input());
    QCOMPARE(screen.input()->text(), QStringLiteral("czz"));
}

void TestTerminalArea::shellCompletionRows()
{
    Screen screen;
    SorrelTerminalState &state = screen.state();
    const auto *panel = screen.area()->inputPanel();
    // Twelve candidates, as a shell's answer: eight rows show, the rest scroll.
    CompletionList list;
    for (int i = 0; i < 12; ++i) {
        CompletionCandidate c;
        c.text = i == 0 ? u"/usr/share/"_s : u"--opt%1"_s.arg(i);
        c.insert = c.text + (i == 0 ? u""_s : u" "_s);
        c.kind = i == 0 ? CompletionKind::Folder : CompletionKind::Option;
        c.description = i == 1 ? u"Says what it does"_s : QString();
        list.candidates.append(c);
    }
    list.total = 12;
    state.lineEditor().completion().showList(list);
    screen.settle();
    const QList<ui::SuggestionRow *> rows = panel->suggestionRows();
    QCOMPARE(rows.size(), 8);
    QCOMPARE(rows[0]->text(), u"share/"_s); // a folder by its name
    QCOMPARE(rows[0]->kindLabel(), u"folder"_s);
    QCOMPARE(rows[1]->kindLabel(), u"option"_s);
    QCOMPARE(rows[1]->description(), u"Says what it does"_s);
    QVERIFY(panel->completionCount()->isVisible());
    QCOMPARE(panel->completionCount()->text(), u"1-8 of 12"_s);
    QCOMPARE(highlightedRow(screen), -1); // none until Up or Down

    // Down past the last row shown scrolls the list; Up from the top wraps to the end.
    for (int i = 0; i < 9; ++i)
        QTest::keyClick(screen.input(), Qt::Key_Down);
    screen.settle();
    QCOMPARE(state.lineEditor().completion().selected(), 8);
    QCOMPARE(panel->suggestionRows()[0]->text(), u"--opt1"_s);
    QCOMPARE(highlightedRow(screen), 7);
    QCOMPARE(panel->completionCount()->text(), u"2-9 of 12"_s);

    // A click takes its candidate; the list goes.
    QTest::mouseClick(panel->suggestionRows()[2], Qt::LeftButton);
    screen.settle();
    QCOMPARE(screen.input()->text(), u"--opt3 "_s);
    QVERIFY(rowTexts(screen).isEmpty());
    QVERIFY(!panel->completionCount()->isVisible());

    // Where the catalogue has entries, they are the list, as ever.
    state.lineEditor().completion().showList(list);
    screen.input()->clear();
    QTest::keyClicks(screen.input(), u"git st"_s);
    screen.settle();
    QCOMPARE(rowTexts(screen).first(), u"git status"_s);
    QVERIFY(panel->suggestionRows()[0]->kindLabel().isEmpty());

    // The unknown first word's mark follows the state, and shows no password.
    state.lineEditor().completion().showUnknown(FirstWord{u"git"_s, 0, 3});
    screen.settle();
    QVERIFY(panel->unknownCommandMark()->isVisible());
    QCOMPARE(panel->unknownCommandMark()->end(), 3);
    state.lineEditor().completion().showUnknown(FirstWord());
    screen.settle();
    QVERIFY(!panel->unknownCommandMark()->isVisible());
}

void TestTerminalArea::clickTakesSuggestion()
{
    Screen screen;
    QTest::keyClicks(screen.input(), QStringLiteral("ls"));
    screen.settle();
    const auto rows = screen.area()->inputPanel()->suggestionRows();
    QCOMPARE(rows.size(), 7);
    // Row 3 is "ls -lh", six characters long, hence the caret at 6 below. The click must also
    // leave the focus in the input.
    QTest::mouseClick(rows.at(3), Qt::LeftButton);
    screen.settle();
    QCOMPARE(screen.input()->text(), QStringLiteral("ls -lh"));
    QCOMPARE(screen.input()->cursorPosition(), 6);
    QVERIFY(rowTexts(screen).isEmpty());
    QCOMPARE(QApplication::focusWidget(), screen.input());
}

void TestTerminalArea::enterSubmitsAndKeepsFocus()
{
    Screen screen;
    QTest::keyClicks(screen.input(), QStringLiteral("git st"));
    QTest::keyClick(screen.input(), Qt::Key_Return);
    screen.settle();
    // The typed text, not the highlighted suggestion, is sent.
    QCOMPARE(screen.process(0)->written, QByteArray("git st\r"));
    QCOMPARE(screen.input()->text(), QString());
    QVERIFY(rowTexts(screen).isEmpty());
    QCOMPARE(QApplication::focusWidget(), screen.input());
    QCOMPARE(screen.history()->blockCount(), 1);
    QVERIFY(screen.history()->isVisible());

    // A blank input sends nothing and stays.
    QTest::keyClicks(screen.input(), QStringLiteral("   "));
    // The keypad's Enter this time, where the command above used Return. The bytes written must be
    // the same as before.
    QTest::keyClick(screen.input(), Qt::Key_Enter);
    screen.settle();
    QCOMPARE(screen.process(0)->written, QByteArray("git st\r"));
    QCOMPARE(screen.input()->text(), QStringLiteral("   "));
}

void TestTerminalArea::liveOutputThenCompletion()
{
    Screen screen;
    FakePtyProcess &shell = *screen.process(0);
    screen.submit(QStringLiteral("build"));
    ui::HistoryView &history = *screen.history();
    // A running block starts with an empty box.
    QVERIFY(history.hasOutputBox(0));
    QCOMPARE(history.outputText(0), QString());

    shell.print("step 1\r\nstep");
    screen.settle();
    // Line ends arrive as CR LF and are shown as LF. The unfinished "step" already counts as a
    // row, so there are two.
    QCOMPARE(history.outputText(0), QStringLiteral("step 1\nstep"));
    QCOMPARE(history.rowCount(0), 2);
    // The piece continues the open line: " 2" joins "step" instead of starting a new row.
    shell.print(" 2\r\nstep 3");
    screen.settle();
    QCOMPARE(history.outputText(0), QStringLiteral("step 1\nstep 2\nstep 3"));
    QCOMPARE(history.rowCount(0), 3);

    // The prompt completes it: the cleaned output replaces the live view.
    shell.print("\r\nPS C:\\src>");
    screen.settle();
    // The text matches the live view because cleaning drops the prompt and the line end in front
    // of it.
    QCOMPARE(history.outputText(0), QStringLiteral("step 1\nstep 2\nstep 3"));
    QVERIFY(screen.state()._terminals[0]->blocks[0].isComplete());

    // A second command: its view starts from empty, not from the previous output.
    screen.submit(QStringLiteral("next"));
    QCOMPARE(history.blockCount(), 2);
    QCOMPARE(history.outputText(1), QString());
    shell.print("fresh");
    screen.settle();
    QCOMPARE(history.outputText(1), QStringLiteral("fresh"));
}

void TestTerminalArea::largeOutputTakesWhatFollowsItsPrompt()
{
    // Megabytes of output are cleaned and indexed in the background after the prompt;
    // meanwhile the block keeps its live text. What the shell prints next, before the
    // next command, is the block's too: it shows it once the cleaned text is in, and the
    // next submission completes the block with all of it.
    Screen screen;
    FakePtyProcess &shell = *screen.process(0);
    screen.submit(QStringLiteral("cat big"));
    QByteArray printed;
    const int lines = 200'000;
    for (int i = 0; i < lines; ++i)
        printed += "line " + QByteArray::number(i) + "\r\n";
    shell.print(printed);
    shell.print("PS C:\\src>");
    shell.print("stray\r\n");
    const QList<CommandBlock> &blocks = screen.state()._terminals[0]->blocks;
    ui::HistoryView &history = *screen.history();
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen.settle();
            // Rows are counted exactly once the view has read all of it.
            return history.outputText(0).endsWith(u"PS C:\\src>stray\n") && !history.isIndexing();
        },
        10000));
    QVERIFY(!blocks[0].isComplete());
    QCOMPARE(history.rowCount(0), lines + 1);

    screen.submit(QStringLiteral("next"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen.settle();
            return blocks[0].isComplete() && !history.isIndexing() &&
                   history.outputText(0) == blocks[0].output();
        },
        10000));
    QVERIFY(blocks[0].output().endsWith(u"line 199999\nPS C:\\src>stray"));
    QCOMPARE(history.rowCount(0), lines + 1);
    QCOMPARE(history.outputText(1), QString());
}

void TestTerminalArea::completedOutputBox_data()
{
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("box");
    QTest::addColumn<int>("rows");
    // A prompt that ends in ">" is cleaned away.
    QTest::newRow("no output, no box") << QByteArray("PS C:\\>") << "cd x" << false << 0;
    // The erase sequence leaves no text, yet "clear" still shows a box with a single empty row,
    // unlike "cd x" above.
    QTest::newRow("clear keeps one empty line")
        << QByteArray("\x1b[2JPS C:\\> ") << "clear" << true << 1;
    QTest::newRow("lines") << QByteArray("a\r\nb\r\nPS C:\\>") << "dir" << true << 2;
}

void TestTerminalArea::completedOutputBox()
{
    QFETCH(QByteArray, printed);
    QFETCH(QString, command);
    QFETCH(bool, box);
    QFETCH(int, rows);
    Screen screen;
    screen.submit(command);
    screen.process(0)->print(printed);
    screen.settle();
    QVERIFY(screen.state()._terminals[0]->blocks[0].isComplete());
    QCOMPARE(screen.history()->hasOutputBox(0), box);
    // Without a box there are no rows to ask for, so the 0 in the first data row is not compared.
    if (box)
        QCOMPARE(screen.history()->rowCount(0), rows);
}

void TestTerminalArea::historyScrollsToEndAfterOutput()
{
    Screen screen;
    screen.submit(QStringLiteral("cat big"));
    QByteArray lines;
    for (int i = 0; i < 500; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    // No prompt yet, so the block is still running while the list follows its output.
    screen.process(0)->print(lines);
    screen.settle();
    QScrollBar *bar = screen.history()->verticalScrollBar();
    // A list that fits has value and maximum both 0, and the comparison below would hold without
    // any scrolling.
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Scrolled up by hand, it stays until the next output or submission.
    bar->setValue(0);
    // Gives a pending scroll the chance to happen before the position is checked.
    screen.settle();
    QCOMPARE(bar->value(), 0);
    screen.process(0)->print("PS C:\\> ");
    screen.settle();
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Suggestions take room from the list; its end stays in view.
    const int height = screen.history()->viewport()->height();
    QTest::keyClicks(screen.input(), QStringLiteral("git"));
    screen.settle();
    QTRY_VERIFY(screen.history()->viewport()->height() < height);
    // A lower viewport raises the maximum, so the value has to be moved along with it to stay at
    // the end.
    QCOMPARE(bar->value(), bar->maximum());
}

void TestTerminalArea::longHistoryPaintsOnlyWhatShows()
{
    Screen screen;
    auto &instance = *screen.state()._terminals[0];
    for (int i = 0; i < 2000; ++i) {
        // Finished blocks are put straight into the state, which avoids playing 2000 commands
        // through the shell; setState() then has the screen take them in.
        instance.blocks.append(
            CommandBlock(QStringLiteral("cmd %1").arg(i), QDateTime::currentDateTime())
                .copyWith(QStringLiteral("one\ntwo\nthree")));
    }
    screen.state().setState();
    screen.settle();
    ui::HistoryView &history = *screen.history();
    QCOMPARE(history.blockCount(), 2000);
    // In the middle there are blocks above and below the visible part, so painting from the first
    // block or on to the last would be noticed.
    history.verticalScrollBar()->setValue(history.verticalScrollBar()->maximum() / 2);
    // repaint() paints before it returns, so the count read next belongs to this position.
    history.viewport()->repaint();
    QVERIFY(history.lastPaintedBlocks() > 0);
    // A loose bound: the exact number depends on font and window height but stays far below the
    // 2000 blocks.
    QVERIFY2(history.lastPaintedBlocks() < 20,
             qPrintable(QString::number(history.lastPaintedBlocks())));
}

void TestTerminalArea::outputTextCanBeSelectedAndCopied()
{
    Screen screen;
    screen.submit(QStringLiteral("echo"));
    screen.process(0)->print("hello world\r\nPS C:\\> ");
    screen.settle();
    ui::HistoryView &history = *screen.history();
    // The block's rectangle is in the coordinates of the whole list, so the scroll value is
    // subtracted to get a point in the viewport.
    const QRectF block = history.blockRect(0);
    const double scroll = history.verticalScrollBar()->value();
    // Double-click on the first word of the output box.
    const QPoint inText(int(block.left() + ui::HistoryView::kBoxPadding + 10),
                        int(block.top() - scroll + block.height() / 2));
    QVERIFY(history.isSelectableAt(inText));
    QTest::mouseDClick(history.viewport(), Qt::LeftButton, {}, inText);
    // A double-click takes the word under the pointer, without the space or "world".
    QCOMPARE(history.selectedText(), QStringLiteral("hello"));
    history.copySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    // The header line is not text to select.
    QVERIFY(!history.isSelectableAt(QPoint(inText.x(), int(block.top() - scroll + 2))));
}

QTEST_MAIN(TestTerminalArea)
#include "tst_terminal_area.moc"
