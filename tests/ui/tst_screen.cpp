// The root screen: the first frame and focus, the Shift+E binding, Control+wheel zoom and
// the window drag.
#include "screen_fixture.h"

#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

using namespace sorrel;
using namespace sorrel::testing;

// Drives the whole root widget through real Qt events and checks the results in the state, the
// widgets, the clipboard and the fake shell. Apart from the first-frame test, each test builds its
// own Screen, so no test inherits another's focus, held keys or terminals. Work on a shell follows
// one path: submit a command, print its output and a new prompt through the fake process, settle,
// then read. The functions ending in _data fill a table, and Qt Test runs the matching test once
// per row.
class TestScreen : public QObject
{
    Q_OBJECT
private slots:
    void firstInstanceFollowsFirstFrameWithInputFocus();
    void shiftE_data();
    void shiftE();
    void shiftEAfterEachCommand();
    void zoom_data();
    void zoom();
    void zoomResizesBlockTexts();
    void dragMovesWindowClickSwitches();
    void copyingAndTitle();
    void copiesHoldNoEscapes_data();
    void copiesHoldNoEscapes();
};

void TestScreen::firstInstanceFollowsFirstFrameWithInputFocus()
{
    quietSizeHintWarnings();
    FakePtyLauncher launcher;
    ui::registerFonts(nullptr);
    ui::SorrelTerminal root(launcher);
    // Set-up is done, but nothing has been drawn: no instance yet.
    QCoreApplication::processEvents();
    // Turning the event loop alone must not create a terminal; only showing the window may. The
    // launcher is checked too, so that a process started without a matching terminal would also be
    // noticed.
    QVERIFY(root.state()._terminals.isEmpty());
    QCOMPARE(launcher.starts.size(), 0);

    root.show();
    root.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so
    // activation is awaited before the focus check. The two QTRY checks keep the event loop
    // running, as the instance and the focus arrive some time after show().
    QVERIFY(QTest::qWaitForWindowActive(&root));
    QTRY_COMPARE(root.state()._terminals.size(), 1);
    QTRY_COMPARE(QApplication::focusWidget(), root.terminalArea()->inputPanel()->input());
}

// Keys as steps: "+Key" press, "-Key" release, "*Key" auto-repeated press, "~Key"
// released where the screen never sees it (a grab of the desktop), "^Key" released into
// a popup menu; "@move" moves the focus between the input and the screen, "!away" is the
// window losing the focus.
void TestScreen::shiftE_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("inInput");
    QTest::addColumn<int>("toggles");
    // The same key sequences run with the focus in the input and on the screen itself. The prefix
    // keeps the row names distinct.
    for (bool inInput : {true, false}) {
        const char *where = inInput ? "input: " : "screen: ";
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(QString::fromLatin1(where) + QLatin1String(name)));
        };
        row("left Shift, E") << "+LShift +E" << inInput << 1;
        row("right Shift, E") << "+RShift +E" << inInput << 1;
        row("E, then Shift") << "+E +LShift" << inInput << 1;
        row("both Shifts") << "+LShift +RShift +E" << inInput << 1;
        row("one of both Shifts released") << "+LShift +RShift -LShift +E" << inInput << 1;
        row("Control+Shift+E") << "+LCtrl +LShift +E" << inInput << 0;
        row("right Control+Shift+E") << "+RCtrl +RShift +E" << inInput << 0;
        // Toggles counts flips, not the final form: the press and its two repeats make 3, which
        // leaves the sidebar changed.
        row("auto-repeat toggles again") << "+LShift +E *E *E" << inInput << 3;
        row("Shift released first") << "+LShift -LShift +E" << inInput << 0;
        row("another key held") << "+LShift +A +E" << inInput << 0;
        row("E alone") << "+E" << inInput << 0;
        // Nothing stays held once released, whichever way the release went.
        row("after Enter") << "+Return -Return +LShift +E" << inInput << 1;
        // The tilde step sends no event, but Control leaves the reported modifiers. When Shift and
        // E follow, the events carry Shift alone, and the earlier Control press must not block the
        // binding.
        row("Control released unseen") << "+LCtrl ~LCtrl +LShift +E" << inInput << 1;
        row("key released into a popup") << "+Menu ^Menu +LShift +E" << inInput << 1;
        row("key down while the focus moved") << "+A @move +LShift +E" << inInput << 1;
        row("key down while the window was left") << "+A !away +LShift +E" << inInput << 1;
        row("Shift still down after the focus moved") << "+LShift @move +E" << inInput << 1;
    }
}

