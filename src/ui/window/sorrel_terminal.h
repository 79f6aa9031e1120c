// The root screen: a black page holding the sidebar and the terminal area, built from the
// workspace it owns. Around them it handles what works anywhere in the window: Shift+E
// folds the sidebar, Control with the wheel zooms the block texts, and a drag that starts
// outside text moves the window.
#pragma once

#include "ui/window/frame_scheduler.h"
#include "ui/window/keyboard.h"
#include "ui/window/keyboard_panes.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace sorrel {
class PtyLauncher;
class SorrelTerminalState;
} // namespace sorrel

namespace sorrel::ui {

class CommandNotices;
class CommandAnnouncer;
class Sidebar;
class TerminalArea;

class SorrelTerminal : public QWidget
{
    Q_OBJECT
public:
    // Creates the workspace and runs its set-up; the first instance follows the first
    // frame.
    explicit SorrelTerminal(PtyLauncher &launcher, QWidget *parent = nullptr);
    ~SorrelTerminal() override;

    SorrelTerminalState &state() const { return *m_state; }
    WidgetFrameScheduler &frames() { return m_frames; }
    Sidebar *sidebar() const { return m_sidebar; }
    TerminalArea *terminalArea() const { return m_area; }
    const HeldKeys &heldKeys() const { return m_held; }
    CommandNotices &notices() const { return *m_notices; }
    KeyboardPanes &panes() { return *m_panes; }
    CommandAnnouncer *announcer() const { return m_announcer; }

    // Brings every view in line with the workspace; runs once per frame after changes.
    void build();

    // The sidebar binding: toggles on Shift+E when nothing else is held. True when it fired.
    bool handleScreenKey(QKeyEvent *event);
    // Shift+E alone, for views that give every other key away.
    bool handleSidebarKey(QKeyEvent *event);
    // Ctrl+Shift+C: the selection (history first, then the input), or with none, the
    // selected block's output, else the active instance's last block output.
    void copyFromScreen();
    bool handleControlKey(int key);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool isOnScreen(QObject *object) const;
    bool startsWindowDrag(QWidget *target, const QPoint &globalPos) const;
    void handleMouse(QWidget *target, QMouseEvent *event, bool &consume);

    WidgetFrameScheduler m_frames;
    std::unique_ptr<SorrelTerminalState> m_state;
    QWidget *m_body = nullptr;
    Sidebar *m_sidebar = nullptr;
    TerminalArea *m_area = nullptr;
    CommandNotices *m_notices = nullptr; // a child
    HeldKeys m_held;
    std::unique_ptr<KeyboardPanes> m_panes;
    CommandAnnouncer *m_announcer = nullptr;

    // Recognises an input event handed on from a widget to its parents, so that it is
    // acted on once.
    struct Propagation
    {
        const QEvent *event = nullptr;
        quint64 timestamp = 0;
        QPointer<QWidget> receiver;
        bool isHandedOn(QWidget *to, const QInputEvent *input);
    };
    Propagation m_wheel;
    Propagation m_press;

    // Window drag: a press that may become one, then a move by hand where the platform
    // does not move the window itself.
    bool m_dragArmed = false;
    bool m_dragManual = false;
    QPoint m_pressGlobal;
    QPoint m_windowAtPress;
    QPointer<QWidget> m_pressTarget;
};

} // namespace sorrel::ui
