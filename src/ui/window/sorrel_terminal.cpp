#include "ui/window/sorrel_terminal.h"

#include "core/input/completion/completion_types.h"
#include "core/workspace/terminal_state.h"
#include "ui/accessibility/command_announcer.h"
#include "ui/accessibility/view_accessibles.h"
#include "ui/clipboard.h"
#include "ui/history/find_bar.h"
#include "ui/history/history_view.h"
#include "ui/input_panel.h"
#include "ui/screen_view.h"
#include "ui/sidebar.h"
#include "ui/terminal_area.h"
#include "ui/theme.h"
#include "ui/ui_style.h"
#include "ui/widgets.h"
#include "ui/window/history_keys.h"
#include "ui/window/command_notices.h"
#include "ui/window/instance_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWindow>
#include <cstdio>

namespace sorrel::ui {

namespace {

// With SORREL_TRACE_KEYS=1, each key press prints to stderr when the views were rebuilt,
// which widgets painted how much, and how long the frame's paint and flush took, in ms
// from the press: where typing latency goes.
struct KeyTrace
{
    bool enabled = qEnvironmentVariableIntValue("SORREL_TRACE_KEYS") != 0;
    QElapsedTimer sinceKey;
    QString painted;

    double ms() const { return sinceKey.nsecsElapsed() / 1e6; }
    void key(const QKeyEvent &event)
    {
        if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
            return;
        sinceKey.start();
        std::fprintf(stderr, "key %s\n", qPrintable(event.text().toHtmlEscaped()));
    }
    void note(const char *what, double from)
    {
        if (sinceKey.isValid())
            std::fprintf(stderr, "  %-10s %7.3f .. %7.3f ms\n", what, from, ms());
    }
};

KeyTrace &keyTrace()
{
    static KeyTrace trace;
    return trace;
}

} // namespace

SorrelTerminal::SorrelTerminal(PtyLauncher &launcher, QWidget *parent)
    : QWidget(parent), m_state(std::make_unique<SorrelTerminalState>(launcher, m_frames))
{
    // Holds the keyboard focus until the command input takes it, but never takes it back
    // on a click: clicks on rows and buttons leave the focus in the input.
    setFocusPolicy(Qt::NoFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new Sidebar(*m_state, this);
    m_area = new TerminalArea(
        *m_state, [this](QKeyEvent *event) { return handleScreenKey(event); }, this);
    row->addWidget(m_sidebar);
    row->addWidget(m_area, 1);
    installAccessibility();
    m_panes = std::make_unique<KeyboardPanes>(*m_state, m_sidebar, m_area);
    m_announcer = new CommandAnnouncer(m_area->history(), this);

    // A long command's notification, clicked, brings its window and block back.
    m_notices = new CommandNotices(
        createDesktopNotifier(),
        [this](const std::shared_ptr<SorrelTerminalInstance> &instance, int block) {
            const qint64 index = m_state->_terminals.indexOf(instance);
            if (index < 0)
                return;
            m_state->_switchToTerminal(index);
            build();
            if (QWidget *top = window()) {
                top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
                top->raise();
                top->activateWindow();
            }
            HistoryView *history = m_area->history();
            if (block < history->blockCount())
                history->jumpTo(history->blockRect(block).top());
        },
        this);

    m_frames.attach(this, [this] { build(); });
    connect(m_state.get(), &SorrelTerminalState::stateChanged, &m_frames,
            [this] { m_frames.scheduleRebuild(); });
    qApp->installEventFilter(this);
    // Releases may go elsewhere once the focus moves or the application goes to the back.
    connect(qApp, &QApplication::focusChanged, this, [this] { m_held.clear(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    m_held.clear();
            });

    m_state->initState();
    build();
    setFocus(Qt::OtherFocusReason);
}

SorrelTerminal::~SorrelTerminal()
{
    qApp->removeEventFilter(this);
    // The focus leaves the widgets while QWidget's destructor runs, after the held keys
    // that the application's signals clear are gone.
    disconnect(qApp, nullptr, this, nullptr);
    m_frames.attach(nullptr, {});
    // The views refer to the workspace: they go first, then the workspace is torn down.
    delete m_announcer;
    m_announcer = nullptr;
    m_panes.reset();
    delete m_sidebar;
    delete m_area;
    m_sidebar = nullptr;
    m_area = nullptr;
    m_state->dispose();
}

void SorrelTerminal::build()
{
    KeyTrace &trace = keyTrace();
    const double start = trace.enabled ? trace.ms() : 0;
    m_sidebar->_buildSidebar();
    m_area->_buildTerminalArea();
    m_announcer->check();
    // Task bars and window lists show where the active instance is.
    const SorrelTerminalInstance *active = m_state->activeInstance();
    const QString title = active && !active->cwd.isEmpty()
                              ? active->cwd + QStringLiteral(" \u2014 Sorrel")
                              : QStringLiteral("Sorrel");
    if (QWidget *top = window(); top && top->windowTitle() != title)
        top->setWindowTitle(title);
    m_notices->check(m_state->_terminals, window()->isActiveWindow());
    if (trace.enabled)
        trace.note("rebuild", start);
}

bool SorrelTerminal::event(QEvent *event)
{
    KeyTrace &trace = keyTrace();
    if (!trace.enabled || event->type() != QEvent::UpdateRequest || !trace.sinceKey.isValid())
        return QWidget::event(event);
    // Painting into the backing store and flushing it to the window both happen in here.
    const double start = trace.ms();
    trace.painted.clear();
    const bool done = QWidget::event(event);
    trace.note("frame", start);
    std::fprintf(stderr, "    painted%s\n", qPrintable(trace.painted));
    return done;
}

bool SorrelTerminal::handleControlKey(int key)
{
    // Ctrl+C copies a selection; otherwise it and its kin go to a running command as the
    // characters a terminal sends. Ctrl+C with nothing running clears the input.
    HistoryView *history = m_area ? m_area->history() : nullptr;
    CommandInput *input = m_area && m_area->inputPanel() ? m_area->inputPanel()->input() : nullptr;
    switch (key) {
    case Qt::Key_C:
        if (history && !history->selectedText().isEmpty()) {
            history->copySelection();
            return true;
        }
        if (input && input->hasSelectedText())
            return false; // the input copies it
        if (!m_state->_sendControlToActive('\x03'))
            m_state->_commandController->clear();
        return true;
    case Qt::Key_D:
        return input && input->text().isEmpty() && m_state->_sendControlToActive('\x04');
    case Qt::Key_Z:
        return m_state->_sendControlToActive('\x1a');
    case Qt::Key_Backslash:
        return m_state->_sendControlToActive('\x1c');
    default:
        return false;
    }
}

void SorrelTerminal::copyFromScreen()
{
    HistoryView *history = m_area ? m_area->history() : nullptr;
    if (history && !history->selectedText().isEmpty()) {
        history->copySelection();
        return;
    }
    CommandInput *input = m_area && m_area->inputPanel() ? m_area->inputPanel()->input() : nullptr;
    if (input && input->hasSelectedText()) {
        copyToClipboard(input->selectedText());
        return;
    }
    if (history && history->blocks().selected() >= 0)
        history->copyOutput(history->blocks().selected());
    else if (history && history->blockCount() > 0)
        history->copyOutput(history->blockCount() - 1);
}

void SorrelTerminal::paintEvent(QPaintEvent *)
{
    // The opaque page over the transparent window and its backdrop.
    QPainter painter(this);
    painter.fillRect(rect(), theme::page());
}

void SorrelTerminal::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!focusWidget())
        setFocus(Qt::OtherFocusReason);
}

bool SorrelTerminal::Propagation::isHandedOn(QWidget *to, const QInputEvent *input)
{
    const bool same = input == event && input->timestamp() == timestamp && receiver &&
                      to != receiver && to->isAncestorOf(receiver);
    event = input;
    timestamp = input->timestamp();
    receiver = to;
    return same;
}

bool SorrelTerminal::isOnScreen(QObject *object) const
{
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && (widget == this || isAncestorOf(widget));
}

bool SorrelTerminal::handleScreenKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    if (m_panes->handleKey(event))
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (HistoryView *history = m_area ? m_area->history() : nullptr;
        history && history->blocks().handleKey(*event))
        return true;
    if (event->key() == Qt::Key_C && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        copyFromScreen();
        return true;
    }
    const bool listOpen = !m_state->_suggestions.isEmpty() ||
                          !m_state->lineEditor().completion().list().candidates.isEmpty();
    if (m_area && handleHistoryKey(*event, *m_area, listOpen))
        return true;
    if (modifiers == Qt::ControlModifier)
        return handleControlKey(event->key());
    return handleSidebarKey(event);
}