void TestScreen::shiftE()
{
    QFETCH(QString, steps);
    QFETCH(bool, inInput);
    QFETCH(int, toggles);
    Screen screen;
    if (inInput)
        screen.input()->setFocus();
    else
        screen.root->setFocus();
    // Without this check a failed setFocus() would let both halves of the table test the same
    // place.
    QVERIFY(QApplication::focusWidget() ==
            (inInput ? static_cast<QWidget *>(screen.input()) : screen.root.get()));

    struct Key
    {
        int key;
        // Left and right keys share one Qt key and differ only here: both Shifts are
        // Qt::Key_Shift, with 50 on the left and 62 on the right. "One of both Shifts released"
        // depends on telling them apart.
        quint32 scan; // X11 key codes
        Qt::KeyboardModifier modifier;
    };
    const QHash<QString, Key> keys{
        {"LShift", {Qt::Key_Shift, 50, Qt::ShiftModifier}},
        {"RShift", {Qt::Key_Shift, 62, Qt::ShiftModifier}},
        {"LCtrl", {Qt::Key_Control, 37, Qt::ControlModifier}},
        {"RCtrl", {Qt::Key_Control, 105, Qt::ControlModifier}},
        {"E", {Qt::Key_E, 26, Qt::NoModifier}},
        {"A", {Qt::Key_A, 38, Qt::NoModifier}},
        {"Return", {Qt::Key_Return, 36, Qt::NoModifier}},
        {"Menu", {Qt::Key_Menu, 135, Qt::NoModifier}},
    };
    QMenu popup;
    QSet<QString> down; // the modifiers the platform reports follow the keys really down
    auto held = [&] {
        Qt::KeyboardModifiers modifiers;
        for (const QString &name : down)
            modifiers |= keys.value(name).modifier;
        return modifiers;
    };
    int flips = 0;
    for (const QString &step : steps.split(u' ')) {
        // The steps "@move" and "!away" name no key, so value() returns a zeroed Key, which their
        // branches don't read. Removing their names from the set below does nothing either.
        const Key key = keys.value(step.mid(1));
        // The set changes before the event is built, so held() describes the state after the key:
        // a Shift press carries ShiftModifier and its release does not. With both Shifts down,
        // releasing the left one still leaves ShiftModifier from the right. An auto-repeat changes
        // nothing here.
        if (step[0] == u'+')
            down.insert(step.mid(1));
        else if (step[0] != u'*')
            down.remove(step.mid(1));
        const bool before = screen.state()._sidebarExpanded;
        if (step == u"@move") {
            if (QApplication::focusWidget() == screen.input())
                screen.root->setFocus();
            else
                screen.input()->setFocus();
        } else if (step == u"!away") {
            // Only the event is delivered; the platform window is not really deactivated, so the
            // later steps can go on sending keys.
            QEvent deactivate(QEvent::WindowDeactivate);
            QApplication::sendEvent(screen.root.get(), &deactivate);
        } else if (step[0] == u'^') {
            // The release goes to the menu, which is never shown, instead of to a widget of the
            // screen. The key is already out of the held set by now.
            QKeyEvent release(QEvent::KeyRelease, key.key, held(), key.scan, 0, 0);
            QApplication::sendEvent(&popup, &release);
        } else if (step[0] == u'-') {
            sendKey(QEvent::KeyRelease, key.key, key.scan, held());
        } else if (step[0] != u'~') {
            sendKey(QEvent::KeyPress, key.key, key.scan, held(), step[0] == u'*');
        }
        // Compared after each step, so that flips in different steps can't cancel out. Comparing
        // only the start with the end would show one change for the three toggles of the
        // auto-repeat row.
        flips += before != screen.state()._sidebarExpanded;
    }
    QCOMPARE(flips, toggles);
    screen.settle();
    // The sidebar starts expanded, so an even number of toggles, zero included, must bring it back
    // to that form.
    QCOMPARE(screen.sidebar()->isExpandedForm(), toggles % 2 == 0);
}

