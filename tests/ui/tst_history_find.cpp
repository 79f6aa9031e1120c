// Find in the history and the keys that move it from the command line: the find bar
// reaches a match far up and tints it, follows a running block's output as it arrives,
// page and end keys scroll (from the find field too), and a click in the history never
// takes the keyboard from the line.
#include "marked_screen.h"
#include "ui/history/find_bar.h"
#include "ui/history/history_find.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace sorrel;
using namespace sorrel::testing;

// Each test builds its own Screen, fills the history, sends real key or mouse events and then
// reads the view, the find bar and the search. Both indexing and searching go on after an event
// returns, so the tests wait for them before they measure.
class TestHistoryFind : public QObject
{
    Q_OBJECT
private slots:
    void findsATokenFarUpAndTintsIt_data();
    void findsATokenFarUpAndTintsIt();
    void stepsAndToggles();
    void followsRunningOutput();
    void pageKeysScrollFromTheFindField_data();
    void pageKeysScrollFromTheFindField();
    void keysScrollFromTheLine_data();
    void keysScrollFromTheLine();
    void clickInTheHistoryLeavesTypingInTheLine();

private:
    // A block of `lines` numbered lines with `token` in place of the number `at`, then a
    // short one after it.
    static void fill(Screen &screen, int lines, const QString &token, int at);
    static void waitForSearch(Screen &screen);
    // Where a key should have scrolled the history from `from`, a page being `page`:
    // "top", "end", "page up", "page down", or "same".
    static double scrolledTo(const ui::HistoryView &history, const QString &expected, double from,
                             double page);
};

// Leaves two blocks: index 0 is "seq" with the numbered lines, index 1 the short "ls". `at` counts
// from 1, so the token stands in row at - 1 of the output. The blocks are added inside setState so
// that the screen is told of the change.
void TestHistoryFind::fill(Screen &screen, int lines, const QString &token, int at)
{
    QString output;
    for (int i = 1; i <= lines; ++i)
        output += (i == at ? token : QString::number(i)) + u'\n';
    SorrelTerminalState &state = screen.state();
    state.setState([&] {
        auto &blocks = state.activeInstance()->blocks;
        blocks.append(
            CommandBlock(QStringLiteral("seq"), QDateTime::currentDateTime()).copyWith(output));
        blocks.append(CommandBlock(QStringLiteral("ls"), QDateTime::currentDateTime())
                          .copyWith(QStringLiteral("a\nb\n")));
    });
    screen.settle();
    // Positions and the scroll extent are read right after this, so the wait must end first. On a
    // time-out the macro returns from this helper only; the calling test runs on, already marked
    // as failed.
    QTRY_VERIFY(!screen.history()->isIndexing());
}

// Waits for the search to end, then settles the screen so that the count label and the scroll
// position are those of the finished search.
void TestHistoryFind::waitForSearch(Screen &screen)
{
    QTRY_VERIFY(!screen.area()->historyFind()->isSearching());
    screen.settle();
}

// Call it after the key was sent: "end" reads the extent as it is now, while `from` and `page`
// must be taken before. Page steps are rounded because the view rests on whole pixels. A word not
// listed counts as "same".
double TestHistoryFind::scrolledTo(const ui::HistoryView &history, const QString &expected,
                                   double from, double page)
{
    if (expected == QLatin1String("top"))
        return 0.0;
    if (expected == QLatin1String("end"))
        return history.maxScrollExtent();
    if (expected == QLatin1String("page up"))
        return std::round(from - page);
    if (expected == QLatin1String("page down"))
        return std::round(from + page);
    return from;
}

void TestHistoryFind::findsATokenFarUpAndTintsIt_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Ctrl+Shift+F") << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+F") << Qt::KeyboardModifiers(Qt::ControlModifier);
}

