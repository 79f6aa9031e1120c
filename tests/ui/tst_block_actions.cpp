// Blocks as things: selecting one (its header, Ctrl+Up and Ctrl+Down from the line), its
// actions by key and context menu, the pinned header, a selection that runs across blocks
// and the primary selection that the middle button pastes into the line.
#include "screen_fixture.h"
#include "ui/clipboard.h"
#include "ui/history/sticky_header.h"

#include <QClipboard>
#include <QMenu>
#include <QTimer>
#include <QToolTip>

using namespace sorrel;
using namespace sorrel::testing;

class TestBlockActions : public QObject
{
    Q_OBJECT
private slots:
    void ctrlArrowsSelectBlocksAndCopy();
    void headerClickSelects_data();
    void headerClickSelects();
    void contextMenuActions_data();
    void contextMenuActions();
    void headerShowsWholeCommand();
    void pinnedHeader();
    void selectionRunsAcrossBlocks_data();
    void selectionRunsAcrossBlocks();
    void middleButtonPastesPrimary();

private:
    // Completed blocks of `echo <word>`, each with its word as its output, or with
    // `outputs`.
    static void run(Screen &screen, const QStringList &words);
    static void append(Screen &screen, const QStringList &words, const QStringList &outputs);
    static QPoint headerPoint(const ui::HistoryView &history, int block);
};

void TestBlockActions::run(Screen &screen, const QStringList &words)
{
    append(screen, words, words);
}

void TestBlockActions::append(Screen &screen, const QStringList &words, const QStringList &outputs)
{
    SorrelTerminalState &state = screen.state();
    state.setState([&] {
        for (qsizetype i = 0; i < words.size(); ++i)
            state.activeInstance()->blocks.append(
                CommandBlock(QStringLiteral("echo ") + words[i], QDateTime::currentDateTime())
                    .copyWith(outputs[i]));
    });
    screen.settle();
}

QPoint TestBlockActions::headerPoint(const ui::HistoryView &history, int block)
{
    // On the command, left of the copy button.
    const ui::HistoryLayout &layout = history.layout();
    return QPoint(
        int(layout.metrics().sideMargin) + 40,
        int(layout.top(block) + layout.metrics().headerHeight / 2 - history.scrollPosition()));
}

