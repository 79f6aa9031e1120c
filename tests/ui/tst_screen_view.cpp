// A full-screen program's screen in the window: it replaces the history and the input of
// its own instance only, takes every key and the mouse it asked for, selects with Shift,
// follows the area's size, and gives everything back when the program ends or its
// instance closes.
#include "screen_fixture.h"
#include "ui/screen_view.h"

#include <QClipboard>
#include <QToolButton>

using namespace sorrel;
using namespace sorrel::testing;

class TestScreenView : public QObject
{
    Q_OBJECT
private slots:
    void replacesTheBlocksWhileTheProgramRuns();
    void mouseGoesToTheProgramOrSelects();
};

namespace {

// A mouse event at a cell of the view, as the platform delivers it.
void sendCellMouse(ui::ScreenView *view, QEvent::Type type, QPoint cell, Qt::MouseButton button,
                   Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
{
    const QSizeF size = view->cellSize();
    // The view's grid starts 8 by 4 pixels in; the middle of the cell.
    const QPointF at(8 + (cell.x() + 0.5) * size.width(), 4 + (cell.y() + 0.5) * size.height());
    QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(view, &event);
}

} // namespace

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

    // Keys go to the program raw, Ctrl+C and Shift+E too: typed text is never taken by
    // the sidebar's binding. The sidebar's own button still folds it.
    first->written.clear();
    QTest::keyClicks(view, QStringLiteral("ix"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Up);
    const bool expanded = screen.state()._sidebarExpanded;
    sendKey(QEvent::KeyPress, Qt::Key_Shift, 50, Qt::ShiftModifier);
    sendKey(QEvent::KeyPress, Qt::Key_E, 26, Qt::ShiftModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_E, 26, Qt::ShiftModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_Shift, 50, Qt::NoModifier);
    screen.settle();
    QCOMPARE(first->written, QByteArray("ix\x03\x1b\x1b[AE"));
    QCOMPARE(screen.state()._sidebarExpanded, expanded);
    QTest::mouseClick(screen.sidebar()->toggleButton(), Qt::LeftButton);
    screen.settle();
    QCOMPARE(screen.state()._sidebarExpanded, !expanded);
    QVERIFY(view->hasFocus());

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

void TestScreenView::mouseGoesToTheProgramOrSelects()
{
    Screen screen;
    ui::ScreenView *view = screen.area()->screenView();
    FakePtyProcess *first = screen.process(0);
    screen.submit(QStringLiteral("vim"));
    // Drags reported in SGR form.
    first->print("\x1b[?1049h\x1b[?1002h\x1b[?1006h\x1b[Hfirst line\r\nsecond line");
    screen.settle();
    QVERIFY(view->isVisible());
    first->written.clear();
    const QPoint windowBefore = screen.root->pos();

    // Press, drag and release with the left button; Ctrl shows in the report's bits. A drag
    // inside the screen never moves the window.
    sendCellMouse(view, QEvent::MouseButtonPress, {2, 1}, Qt::LeftButton, Qt::LeftButton);
    sendCellMouse(view, QEvent::MouseMove, {6, 1}, Qt::NoButton, Qt::LeftButton);
    sendCellMouse(view, QEvent::MouseMove, {6, 1}, Qt::NoButton, Qt::LeftButton); // same cell
    sendCellMouse(view, QEvent::MouseButtonRelease, {6, 1}, Qt::LeftButton, Qt::NoButton);
    sendCellMouse(view, QEvent::MouseButtonPress, {0, 0}, Qt::RightButton, Qt::RightButton,
                  Qt::ControlModifier);
    sendCellMouse(view, QEvent::MouseButtonRelease, {0, 0}, Qt::RightButton, Qt::NoButton,
                  Qt::ControlModifier);
    screen.settle();
    QCOMPARE(first->written,
             QByteArray("\x1b[<0;3;2M\x1b[<32;7;2M\x1b[<0;7;2m\x1b[<18;1;1M\x1b[<18;1;1m"));
    QCOMPARE(screen.root->pos(), windowBefore);
    QVERIFY(view->selectedText().isEmpty());

    // Shift+drag selects here instead and tells the program nothing; Ctrl+Shift+C copies.
    first->written.clear();
    sendCellMouse(view, QEvent::MouseButtonPress, {6, 0}, Qt::LeftButton, Qt::LeftButton,
                  Qt::ShiftModifier);
    sendCellMouse(view, QEvent::MouseMove, {5, 1}, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    sendCellMouse(view, QEvent::MouseButtonRelease, {5, 1}, Qt::LeftButton, Qt::NoButton,
                  Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("line\nsecond"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("line\nsecond"));
    QCOMPARE(first->written, QByteArray());
    QCOMPARE(screen.root->pos(), windowBefore);

    // A program that asked for no reports: a plain drag selects, and a click reports nothing.
    first->print("\x1b[?1002l");
    screen.settle();
    sendCellMouse(view, QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton, Qt::LeftButton);
    sendCellMouse(view, QEvent::MouseMove, {4, 0}, Qt::NoButton, Qt::LeftButton);
    sendCellMouse(view, QEvent::MouseButtonRelease, {4, 0}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(view->selectedText(), QStringLiteral("first"));
    QCOMPARE(first->written, QByteArray());
}

QTEST_MAIN(TestScreenView)
#include "tst_screen_view.moc"