bool SorrelTerminal::handleSidebarKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    if (event->key() != Qt::Key_Shift && event->key() != Qt::Key_E)
        return false;
    const auto others = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // E's own event tells reliably whether a Shift is down, also after a focus change
    // emptied the set while Shift was held.
    const Qt::KeyboardModifiers down =
        event->key() == Qt::Key_E ? event->modifiers() : Qt::KeyboardModifiers();
    if (!m_held.onlyShiftAndE(down) || (event->modifiers() & others))
        return false;
    m_state->toggleSidebar();
    return true;
}

bool SorrelTerminal::startsWindowDrag(QWidget *target, const QPoint &globalPos) const
{
    // Text keeps its own drags: they select. A program's screen keeps them too: they are
    // the program's mouse, or a selection with Shift.
    if (qobject_cast<QLineEdit *>(target) || qobject_cast<QScrollBar *>(target))
        return false;
    // The command input's editor takes its mouse events in its viewport.
    if (qobject_cast<QPlainTextEdit *>(target) ||
        (target->parentWidget() && qobject_cast<QPlainTextEdit *>(target->parentWidget())))
        return false;
    if (QWidget *screen = m_area ? m_area->screenView() : nullptr;
        screen && (target == screen || screen->isAncestorOf(target)))
        return false;
    HistoryView *history = m_area ? m_area->history() : nullptr;
    if (history && target == history->viewport()) {
        const QPoint at = history->viewport()->mapFromGlobal(globalPos);
        if (history->isSelectableAt(at) || history->copyButtonAt(at) >= 0)
            return false;
    }
    return true;
}