void TestBlockActions::ctrlArrowsSelectBlocksAndCopy()
{
    Screen screen;
    // A command typed before: plain Up would recall it.
    screen.submit(QStringLiteral("echo earlier"));
    run(screen, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    ui::HistoryView &history = *screen.history();
    ui::BlockActions &blocks = history.blocks();
    QClipboard *clipboard = QGuiApplication::clipboard();
    QCOMPARE(history.blockCount(), 4);
    QCOMPARE(blocks.selected(), -1);

    screen.input()->setFocus();
    const auto key = [&](int k, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(screen.input(), Qt::Key(k), modifiers);
        screen.settle();
    };
    key(Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(blocks.selected(), 3);
    key(Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(blocks.selected(), 2);
    // Neither press recalled a command onto the line.
    QCOMPARE(screen.input()->text(), QString());
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("two"));

    // Up stops at the first block; Down past the last leaves none selected.
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(blocks.selected(), 0);
    for (int i = 0; i < 4; ++i)
        key(Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(blocks.selected(), -1);

    // Esc unselects; then Ctrl+Shift+C copies the last block's output again.
    key(Qt::Key_Up, Qt::ControlModifier);
    key(Qt::Key_Up, Qt::ControlModifier);
    key(Qt::Key_Escape, Qt::NoModifier);
    QCOMPARE(blocks.selected(), -1);
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("three"));
    // A text selection still wins over a selected block.
    key(Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClicks(screen.input(), QStringLiteral("abc"));
    screen.input()->selectAll();
    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("abc"));

    // Ctrl+Shift+R puts the selected block's command on the line; Enter runs it.
    const int before = history.blockCount();
    key(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(screen.input()->text(), QStringLiteral("echo three"));
    QCOMPARE(blocks.selected(), -1);
    QCOMPARE(history.blockCount(), before);
    QVERIFY(screen.input()->hasFocus());
    key(Qt::Key_Return, Qt::NoModifier);
    QCOMPARE(history.blockCount(), before + 1);
    QCOMPARE(screen.state().activeInstance()->blocks.constLast().command(),
             QStringLiteral("echo three"));
}

void TestBlockActions::headerClickSelects_data()
{
    QTest::addColumn<int>("moveBy");
    QTest::addColumn<bool>("selects");
    QTest::newRow("click") << 0 << true;
    QTest::newRow("jitter within the drag distance") << 1 << true;
    QTest::newRow("drag: moves the window") << 60 << false;
}

void TestBlockActions::headerClickSelects()
{
    QFETCH(int, moveBy);
    QFETCH(bool, selects);
    Screen screen;
    run(screen, {QStringLiteral("one"), QStringLiteral("two")});
    ui::HistoryView &history = *screen.history();
    QWidget *viewport = history.viewport();
    const QPoint press = viewport->mapToGlobal(headerPoint(history, 0));
    const QPoint windowBefore = screen.root->pos();
    sendMouse(viewport, QEvent::MouseButtonPress, press);
    const QPoint release = press + QPoint(moveBy, 0);
    if (moveBy != 0) {
        QMouseEvent move(QEvent::MouseMove, QPointF(viewport->mapFromGlobal(release)),
                         QPointF(release), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    sendMouse(viewport, QEvent::MouseButtonRelease, release);
    screen.settle();
    QCOMPARE(history.blocks().selected(), selects ? 0 : -1);
    if (!selects)
        QVERIFY(screen.root->pos() != windowBefore);
}

void TestBlockActions::contextMenuActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("line");
    QTest::newRow("copy command") << "Copy Command"
                                  << "echo two"
                                  << "";
    QTest::newRow("copy output") << "Copy Output"
                                 << "two"
                                 << "";
    QTest::newRow("copy both") << "Copy Command and Output"
                               << "echo two\ntwo"
                               << "";
    QTest::newRow("run again") << "Run Again"
                               << ""
                               << "echo two";
}

void TestBlockActions::contextMenuActions()
{
    QFETCH(QString, action);
    QFETCH(QString, clipboard);
    QFETCH(QString, line);
    Screen screen;
    run(screen, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    ui::HistoryView &history = *screen.history();
    QGuiApplication::clipboard()->clear();

    // The menu on the second block's output, whatever is selected.
    QStringList shown;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *each : menu->actions()) {
            if (each->isSeparator())
                continue;
            shown << each->text();
            if (each->text() == action)
                each->trigger();
        }
        menu->close();
    });
    const ui::HistoryLayout &layout = history.layout();
    const QPoint at(int(layout.metrics().sideMargin) + 20,
                    int(layout.textTop(1) + 2 - history.scrollPosition()));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, history.viewport()->mapToGlobal(at));
    QApplication::sendEvent(history.viewport(), &event);
    screen.settle();

    QCOMPARE(shown, QStringList({"Copy", "Copy Command", "Copy Output", "Copy Command and Output",
                                 "Run Again"}));
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QCOMPARE(screen.input()->text(), line);
    QCOMPARE(history.blockCount(), 3); // nothing ran
}

void TestBlockActions::headerShowsWholeCommand()
{
    // Longer than the header's room: cut there, whole in the tooltip and every copy.
    Screen screen;
    const QString word = QStringLiteral("x").repeated(400) + QStringLiteral("<b>end</b>");
    run(screen, {word});
    ui::HistoryView &history = *screen.history();
    const QString command = QStringLiteral("echo ") + word;

    const QPoint at = headerPoint(history, 0);
    QHelpEvent help(QEvent::ToolTip, at, history.viewport()->mapToGlobal(at));
    QApplication::sendEvent(history.viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // Shown as plain text: the tags come out as the characters typed.
    QVERIFY(QToolTip::text().contains(QStringLiteral("x").repeated(400)));
    QVERIFY2(QToolTip::text().contains(QStringLiteral("&lt;b&gt;end&lt;/b&gt;")),
             qPrintable(QToolTip::text()));
    QToolTip::hideText();

    history.blocks().copyCommand(0);
    QCOMPARE(QGuiApplication::clipboard()->text(), command);
    history.blocks().rerun(0);
    QCOMPARE(screen.input()->text(), command);
}

void TestBlockActions::pinnedHeader()
{
    Screen screen;
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("row %1\n").arg(i);
    append(screen, {QStringLiteral("first"), QStringLiteral("rows"), QStringLiteral("last")},
           {QStringLiteral("first"), text, text});
    ui::HistoryView &history = *screen.history();
    const ui::HistoryLayout &layout = history.layout();
    const double headerHeight = layout.metrics().headerHeight;

    // The block's own header in view: nothing pinned.
    history.jumpTo(layout.top(1) - 4);
    QCOMPARE(ui::pinnedHeader(layout, history.scrollPosition()).block, -1);
    // Its output filling the view: its header at the top.
    history.jumpTo(layout.textTop(1) + 100 * layout.metrics().lineHeight);
    const ui::PinnedHeader pinned = ui::pinnedHeader(layout, history.scrollPosition());
    QCOMPARE(pinned.block, 1);
    QCOMPARE(pinned.top, 0.0);
    // The header is painted there: scrolled on by a row, the band stays the same while
    // the rows under it move.
    screen.settle();
    const QRect band(0, 0, history.viewport()->width(), int(headerHeight));
    const QImage before = history.viewport()->grab(band).toImage();
    const QImage rowsBefore = history.viewport()->grab(band.translated(0, 100)).toImage();
    history.jumpTo(history.scrollPosition() + layout.metrics().lineHeight);
    screen.settle();
    QCOMPARE(history.viewport()->grab(band).toImage(), before);
    QVERIFY(history.viewport()->grab(band.translated(0, 100)).toImage() != rowsBefore);
    // Near the block's end, the next header pushes it up and then takes its place.
    const double boxBottom = layout.boxTop(1) + 2 * layout.metrics().boxPadding +
                             double(history.rowCount(1)) * layout.metrics().lineHeight;
    history.jumpTo(boxBottom - headerHeight / 2);
    const ui::PinnedHeader pushed = ui::pinnedHeader(layout, history.scrollPosition());
    QCOMPARE(pushed.block, 1);
    QVERIFY(pushed.top < 0);
    QCOMPARE(pushed.top, boxBottom - history.scrollPosition() - headerHeight);
    history.jumpTo(boxBottom + 1);
    QCOMPARE(ui::pinnedHeader(layout, history.scrollPosition()).block, -1);

    // A click on the pinned header goes to its block's start.
    history.jumpTo(layout.textTop(1) + 100 * layout.metrics().lineHeight);
    const QPoint at = history.viewport()->mapToGlobal(QPoint(40, int(headerHeight / 2)));
    sendMouse(history.viewport(), QEvent::MouseButtonPress, at);
    sendMouse(history.viewport(), QEvent::MouseButtonRelease, at);
    QVERIFY(history.scrollPosition() <= layout.top(1));
    QVERIFY(history.scrollPosition() >= layout.top(1) - layout.metrics().topMargin - 1);
    QCOMPARE(ui::pinnedHeader(layout, history.scrollPosition()).block, -1);
}

void TestBlockActions::selectionRunsAcrossBlocks_data()
{
    QTest::addColumn<bool>("upwards");
    QTest::newRow("down into the next block") << false;
    QTest::newRow("up into the block before") << true;
}

void TestBlockActions::selectionRunsAcrossBlocks()
{
    QFETCH(bool, upwards);
    Screen screen;
    append(
        screen, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
        {QStringLiteral("alpha\nbeta"), QStringLiteral("gamma\ndelta"), QStringLiteral("epsilon")});
    ui::HistoryView &history = *screen.history();
    const ui::HistoryLayout &layout = history.layout();
    const auto rowPoint = [&](int block, int row, bool end) {
        const double y = layout.textTop(block) + (row + 0.5) * layout.metrics().lineHeight -
                         history.scrollPosition();
        const double x = end ? history.viewport()->width() - layout.metrics().sideMargin - 2
                             : layout.metrics().sideMargin + layout.metrics().boxPadding + 1;
        return QPoint(int(x), int(y));
    };
    // From "beta" in the first block over the second's header into the third's output.
    QPoint from = rowPoint(0, 1, false), to = rowPoint(2, 0, true);
    if (upwards)
        std::swap(from, to);
    QTest::mousePress(history.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(history.viewport(), rowPoint(1, 0, false)); // passing through
    QTest::mouseMove(history.viewport(), to);
    QTest::mouseRelease(history.viewport(), Qt::LeftButton, {}, to);
    const QString expected = QStringLiteral("beta\ngamma\ndelta\nepsilon");
    QCOMPARE(history.selectedText(), expected);
    QCOMPARE(ui::primarySelection(), expected);
    history.copySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // Within one block a drag still selects from where it began.
    QTest::mousePress(history.viewport(), Qt::LeftButton, {}, rowPoint(1, 1, false));
    QTest::mouseMove(history.viewport(), rowPoint(1, 1, true));
    QTest::mouseRelease(history.viewport(), Qt::LeftButton, {}, rowPoint(1, 1, true));
    QCOMPARE(history.selectedText(), QStringLiteral("delta"));
}

void TestBlockActions::middleButtonPastesPrimary()
{
    Screen screen;
    run(screen, {QStringLiteral("one")});
    ui::HistoryView &history = *screen.history();
    // Controls that reach the primary selection from elsewhere are left out, as in any
    // paste into the line; nothing runs.
    if (QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(QStringLiteral("ls\x1b[31m -l"),
                                              QClipboard::Selection);
    else
        ui::setPrimarySelection(QStringLiteral("ls\x1b[31m -l"));
    const QString primary = ui::primarySelection();
    QVERIFY(!primary.contains(u'\x1b'));
    const int blocks = history.blockCount();
    QTest::mouseClick(history.viewport(), Qt::MiddleButton, {}, QPoint(40, 40));
    screen.settle();
    QVERIFY(screen.input()->text().startsWith(QStringLiteral("ls")));
    QVERIFY(!screen.input()->text().contains(u'\x1b'));
    QVERIFY(screen.input()->hasFocus());
    QCOMPARE(history.blockCount(), blocks);
}

QTEST_MAIN(TestBlockActions)
#include "tst_block_actions.moc"