// Commands typed and submitted with Enter, as a user would, do not leave the binding dead.
void TestScreen::shiftEAfterEachCommand()
{
    Screen screen;
    for (int i = 0; i < 3; ++i) {
        // Read anew in each round, because every round flips the sidebar once and leaves it so.
        const bool expanded = screen.state()._sidebarExpanded;
        for (const QChar c : QStringLiteral("ls")) {
            const int key = c == u'l' ? Qt::Key_L : Qt::Key_S;
            const quint32 scan = c == u'l' ? 46 : 39;
            // Each letter is pressed and released with its own scan code, so no letter is left
            // held when Shift+E follows.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, scan, 0, 0, QString(c));
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, scan, 0, 0, QString(c));
            QApplication::sendEvent(screen.input(), &press);
            QApplication::sendEvent(screen.input(), &release);
        }
        sendKey(QEvent::KeyPress, Qt::Key_Return, 36, Qt::NoModifier);
        sendKey(QEvent::KeyRelease, Qt::Key_Return, 36, Qt::NoModifier);
        // The output ends in a prompt, and each round adds one block: after round i there are i +
        // 1.
        screen.process(0)->print("a\r\nb\r\nPS C:\\> ");
        screen.settle();
        QCOMPARE(screen.state()._terminals[0]->blocks.size(), i + 1);

        sendKey(QEvent::KeyPress, Qt::Key_Shift, 50, Qt::ShiftModifier);
        sendKey(QEvent::KeyPress, Qt::Key_E, 26, Qt::ShiftModifier);
        sendKey(QEvent::KeyRelease, Qt::Key_E, 26, Qt::ShiftModifier);
        sendKey(QEvent::KeyRelease, Qt::Key_Shift, 50, Qt::NoModifier);
        QCOMPARE(screen.state()._sidebarExpanded, !expanded);
        screen.settle();
        QCOMPARE(screen.sidebar()->isExpandedForm(), !expanded);
        // Shift+E toggles the sidebar but still types into the input. Left there, the E would
        // become part of the next command and break the check of the written bytes below.
        QTest::keyClick(screen.input(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(screen.input(), Qt::Key_Delete); // the E it typed
    }
    QCOMPARE(screen.process(0)->written, QByteArray("ls\rls\rls\r"));
}

void TestScreen::zoom_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<QList<QPoint>>("pixelSteps"); // pixel deltas; y > 0 scrolls up
    QTest::addColumn<bool>("controlKey");          // held as a key rather than a modifier
    QTest::addColumn<bool>("control");
    QTest::addColumn<double>("expected");
    const QList<QPoint> up100{QPoint(0, 100)};
    QTest::newRow("100 px up") << 1.0 << up100 << false << true << 2.0;
    // The rows amount to 0.01 of scale per pixel, held between 0.7 and 2.5. Here 1.0 + 1.0 + 1.0
    // would be 3.0 and stops at 2.5; 40 px down would give 0.6 and stops at 0.7, while 25 px down
    // gives 0.75 untouched.
    QTest::newRow("twice 100 px up stops at 2.5")
        << 1.0 << QList<QPoint>{{0, 100}, {0, 100}} << false << true << 2.5;
    QTest::newRow("40 px down stops at 0.7")
        << 1.0 << QList<QPoint>{{0, -40}} << false << true << 0.7;
    QTest::newRow("25 px down") << 1.0 << QList<QPoint>{{0, -25}} << false << true << 0.75;
    QTest::newRow("Control as a held key") << 1.0 << up100 << true << true << 2.0;
    QTest::newRow("no Control") << 1.0 << up100 << false << false << 1.0;
}

