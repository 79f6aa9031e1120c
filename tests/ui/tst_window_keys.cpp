// Instances from the keyboard: which keys open, switch and close them, that they work with
// the focus in the command line (suggestions shown too), and that a full-screen program
// gets them as typed.
#include "screen_fixture.h"
#include "ui/screen_view.h"
#include "ui/window/instance_keys.h"

using namespace sorrel;
using namespace sorrel::testing;

// Checks the instance shortcuts at two levels. A table feeds key events straight to
// instanceKeyOf() and compares the InstanceKey it returns; the other tests send key clicks to the
// widgets of a Screen fixture and read the resulting terminal list, active index and focus. Each
// of those builds its own Screen, and settles it after key presses before reading the state. The
// metatype declaration lets an InstanceKey travel through a test table's column.
Q_DECLARE_METATYPE(sorrel::ui::InstanceKey)

class TestWindowKeys : public QObject
{
    Q_OBJECT
private slots:
    void keys_data()
    {
        // Key and modifiers are held as plain ints, hence the int() casts in the rows: QTest wants
        // each streamed value to have exactly its column's type.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<ui::InstanceKey>("expected");
        const int ctrl = Qt::ControlModifier;
        const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        using K = ui::InstanceKey;
        QTest::newRow("Ctrl+Shift+T") << int(Qt::Key_T) << ctrlShift << K::Open;
        QTest::newRow("Ctrl+Shift+W") << int(Qt::Key_W) << ctrlShift << K::Close;
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << ctrl << K::Next;
        // Qt can report Shift+Tab as Key_Backtab or as Key_Tab with Shift held, so both forms must
        // mean Previous.
        QTest::newRow("Ctrl+Shift+Tab as Backtab")
            << int(Qt::Key_Backtab) << ctrlShift << K::Previous;
        QTest::newRow("Ctrl+Shift+Tab as Tab") << int(Qt::Key_Tab) << ctrlShift << K::Previous;
        QTest::newRow("Ctrl+PageDown") << int(Qt::Key_PageDown) << ctrl << K::Next;
        QTest::newRow("Ctrl+PageUp") << int(Qt::Key_PageUp) << ctrl << K::Previous;
        // The keypad flag says only where the key sits, and must not stop the match.
        QTest::newRow("keypad PageUp")
            << int(Qt::Key_PageUp) << int(ctrl | Qt::KeypadModifier) << K::Previous;
        // The line's own editing keys stay the line's.
        QTest::newRow("Ctrl+W kills a word") << int(Qt::Key_W) << ctrl << K::None;
        QTest::newRow("Ctrl+T") << int(Qt::Key_T) << ctrl << K::None;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << K::None;
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << K::None;
        // Ctrl alone matches with Tab; Alt on top of it makes another combination, which is not
        // taken.
        QTest::newRow("Ctrl+Alt+Tab") << int(Qt::Key_Tab) << int(ctrl | Qt::AltModifier) << K::None;
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 0 << K::None;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(ui::InstanceKey, expected);
        const QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(ui::instanceKeyOf(press), expected);
        // The same combination must mean nothing on release, or one keystroke would act twice.
        const QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(ui::instanceKeyOf(release), ui::InstanceKey::None);
    }

    void openSwitchCloseFromTheCommandLine()
    {
        Screen screen;
        SorrelTerminalState &state = screen.state();
        const auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
            QTest::keyClick(screen.input(), Qt::Key(key), modifiers);
            screen.settle();
        };
        const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::keyClicks(screen.input(), QStringLiteral("gi")); // suggestions are shown
        press(Qt::Key_T, ctrlShift);
        press(Qt::Key_T, ctrlShift);
        // One instance at the start and two opened make three; the newest is active, at index 2.
        QCOMPARE(state._terminals.size(), 3);
        QCOMPARE(state._activeIndex, 2);
        QVERIFY(screen.input()->hasFocus());

        const QList<std::pair<int, Qt::KeyboardModifiers>> walk = {
            {Qt::Key_Tab, Qt::ControlModifier},      // wraps to the first
            {Qt::Key_PageDown, Qt::ControlModifier}, // 1
            {Qt::Key_Backtab, ctrlShift},            // 0
            {Qt::Key_PageUp, Qt::ControlModifier},   // wraps to the last
        };
        // From index 2 of three: next wraps to 0, next gives 1, previous gives 0, previous wraps
        // to 2.
        const QList<qint64> expected = {0, 1, 0, 2};
        for (int i = 0; i < walk.size(); ++i) {
            press(walk[i].first, walk[i].second);
            QCOMPARE(state._activeIndex, expected[i]);
            QVERIFY(screen.input()->hasFocus());
        }
        // The text was typed while the first instance was active and the walk ends on the third,
        // so it has to outlast both opening and switching.
        QVERIFY(screen.input()->toPlainText().startsWith(QStringLiteral("gi")));

        // Closing the last of three, index 2, leaves its neighbour at index 1 active, and exactly
        // one process is killed.
        press(Qt::Key_W, ctrlShift);
        QCOMPARE(state._terminals.size(), 2);
        QCOMPARE(state._activeIndex, 1);
        QCOMPARE(screen.launcher.kills, 1);
        QVERIFY(screen.input()->hasFocus());
        // With one instance, switching stays where it is.
        press(Qt::Key_W, ctrlShift);
        press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(state._terminals.size(), 1);
        QCOMPARE(state._activeIndex, 0);
    }

    void fullScreenProgramGetsThem()
    {
        Screen screen;
        // A second instance gives Ctrl+Tab somewhere to go; with one, switching would change
        // nothing anyway.
        press(screen, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(screen.state()._terminals.size(), 2);
        FakePtyProcess *second = screen.process(1);
        screen.submit(QStringLiteral("vim"));
        // 1049h enters the alternate screen, as full-screen programs do, which brings up the
        // screen view checked below.
        second->print("\x1b[?1049h\x1b[Hediting");
        screen.settle();
        ui::ScreenView *view = screen.area()->screenView();
        QVERIFY(view->isVisible() && view->hasFocus());
        // Drops what was written so far, so that the last check counts only bytes caused by the
        // three keys.
        second->written.clear();
        QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        screen.settle();
        QCOMPARE(screen.state()._terminals.size(), 2);
        QCOMPARE(screen.state()._activeIndex, 1);
        QVERIFY(!second->written.isEmpty()); // the program read them
    }

private:
    // Sends the key to the command line's input; keys meant for a full-screen program go to the
    // screen view directly.
    static void press(const Screen &screen, int key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(screen.input(), Qt::Key(key), modifiers);
        screen.settle();
    }
};

QTEST_MAIN(TestWindowKeys)
#include "tst_window_keys.moc"