void TestHistoryFind::findsATokenFarUpAndTintsIt()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Screen screen;
    fill(screen, 6000, QStringLiteral("needle"), 20);
    ui::HistoryView &history = *screen.history();
    // Starts at the far end, so the match can only be on screen later if the find scrolled to it.
    history.jumpTo(history.maxScrollExtent());

    QTest::keyClick(screen.input(), Qt::Key_F, modifiers);
    ui::FindBar &bar = *screen.area()->findBar();
    QVERIFY(bar.isVisible());
    QCOMPARE(QApplication::focusWidget(), bar.field());
    QTest::keyClicks(bar.field(), QStringLiteral("needle"));
    waitForSearch(screen);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("1 of 1"));

    // Scrolled to the match, which is tinted; nothing else on screen is.
    const ui::HistoryLayout &layout = history.layout();
    const double lineHeight = layout.metrics().lineHeight;
    const double rowTop = layout.textTop(0) + 19 * lineHeight - history.scrollPosition();
    QVERIFY2(rowTop >= 0 && rowTop + lineHeight <= history.viewport()->height(),
             qPrintable(QString::number(rowTop)));
    // The same view is grabbed with and without its search, and the pixels that differ are the
    // tint. Nothing may scroll or repaint differently between the two grabs, or the difference
    // would count as tint.
    const QImage shown = history.viewport()->grab().toImage();
    history.setSearch(nullptr);
    const QImage plain = history.viewport()->grab().toImage();
    // Grows to the box around all differing pixels, so one stray tint anywhere on screen stretches
    // it past the match's cells and fails the test.
    QRect changed;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != plain.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    // The grabbed image is in device pixels, the layout in logical ones: at a ratio of 2, pixel
    // 100 is position 50.
    const double dpr = shown.devicePixelRatio();
    const double left = layout.metrics().sideMargin + layout.metrics().boxPadding;
    // "needle" is six cells wide and begins its row, hence the left edge of the text and 6
    // advances.
    const QRectF cells(left, rowTop, 6 * layout.metrics().advance, lineHeight);
    QVERIFY(!changed.isEmpty());
    // One pixel of slack on each side allows for edges that fall between pixels.
    QVERIFY2(cells.adjusted(-1, -1, 1, 1)
                 .contains(QRectF(changed.topLeft() / dpr, changed.size() / dpr)),
             "the tint lies on the match's cells");

    // Esc: the bar goes, with its tints, and the keyboard is back in the line.
    QTest::keyClick(bar.field(), Qt::Key_Escape);
    QVERIFY(!bar.isVisible());
    QCOMPARE(QApplication::focusWidget(), screen.input());
    // The search itself is emptied, not only hidden with the bar.
    QCOMPARE(screen.area()->historyFind()->search().count(), 0);
}

void TestHistoryFind::stepsAndToggles()
{
    Screen screen;
    fill(screen, 3000, QStringLiteral("Needle"), 5);
    QTest::keyClick(screen.input(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ui::FindBar &bar = *screen.area()->findBar();
    // One letter is enough for four matches: one in "seq" and three in "Needle". The numbers and
    // the "ls" block hold no "e".
    QTest::keyClicks(bar.field(), QStringLiteral("e"));
    waitForSearch(screen);
    // "seq" once, "Needle" thrice: the newest first, Enter down, Shift+Enter up.
    const HistorySearch &search = screen.area()->historyFind()->search();
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("4 of 4"));
    // Enter on the last match wraps round to the first, which is the "e" of the command "seq";
    // Shift+Enter then wraps back to the fourth.
    QTest::keyClick(bar.field(), Qt::Key_Return);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("1 of 4"));
    QCOMPARE(search.current()->part, SearchPart::Command);
    QTest::keyClick(bar.field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("4 of 4"));

    struct Case
    {
        QString text;
        bool matchCase, regex;
        QString count;
    };
    // The same word is tried without and with case. "^N.*e$" matches in the middle of the output,
    // so the anchors hold for each line; "(N" has an unclosed group and must give a message in
    // place of a count.
    for (const Case &c :
         {Case{QStringLiteral("NEEDLE"), false, false, QStringLiteral("1 of 1")},
          Case{QStringLiteral("NEEDLE"), true, false, QStringLiteral("no matches")},
          Case{QStringLiteral("^N.*e$"), true, true, QStringLiteral("1 of 1")},
          Case{QStringLiteral("(N"), false, true, QStringLiteral("bad expression")}}) {
        // Text and both switches are set before the wait, so the label is compared only for the
        // full combination. The switches keep their state from case to case, which is why each
        // case sets both.
        bar.field()->setText(c.text);
        bar.caseButton()->setChecked(c.matchCase);
        bar.regexButton()->setChecked(c.regex);
        waitForSearch(screen);
        QCOMPARE(bar.countLabel()->text(), c.count);
    }
}