void TestScreen::zoom()
{
    QFETCH(double, start);
    QFETCH(QList<QPoint>, pixelSteps);
    QFETCH(bool, controlKey);
    QFETCH(bool, control);
    QFETCH(double, expected);
    Screen screen;
    screen.state()._fontScale = start;
    // Enough output that the history list can scroll both ways.
    screen.submit(QStringLiteral("ls"));
    QByteArray lines;
    for (int i = 0; i < 300; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    screen.process(0)->print(lines + "PS C:\\> ");
    screen.settle();
    QScrollBar *bar = screen.history()->verticalScrollBar();
    QVERIFY(bar->maximum() > 1000);
    // Starting halfway leaves room in both directions. At either end a wheel step could leave the
    // bar where it was, and the last check, that the list scrolled too, would fail for the wrong
    // reason.
    bar->setValue(bar->maximum() / 2);
    const int scrolledFrom = bar->value();

    if (controlKey) {
        screen.input()->setFocus();
        // There is no release, so the key stays down during the wheel events. Those then carry no
        // modifier in this row, and the zoom has to come from the key press alone.
        sendKey(QEvent::KeyPress, Qt::Key_Control, 105, Qt::ControlModifier);
    }
    QWidget *viewport = screen.history()->viewport();
    const QPoint at = viewport->rect().center();
    for (const QPoint &step : pixelSteps) {
        // The angle delta is scaled from the pixels at 120 per 100, so 100 px up is one usual
        // wheel notch of 120 and 25 px down is -30.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), step, step * 120 / 100, Qt::NoButton,
                          control && !controlKey ? Qt::ControlModifier : Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    QVERIFY2(qAbs(screen.state()._fontScale - expected) < 1e-9,
             qPrintable(QString::number(screen.state()._fontScale)));
    // Observed, never claimed: the list under the pointer scrolled as well.
    QCOMPARE(bar->value() == scrolledFrom, false);
}

void TestScreen::zoomResizesBlockTexts()
{
    Screen screen;
    screen.submit(QStringLiteral("dir"));
    // A font set in points reports a pixelSize() of -1, so its size is worked out from the
    // screen's resolution: 12 pt at 96 dpi is 16 px. Pixel sizes are whole numbers in QFont, and
    // sizes such as 32.5 need the point form.
    auto pixels = [&](const QFont &font) {
        return font.pixelSize() > 0 ? double(font.pixelSize())
                                    : font.pointSizeF() * screen.history()->logicalDpiY() / 72;
    };
    // Both rows come from sizes of 14, 13 and 11 px at scale 1: times 2.5 they give 35, 32.5 and
    // 27.5, times 0.7 they give 9.8, 9.1 and 7.7.
    for (const auto &[scale, header, output, time] :
         {std::tuple{2.5, 35.0, 32.5, 27.5}, std::tuple{0.7, 9.8, 9.1, 7.7}}) {
        // The capture copies scale under its own name, because a lambda can't capture a structured
        // binding before C++20.
        screen.state().setState([&, scale = scale] { screen.state()._fontScale = scale; });
        screen.settle();
        QVERIFY(qAbs(pixels(screen.history()->headerFont()) - header) < 1e-6);
        QVERIFY(qAbs(pixels(screen.history()->outputFont()) - output) < 1e-6);
        QVERIFY(qAbs(pixels(screen.history()->timeFont()) - time) < 1e-6);
        QCOMPARE(screen.history()->headerFont().weight(), QFont::Medium);
    }
    // The input and its suggestions keep their sizes.
    QCOMPARE(screen.input()->font().pointSizeF(), QApplication::font().pointSizeF());
}

void TestScreen::dragMovesWindowClickSwitches()
{
    Screen screen;
    screen.state()._createNewTerminal();
    screen.settle();
    // The new terminal is the active one, so row 0 is inactive. A drag wrongly taken for a click
    // would therefore show as index 0.
    QCOMPARE(screen.state()._activeIndex, 1);
    ui::SidebarRow *row = screen.sidebar()->rows().at(0);
    // Taken in global coordinates once, since the row travels with the window during the drag and
    // a local point would travel too.
    const QPoint start = row->mapToGlobal(row->rect().center());

    // A drag from the row moves the window (by hand: the offscreen platform has no
    // system move) and does not switch.
    const QPoint windowBefore = screen.root->pos();
    sendMouse(row, QEvent::MouseButtonPress, start);
    sendMouse(row, QEvent::MouseMove, start + QPoint(20, 0));
    sendMouse(row, QEvent::MouseMove, start + QPoint(40, 10));
    sendMouse(row, QEvent::MouseButtonRelease, start + QPoint(40, 10));
    // Both moves are offsets from the start, not from each other, so the window ends at (40, 10)
    // and not at their sum, (60, 10).
    QCOMPARE(screen.root->pos(), windowBefore + QPoint(40, 10));
    QCOMPARE(screen.state()._activeIndex, 1);

    // A plain click switches.
    const QPoint again = row->mapToGlobal(row->rect().center());
    // The point is mapped again because the drag has moved the row along with the window.
    sendMouse(row, QEvent::MouseButtonPress, again);
    sendMouse(row, QEvent::MouseButtonRelease, again);
    QCOMPARE(screen.state()._activeIndex, 0);

    // A drag in the command input selects text instead.
    screen.settle();
    QTest::keyClicks(screen.input(), QStringLiteral("echo hello"));
    const QPoint windowNow = screen.root->pos();
    QWidget *text = screen.input()->viewport(); // where the editor takes the mouse
    const QPoint inInput = text->mapToGlobal(QPoint(4, text->height() / 2));
    sendMouse(text, QEvent::MouseButtonPress, inInput);
    sendMouse(text, QEvent::MouseMove, inInput + QPoint(60, 0));
    sendMouse(text, QEvent::MouseButtonRelease, inInput + QPoint(60, 0));
    QCOMPARE(screen.root->pos(), windowNow);
    QVERIFY(screen.input()->hasSelectedText());
}

void TestScreen::copyingAndTitle()
{
    Screen screen;
    QClipboard *clipboard = QGuiApplication::clipboard();
    FakePtyProcess *shell = screen.process(0);
    shell->print("PS /home/dev> ");
    screen.submit(QStringLiteral("echo one"));
    // The shell echoes the command, prints its output and ends with the next prompt. The second
    // command's prompt names another directory, which the title must then show.
    shell->print("echo one\r\none\r\nPS /home/dev> ");
    screen.submit(QStringLiteral("echo two"));
    shell->print("echo two\r\ntwo\r\nPS /srv> ");
    screen.settle();
    QCOMPARE(screen.root->windowTitle(), QStringLiteral("/srv \u2014 Sorrel"));

    // Nothing selected: the last block's output.
    clipboard->clear();
    QTest::keyClick(screen.input(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), screen.history()->outputText(1));
    // Equality alone would also hold if both texts were empty, so the content is checked as well.
    QVERIFY(clipboard->text().contains(QStringLiteral("two")));
    // Text selected in the input: that text.
    QTest::keyClicks(screen.input(), QStringLiteral("abc"));
    screen.input()->selectAll();
    QTest::keyClick(screen.input(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("abc"));

    // The first block's copy button.
    const QRectF button = screen.history()->copyButtonRect(0);
    // An empty rectangle would send the click to a meaningless point. The button is in viewport
    // coordinates, hence the mapping to global ones for sendMouse().
    QVERIFY(!button.isEmpty());
    const QPoint at = screen.history()->viewport()->mapToGlobal(button.center().toPoint());
    sendMouse(screen.history()->viewport(), QEvent::MouseButtonPress, at);
    sendMouse(screen.history()->viewport(), QEvent::MouseButtonRelease, at);
    QCOMPARE(clipboard->text(), screen.history()->outputText(0));
    QVERIFY(clipboard->text().contains(QStringLiteral("one")));
}

// Output of a shell without integration keeps its escape strings as text; whichever way
// it is copied, the clipboard gets what is shown without them.
void TestScreen::copiesHoldNoEscapes_data()
{
    QTest::addColumn<QString>("how");
    for (const char *how : {"copy button", "Ctrl+Shift+C", "Ctrl+Shift+C on a selection",
                            "Ctrl+C on a selection", "context menu"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void TestScreen::copiesHoldNoEscapes()
{
    QFETCH(QString, how);
    Screen screen;
    QClipboard *clipboard = QGuiApplication::clipboard();
    FakePtyProcess *shell = screen.process(0);
    shell->print("PS /home/dev> ");
    screen.submit(QStringLiteral("cat notes"));
    shell->print("cat notes\r\n\x1b]52;c;SU5KRUNURUQ=\x07shown \x1b]0;title\x1b\\text"
                 "\x1bP+q544e\x1b\\ \x1b[31mred\x1b[0m\r\nPS /home/dev> ");
    screen.settle();
    ui::HistoryView *history = screen.history();
    // The stored output must still hold the escape text; otherwise the copies would pass without
    // anything having been removed.
    QVERIFY(history->outputText(0).contains(QStringLiteral("]52;c;")));

    if (how.endsWith(QLatin1String("selection")) || how == QLatin1String("context menu")) {
        const ui::HistoryLayout &layout = history->layout();
        // Turns a row of the first block into a viewport y. A half aims at the middle of a row:
        // 0.5 is the first one, and with three rows rowCount - 0.5 is 2.5, the middle of the last.
        const auto rowY = [&](double row) {
            return int(layout.textTop(0) + row * layout.metrics().lineHeight -
                       history->scrollPosition());
        };
        const QPoint first(int(layout.metrics().sideMargin + layout.metrics().boxPadding) + 1,
                           rowY(0.5));
        const QPoint last(history->viewport()->width() - 2, rowY(history->rowCount(0) - 0.5));
        QTest::mousePress(history->viewport(), Qt::LeftButton, {}, first);
        QTest::mouseMove(history->viewport(), last);
        QTest::mouseRelease(history->viewport(), Qt::LeftButton, {}, last);
        QVERIFY(history->selectedText().contains(QStringLiteral("shown")));
    }
    // Emptied only after the selection is made, so that what is read below comes from the chosen
    // way of copying.
    clipboard->clear();
    if (how == QLatin1String("copy button")) {
        const QPoint at =
            history->viewport()->mapToGlobal(history->copyButtonRect(0).center().toPoint());
        sendMouse(history->viewport(), QEvent::MouseButtonPress, at);
        sendMouse(history->viewport(), QEvent::MouseButtonRelease, at);
    } else if (how.startsWith(QLatin1String("Ctrl+Shift+C"))) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C,
                        Qt::ControlModifier | Qt::ShiftModifier);
    } else if (how.startsWith(QLatin1String("Ctrl+C"))) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    } else {
        // Queued before the event is sent, because the menu has to be answered while it is open:
        // the clipboard is read straight after sendEvent(). A failed QVERIFY leaves only this
        // lambda, and the menu then stays open.
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            menu->actions().constFirst()->trigger();
            menu->close();
        });
        const QPoint at(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, history->viewport()->mapToGlobal(at));
        QApplication::sendEvent(history->viewport(), &event);
    }
    const QString copied = clipboard->text();
    // Taking out the whole sequences leaves "shown ", "text", a space and "red", which join into
    // this one string.
    QVERIFY2(copied.contains(QStringLiteral("shown text red")), qPrintable(copied));
    // Dropping only the control characters would leave the bodies of the sequences behind as plain
    // text, and these fragments would show it.
    for (const char *residue : {"52;c", "SU5K", "title", "544e"})
        QVERIFY2(!copied.contains(QLatin1String(residue)), residue);
    // Tab, line feed and carriage return may stay; the other characters below the space, and those
    // from 0x7F to 0x9F, may not.
    QVERIFY(std::none_of(copied.cbegin(), copied.cend(), [](QChar c) {
        return (c < u' ' && c != u'\t' && c != u'\n' && c != u'\r') ||
               (c >= QChar(0x7F) && c <= QChar(0x9F));
    }));
}

// QTEST_MAIN creates the QApplication that the widgets, focus and clipboard need. The moc output
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestScreen)
#include "tst_screen.moc"
