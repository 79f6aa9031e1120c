// What assistive technology reads of the views painted by hand (the history's blocks,
// the sidebar's rows), the announcement of a finished command, and the keys that reach
// every pane without a mouse.
#include "core/workspace/command_block.h"
#include "screen_fixture.h"
#include "ui/accessibility/block_description.h"
#include "ui/accessibility/command_announcer.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QGuiApplication>
#include <QToolButton>

using namespace sorrel;
using namespace sorrel::testing;

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void spokenDescription_data();
    void spokenDescription();
    void lastShownLine_data();
    void lastShownLine();
    void blocksReadAsListItems();
    void blockTextCaretAndSelections();
    void sidebarRowsReadAndPress();
    void announcementWaitsForTypingToPause();
    void keyboardReachesPanesAndBlocks();

private:
    // A command whose output ends with the next prompt: the prompt rules' block, which
    // keeps that prompt as its last line.
    static void run(const Screen &screen, const QString &command, const QByteArray &output)
    {
        screen.submit(command);
        screen.process(0)->print(output + "PS C:\\> ");
        screen.settle();
    }
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }
};

void TestAccessibility::spokenDescription_data()
{
    QTest::addColumn<std::optional<int>>("status");
    QTest::addColumn<bool>("running");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");
    QTest::newRow("success") << std::optional<int>(0) << false << qint64(85) << "/home/ann"
                             << "succeeded, 85 ms, in /home/ann";
    QTest::newRow("failure") << std::optional<int>(2) << false << qint64(4200) << "/tmp"
                             << "failed with status 2, 4.2 s, in /tmp";
    QTest::newRow("no status, no time") << std::optional<int>() << false << qint64(-1) << "/"
                                        << "finished, in /";
    QTest::newRow("running: no time yet") << std::optional<int>() << true << qint64(-1) << "~"
                                          << "running, in ~";
}

void TestAccessibility::spokenDescription()
{
    QFETCH(std::optional<int>, status);
    QFETCH(bool, running);
    QFETCH(qint64, durationMs);
    QFETCH(QString, directory);
    QFETCH(QString, expected);
    const CommandBlock block = CommandBlock(QStringLiteral("make"), QDateTime::currentDateTime())
                                   .copyWith(QStringLiteral("out\n"), status, durationMs);
    QCOMPARE(ui::spokenDescription(block, running, directory), expected);
}

void TestAccessibility::lastShownLine_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only blanks") << "\n  \n\t\n"
                                 << "";
    QTest::newRow("one line, no LF") << "done"
                                     << "done";
    QTest::newRow("trailing blank lines skipped") << "a\nlast one  \n\n \n"
                                                  << "last one";
    QTest::newRow("first line when the rest is blank") << "  first\n\n"
                                                       << "first";
    QTest::newRow("long line cut")
        << QString(200, u'x') + u'\n' << QString(159, u'x') + QChar(0x2026);
}

void TestAccessibility::lastShownLine()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(ui::lastShownLine(output), expected);
}

void TestAccessibility::blocksReadAsListItems()
{
    Screen screen;
    run(screen, QStringLiteral("echo one"), "one\r\n");
    run(screen, QStringLiteral("printf 'a\\tb'"), "a\tb\r\nlast\r\n");
    ui::HistoryView *history = screen.history();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(history);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 2);

    QAccessibleInterface *second = list->child(1);
    QVERIFY(second && second->isValid());
    QCOMPARE(second->role(), QAccessible::ListItem);
    QCOMPARE(second->text(QAccessible::Name), QStringLiteral("printf 'a\\tb'"));
    QVERIFY(second->text(QAccessible::Description).startsWith(QStringLiteral("finished")));
    QCOMPARE(second->parent(), list);
    QCOMPARE(list->indexOfChild(second), 1);
    QCOMPARE(list->child(1), second); // the same object each time: readers keep it
    // The output as shown, the tab laid out as the copy gives it.
    QAccessibleTextInterface *text = second->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, -1), history->shownOutput(1));
    QVERIFY(text->text(0, -1).endsWith(QStringLiteral("last\nPS C:\\>")));
    QCOMPARE(second->text(QAccessible::Value), QStringLiteral("PS C:\\>"));
    QVERIFY(!second->rect().isEmpty());

    // Another instance: its empty history, and the old items no longer stand for a block.
    screen.state()._createNewTerminal();
    screen.settle();
    QCOMPARE(list->childCount(), 0);
    QVERIFY(!second->isValid());
    QVERIFY(list->child(0) == nullptr);
}

void TestAccessibility::blockTextCaretAndSelections()
{
    Screen screen;
    run(screen, QStringLiteral("cat f"), "first line\r\nsecond\r\n");
    QAccessibleTextInterface *text =
        QAccessible::queryAccessibleInterface(screen.history())->child(0)->textInterface();
    const int count = text->characterCount();
    QCOMPARE(count, int(QStringLiteral("first line\nsecond\nPS C:\\>").size()));

    text->setCursorPosition(count + 50); // clamped
    QCOMPARE(text->cursorPosition(), count);
    text->setCursorPosition(13);
    int start = 0, end = 0;
    QCOMPARE(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("second\n"));
    QCOMPARE(start, 11);
    QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("first"));

    // Selections are the reader's own, kept in order and clamped; the view's stays empty.
    text->addSelection(6, 10);
    text->addSelection(count, -4); // reversed
    text->addSelection(3, 3);      // empty: none
    QCOMPARE(text->selectionCount(), 2);
    text->selection(1, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, count));
    text->setSelection(0, 0, 5);
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), QStringLiteral("first"));
    text->removeSelection(1);
    QCOMPARE(text->selectionCount(), 1);
    QVERIFY(screen.history()->selectedText().isEmpty());
}