void TestHistoryFind::followsRunningOutput()
{
    // An integrated shell's running block: its last rows are a terminal screen's.
    Screen screen;
    FakePtyProcess *bash = openIntegratedBash(screen);
    QVERIFY(bash);
    FakePtyProcess &shell = *bash;
    startMarkedCommand(screen, shell, QStringLiteral("run"));
    shell.print("needle one\r\n");
    screen.settle();
    QTest::keyClick(screen.input(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ui::FindBar &bar = *screen.area()->findBar();
    QTest::keyClicks(bar.field(), QStringLiteral("needle"));
    waitForSearch(screen);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("1 of 1"));
    const HistorySearch &search = screen.area()->historyFind()->search();
    // Writes each match as offset=text, such as "0=needle". The text is cut from the view's
    // present output, so a match left at an old offset shows up as the wrong word.
    const auto found = [&] {
        const QString text = screen.history()->outputText(0);
        QStringList at;
        for (const SearchMatch &match : search.matchesIn(0, SearchPart::Output))
            at << QString::number(match.from) + u'=' + text.mid(match.from, match.length);
        return at.join(u' ');
    };

    // A match split between two chunks, then one in the line still being written: found
    // as they come, the current match staying the first one.
    shell.print("two ne");
    // Settling between the two prints makes the screen take in "two ne" before "edle" comes, so
    // the match really spans two chunks.
    screen.settle();
    shell.print("edle\r\nthree needle");
    screen.settle();
    waitForSearch(screen);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("1 of 3"));
    // "needle one" and its line break take 11 characters, so "two needle" starts at 11 and its
    // match at 15. The third line starts at 22, and "three " puts its match at 28.
    QCOMPARE(found(), QStringLiteral("0=needle 15=needle 28=needle"));
    // The row is written over: its match goes.
    shell.print("\rthree haystk");
    // The carriage return goes back to the start of the row, and "three haystk" is as long as
    // "three needle", so nothing of the old text is left behind.
    screen.settle();
    waitForSearch(screen);
    QCOMPARE(bar.countLabel()->text(), QStringLiteral("1 of 2"));
    QCOMPARE(found(), QStringLiteral("0=needle 15=needle"));
    QVERIFY(screen.history()->outputText(0).endsWith(QStringLiteral("three haystk")));
}

void TestHistoryFind::pageKeysScrollFromTheFindField_data()
{
    QTest::addColumn<bool>("fromTop");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("expected"); // as in keysScrollFromTheLine
    const auto none = Qt::KeyboardModifiers();
    const auto control = Qt::KeyboardModifiers(Qt::ControlModifier);
    // Each row starts at the end from which its key has room to move, so a key that does nothing
    // cannot pass for one that scrolls, and in the "same" rows a wrong scroll would show.
    QTest::newRow("PageUp") << false << int(Qt::Key_PageUp) << none << "page up";
    QTest::newRow("Shift+PageDown")
        << true << int(Qt::Key_PageDown) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "page down";
    QTest::newRow("Ctrl+Home") << false << int(Qt::Key_Home) << control << "top";
    QTest::newRow("Ctrl+End") << true << int(Qt::Key_End) << control << "end";
    QTest::newRow("Ctrl+Up") << false << int(Qt::Key_Up) << control << "same";
    QTest::newRow("Ctrl+Down") << true << int(Qt::Key_Down) << control << "same";
    // Without Ctrl, Home belongs to the text field and the history stays where it is.
    QTest::newRow("Home alone") << false << int(Qt::Key_Home) << none << "same";
}