void SorrelTerminal::handleMouse(QWidget *target, QMouseEvent *event, bool &consume)
{
    const QPoint global = event->globalPosition().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton)
            return;
        if (m_press.isHandedOn(target, event))
            return;
        setWindowDragged(this, false);
        m_dragManual = false;
        m_dragArmed = startsWindowDrag(target, global);
        m_pressGlobal = global;
        m_windowAtPress = pos();
        m_pressTarget = target;
        return;
    case QEvent::MouseMove:
        if (m_dragManual) {
            move(m_windowAtPress + (global - m_pressGlobal));
            consume = true;
            return;
        }
        if (!m_dragArmed || !(event->buttons() & Qt::LeftButton))
            return;
        if ((global - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragArmed = false;
        setWindowDragged(this, true);
        // A button under the drag must not take its release as a click.
        if (auto *button = qobject_cast<QAbstractButton *>(m_pressTarget.data()))
            button->setDown(false);
        if (!windowHandle() || !windowHandle()->startSystemMove()) {
            m_dragManual = true;
            move(m_windowAtPress + (global - m_pressGlobal));
        }
        consume = true;
        return;
    case QEvent::MouseButtonRelease:
        if (event->button() == Qt::LeftButton) {
            m_dragArmed = false;
            m_dragManual = false;
        }
        return;
    default:
        return;
    }
}

bool SorrelTerminal::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Every key event updates the held keys, wherever it goes (a popup menu, a
        // widget that took the focus meanwhile); seeing one twice changes nothing.
        auto *key = static_cast<QKeyEvent *>(event);
        m_held.update(*key);
        if (keyTrace().enabled && isOnScreen(watched) && watched == QApplication::focusWidget())
            keyTrace().key(*key);
        if (!isOnScreen(watched))
            return false;
        // Only the first receiver counts; a key handed on to parents is the same press.
        QWidget *focus = QApplication::focusWidget();
        if (watched != focus && !(focus == nullptr && watched == this))
            return false;
        // Instances open, switch and close before any view sees the key, the command
        // input's suggestions included.
        if (watched != static_cast<QObject *>(m_area->screenView()) &&
            runInstanceKey(*m_state, instanceKeyOf(*key)))
            return true;
        // The command input asks its own row's handler first, then the binding.
        if (watched == m_area->inputPanel()->input())
            return false;
        // A full-screen program gets every key, Shift+E too: the bindings are the main
        // screen's, and what is typed into a program must never be lost.
        if (watched == static_cast<QObject *>(m_area->screenView()))
            return false;
        // What is typed into the find bar is the text to find, capitals included.
        if (m_area->findBar()->isAncestorOf(focus))
            return handleFindFieldKey(*key, *m_area);
        return handleScreenKey(key);
    }
    case QEvent::Paint:
        if (KeyTrace &trace = keyTrace(); trace.enabled && trace.sinceKey.isValid()) {
            const QRect area = static_cast<QPaintEvent *>(event)->rect();
            trace.painted += QStringLiteral(" %1 %2x%3")
                                 .arg(QString::fromLatin1(watched->metaObject()->className())
                                          .section(QStringLiteral("::"), -1))
                                 .arg(area.width())
                                 .arg(area.height());
        }
        return false;
    case QEvent::WindowDeactivate:
        if (watched == this)
            m_held.clear(); // releases will go elsewhere
        return false;
    case QEvent::Wheel: {
        if (!isOnScreen(watched))
            return false;
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (m_wheel.isHandedOn(static_cast<QWidget *>(watched), wheel))
            return false;
        if (m_held.controlHeld() || (wheel->modifiers() & Qt::ControlModifier))
            m_state->zoomBy(wheelScrollPixels(wheel));
        return false; // observed, never claimed: the list under the pointer still scrolls
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        if (!isOnScreen(watched))
            return false;
        bool consume = false;
        handleMouse(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event), consume);
        return consume;
    }
    default:
        return false;
    }
}

} // namespace sorrel::ui
