// A full-screen program's screen in the window: it replaces the history and the input of
// its own instance only, takes the keys (all but the sidebar's), follows the area's size,
// and gives everything back when the program ends or its instance closes.
#include "screen_fixture.h"
#include "ui/screen_view.h"

using namespace sorrel;
using namespace sorrel::testing;

class TestScreenView : public QObject
{
    Q_OBJECT
private slots:
    void replacesTheBlocksWhileTheProgramRuns();
};

void TestScreenView::replacesTheBlocksWhileTheProgramRuns()
{
    Screen screen;
    ui::ScreenView *view = screen.area()->screenView();
    FakePtyProcess *first = screen.process(0);
    screen.submit(QStringLiteral("vim"));
    first->print("\x1b[?1049h\x1b[Hediting");
    screen.settle();
    QVERIFY(view->isVisible() && view->hasFocus());
    QVERIFY(!screen.input()->isVisible());
    // The program draws for the area: the size the view reports is the pseudo-terminal's.
    const QSizeF cell = view->cellSize();
    const TerminalSize size{screen.state().fullScreens().rows(),
                            screen.state().fullScreens().columns()};
    QCOMPARE(size.columns, int((view->width() - 16) / cell.width()));
    QCOMPARE(first->resizes.constFirst(), size);

    // Keys go to the program raw, Ctrl+C too; Shift+E still folds the sidebar.
    first->written.clear();
    QTest::keyClicks(view, QStringLiteral("ix"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(first->written, QByteArray("ix\x03\x1b\x1b[A"));
    const bool expanded = screen.state()._sidebarExpanded;
    sendKey(QEvent::KeyPress, Qt::Key_Shift, 50, Qt::ShiftModifier);
    sendKey(QEvent::KeyPress, Qt::Key_E, 26, Qt::ShiftModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_E, 26, Qt::ShiftModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_Shift, 50, Qt::NoModifier);
    screen.settle();
    QCOMPARE(screen.state()._sidebarExpanded, !expanded);

    // Another instance shows its blocks and input; coming back shows the screen again.
    screen.state()._createNewTerminal(true);
    screen.settle();
    QVERIFY(!view->isVisible() && screen.input()->isVisible());
    screen.state()._switchToTerminal(0);
    screen.settle();
    QVERIFY(view->isVisible() && view->hasFocus());

    // The area changes size: the program hears of it.
    screen.root->resize(1000, 700);
    screen.settle();
    QCOMPARE(first->resizes.last(), (TerminalSize{screen.state().fullScreens().rows(),
                                                  screen.state().fullScreens().columns()}));
    QVERIFY(first->resizes.last() != size);

    // The program leaves its screen: blocks, the input with the keys, and the default size.
    first->print("\x1b[?1049l$ ");
    screen.settle();
    QVERIFY(!view->isVisible() && screen.input()->isVisible() && screen.input()->hasFocus());
    QCOMPARE(first->resizes.last(), kDefaultTerminalSize);

    // An instance closed with its screen open leaves no screen behind.
    screen.submit(QStringLiteral("top"));
    first->print("\x1b[?1049htop");
    screen.settle();
    QVERIFY(view->isVisible());
    screen.state()._closeTerminal(0);
    screen.settle();
    QVERIFY(!view->isVisible() && screen.input()->isVisible());
}

QTEST_MAIN(TestScreenView)
#include "tst_screen_view.moc"
