// A shown root screen over an in-memory shell, with helpers to let frames pass and to
// send the input events a user would.
#pragma once

#include "core/workspace/terminal_state.h"
#include "fake_pty.h"
#include "ui/history/history_view.h"
#include "ui/input_panel.h"
#include "ui/sidebar.h"
#include "ui/terminal_area.h"
#include "ui/window/sorrel_terminal.h"
#include "ui/window/window_setup.h"

#include <QApplication>
#include <QTest>
#include <memory>

namespace sorrel::testing {

// The offscreen platform warns on every change of the window's size limits (the sidebar
// animation makes many); those lines say nothing about the code under test.
inline void quietSizeHintWarnings()
{
    static QtMessageHandler previous = nullptr;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (message.contains(QLatin1String("propagateSizeHints")))
                return;
            if (previous)
                previous(type, context, message);
        });
}

struct Screen
{
    FakePtyLauncher launcher;
    std::unique_ptr<ui::SorrelTerminal> root;

    // Shows the screen and waits for the first instance, which follows the first frame.
    explicit Screen(bool waitForFirst = true)
    {
        static bool fonts = [] { return ui::registerFonts(nullptr); }();
        Q_UNUSED(fonts);
        quietSizeHintWarnings();
        root = std::make_unique<ui::SorrelTerminal>(launcher);
        root->resize(ui::kWindowSize);
        root->show();
        root->activateWindow();
        if (!QTest::qWaitForWindowExposed(root.get()))
            qFatal("window not exposed");
        if (waitForFirst) {
            if (!QTest::qWaitFor([this] { return state()._terminals.size() == 1; }, 2000))
                qFatal("no first instance after the first frame");
            settle();
        }
    }

    SorrelTerminalState &state() const { return root->state(); }
    ui::Sidebar *sidebar() const { return root->sidebar(); }
    ui::TerminalArea *area() const { return root->terminalArea(); }
    ui::HistoryView *history() const { return area()->history(); }
    ui::CommandInput *input() const { return area()->inputPanel()->input(); }
    FakePtyProcess *process(int i) const { return launcher.processes.value(i).data(); }

    // Lets pending rebuilds, frames and post-frame work run.
    void settle() const
    {
        for (int i = 0; i < 100; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
            if (!root->frames().rebuildPending() && root->frames().pendingCallbacks() == 0)
                break;
        }
        history()->flushLiveOutput();
        QCoreApplication::processEvents();
    }

    // Types a command into the input and presses Enter.
    void submit(const QString &command) const
    {
        QTest::keyClicks(input(), command);
        QTest::keyClick(input(), Qt::Key_Return);
        settle();
    }
};

// A key event as the platform delivers it, with its physical key, to whoever has focus.
inline void sendKey(QEvent::Type type, int key, quint32 scanCode, Qt::KeyboardModifiers modifiers,
                    bool autoRepeat = false)
{
    QWidget *target = QApplication::focusWidget();
    QKeyEvent event(type, key, modifiers, scanCode, 0, 0,
                    key == Qt::Key_E ? QStringLiteral("E") : QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
}

// A left-button mouse event at a screen position, as delivered to `target`.
inline void sendMouse(QWidget *target, QEvent::Type type, QPoint global)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace sorrel::testing