void TestAccessibility::sidebarRowsReadAndPress()
{
    Screen screen;
    screen.state()._createNewTerminal();
    screen.launcher.failNext = true;
    screen.state()._createNewTerminal();
    screen.settle();
    const auto rows = screen.sidebar()->rows();
    QCOMPARE(rows.size(), 3);
    QAccessibleInterface *third = QAccessible::queryAccessibleInterface(rows[2]);
    QCOMPARE(third->text(QAccessible::Name), QStringLiteral("Terminal 3"));
    QCOMPARE(third->text(QAccessible::Description), QStringLiteral("No PTY"));
    QVERIFY(third->state().selected);
    QAccessibleInterface *first = QAccessible::queryAccessibleInterface(rows[0]);
    QVERIFY(!first->state().selected);
    QAccessibleActionInterface *action = first->actionInterface();
    QVERIFY(action);
    QVERIFY(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    screen.settle();
    QCOMPARE(screen.state()._activeIndex, 0);
    QVERIFY(first->state().selected);
    // The fold control says what it does, not its glyph.
    QCOMPARE(QAccessible::queryAccessibleInterface(screen.sidebar()->toggleButton())
                 ->text(QAccessible::Name),
             QStringLiteral("Fold the sidebar"));
}

void TestAccessibility::announcementWaitsForTypingToPause()
{
    Screen screen;
    ui::CommandAnnouncer *announcer = screen.root->announcer();
    announcer->setTypingPause(300);
    QStringList spoken;
    connect(announcer, &ui::CommandAnnouncer::announced, this,
            [&](const QString &message) { spoken << message; });

    // Finished while the user types the next line: held until the keys pause.
    screen.submit(QStringLiteral("ls"));
    QTest::keyClicks(screen.input(), QStringLiteral("ec"));
    screen.process(0)->print("a.txt\r\nb.txt\r\n\r\nPS C:\\> ");
    screen.settle();
    const QString expected = QStringLiteral("ls finished: PS C:\\>"); // the prompt's line
    QCOMPARE(announcer->pending(), expected);
    QTest::qWait(150);
    QTest::keyClick(screen.input(), Qt::Key_H);
    QTest::qWait(200); // 350 ms after the finish, 200 after the last key
    QVERIFY(spoken.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(spoken, QStringList{expected}, 2000);
    QCOMPARE(announcer->status()->message(), spoken.last());
    QCOMPARE(QAccessible::queryAccessibleInterface(announcer->status())->role(),
             QAccessible::Notification);

    // Neither an instance that is shown again nor output at the prompt is news.
    screen.state()._createNewTerminal();
    screen.settle();
    screen.state()._switchToTerminal(0);
    screen.settle();
    QTest::qWait(400);
    QCOMPARE(spoken.size(), 1);
    QVERIFY(announcer->pending().isEmpty());
}

void TestAccessibility::keyboardReachesPanesAndBlocks()
{
    Screen screen;
    run(screen, QStringLiteral("echo one"), "one\r\n");
    run(screen, QStringLiteral("echo two"), "two\r\n");
    screen.state()._createNewTerminal();
    screen.settle();
    screen.state()._switchToTerminal(0);
    screen.settle();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(screen.input()));

    // Ctrl+Shift+B folds and unfolds from the command line, leaving the line as it was.
    QTest::keyClicks(screen.input(), QStringLiteral("ab"));
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    screen.settle();
    QVERIFY(!screen.state()._sidebarExpanded);
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    screen.settle();
    QVERIFY(screen.state()._sidebarExpanded);
    QCOMPARE(screen.input()->text(), QStringLiteral("ab"));

    // F6: the active instance's row, where Down and Enter pick another instance.
    press(Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), screen.sidebar()->rows().at(0));
    press(Qt::Key_Down); // the row's close button, then the next row
    press(Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), screen.sidebar()->rows().at(1));
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), screen.sidebar()->rows().at(0));

    // F6 again: the history, on its last block, which the reader is told of.
    press(Qt::Key_F6);
    ui::HistoryView *history = screen.history();
    QCOMPARE(QApplication::focusWidget(), history);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(history);
    QCOMPARE(list->focusChild(), list->child(1));
    QVERIFY(list->child(1)->state().focused);
    press(Qt::Key_Up);
    QCOMPARE(list->focusChild(), list->child(0));
    QCOMPARE(screen.root->panes().currentBlock(), 0);
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier); // that block's output
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one\nPS C:\\>"));

    // Escape, or F6 round to the start, gives the line back.
    press(Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(screen.input()));
    press(Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), history);
    press(Qt::Key_F6);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(screen.input()));

    // Enter on a row switches to its instance.
    press(Qt::Key_F6);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    screen.settle();
    QCOMPARE(screen.state()._activeIndex, 1);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