void TestHistoryFind::pageKeysScrollFromTheFindField()
{
    QFETCH(bool, fromTop);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, expected);
    Screen screen;
    fill(screen, 3000, QStringLiteral("x"), 1);
    ui::HistoryView &history = *screen.history();
    QTest::keyClick(screen.input(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ui::FindBar &bar = *screen.area()->findBar();
    // Nothing in the history holds "zz", so no match can pull the view elsewhere.
    QTest::keyClicks(bar.field(), QStringLiteral("zz"));
    waitForSearch(screen);
    // Comes after the search has ended, so that the starting position is the test's own.
    history.jumpTo(fromTop ? 0 : history.maxScrollExtent());
    const double from = history.scrollPosition();
    // A page is one line less than the viewport, so one line stays in sight from page to page.
    const double page = history.viewport()->height() - history.layout().metrics().lineHeight;
    QTest::keyClick(bar.field(), Qt::Key(key), modifiers);
    QCOMPARE(history.scrollPosition(), scrolledTo(history, expected, from, page));
    // The keyboard stays in the field, with its text, and no block is selected.
    QCOMPARE(QApplication::focusWidget(), bar.field());
    QCOMPARE(bar.field()->text(), QStringLiteral("zz"));
    // -1 means that no block is selected: the keys scroll the history without stepping through its
    // blocks.
    QCOMPARE(history.blocks().selected(), -1);
    QVERIFY(bar.isVisible());
}

void TestHistoryFind::keysScrollFromTheLine_data()
{
    QTest::addColumn<QString>("start"); // "top" or "end"
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("listOpen");
    QTest::addColumn<QString>("expected"); // "top", "end", "page up", "page down", "same"
    const auto none = Qt::KeyboardModifiers();
    const auto shift = Qt::KeyboardModifiers(Qt::ShiftModifier);
    const auto control = Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Ctrl+Home") << "end" << int(Qt::Key_Home) << control << false << "top";
    QTest::newRow("Ctrl+End") << "top" << int(Qt::Key_End) << control << false << "end";
    QTest::newRow("PageUp") << "end" << int(Qt::Key_PageUp) << none << false << "page up";
    QTest::newRow("PageDown") << "top" << int(Qt::Key_PageDown) << none << false << "page down";
    // While the suggestion list is open, plain PageUp does not scroll the history, and Shift is
    // what reaches it. The two rows differ in nothing but that modifier.
    QTest::newRow("Shift+PageUp, list open")
        << "end" << int(Qt::Key_PageUp) << shift << true << "page up";
    QTest::newRow("PageUp, list open") << "end" << int(Qt::Key_PageUp) << none << true << "same";
    QTest::newRow("Home alone") << "end" << int(Qt::Key_Home) << none << false << "same";
}

void TestHistoryFind::keysScrollFromTheLine()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, listOpen);
    QFETCH(QString, expected);
    Screen screen;
    fill(screen, 3000, QStringLiteral("x"), 1);
    ui::HistoryView &history = *screen.history();
    SorrelTerminalState &state = screen.state();
    if (listOpen) {
        // The suggestion is put straight into the state, so the list opens without typing and
        // without waiting for anything to suggest it.
        state.setState([&] { state._suggestions = {QStringLiteral("ls -la")}; });
        screen.settle();
    }
    // Jumps only once the list is open, and the position and page are read after that, so a change
    // of the view's size by the list cannot upset the expected value.
    history.jumpTo(start == QLatin1String("top") ? 0 : history.maxScrollExtent());
    const double from = history.scrollPosition();
    const double page = history.viewport()->height() - history.layout().metrics().lineHeight;
    QTest::keyClick(screen.input(), Qt::Key(key), modifiers);
    QCOMPARE(history.scrollPosition(), scrolledTo(history, expected, from, page));
    QCOMPARE(QApplication::focusWidget(), screen.input());
}

void TestHistoryFind::clickInTheHistoryLeavesTypingInTheLine()
{
    Screen screen;
    fill(screen, 50, QStringLiteral("word"), 1);
    ui::HistoryView &history = *screen.history();
    // At scroll position 0, places in the layout are also places in the viewport, so the points
    // below need no correction.
    history.jumpTo(0);
    const ui::HistoryLayout &layout = history.layout();
    // One pixel inside the first letter, and half a line down in the row, so the press falls
    // clearly on the "w".
    const int left = int(layout.metrics().sideMargin + layout.metrics().boxPadding) + 1;
    const int y = int(layout.textTop(0) + layout.metrics().lineHeight / 2);
    QTest::mousePress(history.viewport(), Qt::LeftButton, {}, QPoint(left, y));
    // Drags far past the end of the word, nearly to the right edge: the selection must stop at the
    // end of the line and take in neither blanks nor a line break.
    QTest::mouseMove(history.viewport(), QPoint(history.viewport()->width() - 2, y));
    QTest::mouseRelease(history.viewport(), Qt::LeftButton, {},
                        QPoint(history.viewport()->width() - 2, y));
    QCOMPARE(history.selectedText(), QStringLiteral("word"));
    QCOMPARE(QApplication::focusWidget(), screen.input());

    // The keys go to whichever widget has the focus, not to the input by name, so they would miss
    // the line if the drag had moved the focus.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("lsx"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(screen.input()->text(), QStringLiteral("ls"));
    // Emptied first, so "word" can only come from the copy below. That copy is asked for from the
    // line, after typing there, and still takes the history's selection.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("word"));
}

QTEST_MAIN(TestHistoryFind)
#include "tst_history_find.moc"
