// Toolkit-free stand-ins for the handles the views bind to: the command input's text
// and selection, its focus, the history list's scroll position, the frame clock and
// key events. The UI binds widgets to them; tests drive them directly.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace sorrel {

// What the command input may hold. Its text goes to the shell as it stands when Enter is
// pressed, so it must be exactly what the user sees: one line, no control characters.
// - Line breaks (CR, LF, VT, FF, NEL, U+2028, U+2029) are refused, not shown or split: a
//   line break that reached the shell would run a second command that showed nowhere,
//   and split lines would give running blocks that never complete.
// - Other C0 and C1 controls and DEL are left out: the shell's line editor takes them as
//   keys (^U erases the line, ^C cancels, ESC starts a sequence). A Tab becomes a space,
//   which keeps words apart without asking the shell to complete anything.
// - Bidirectional embeddings, overrides and isolates are left out too: they can show the
//   text in an order other than the one the shell reads.
// - At most kMaxInputLength UTF-16 code units, enough for any 1 MiB of UTF-8; a longer
//   text is refused whole, never cut.
constexpr qsizetype kMaxInputLength = qsizetype(1) << 20;

enum class InputNotice
{
    None,
    ControlsLeftOut, // taken, with control characters left out or made spaces
    SeveralLines,    // refused
    TooLong          // refused
};

bool isInputLineBreak(char16_t c);

// Makes `text` what the command input may hold. `offsets` (carets and selection ends
// into the text; negative ones stand for none) move with what is left out. On a refusal
// the text and the offsets are left as they were.
InputNotice cleanInputText(QString &text, std::span<int> offsets = {});

// The command input's text, selection and composing range. Listeners run at once,
// within the call that changes the value, and only when it really changes. Every text
// it is given is cleaned as above, whatever path it came by.
class InputModel
{
public:
    struct Value
    {
        QString text;
        int selectionBase = -1; // -1: no selection
        int selectionExtent = -1;
        int composingStart = -1; // -1: nothing being composed
        int composingEnd = -1;
        bool operator==(const Value &) const = default;
    };

    const Value &value() const { return m_value; }
    const QString &text() const { return m_value.text; }

    // A text that is refused leaves the value as it was.
    void setValue(const Value &value);
    // Replaces the whole text; the selection is gone until set again.
    void setText(const QString &text);
    void setSelection(int base, int extent);
    void setCaret(int offset) { setSelection(offset, offset); }
    // Empty text, caret at 0.
    void clear();
    // Puts pasted text in place of the selection (at the end when there is none), caret
    // after it. Line breaks that only end the paste are dropped first: copying a line
    // usually takes its break along, and Enter stays the user's to press.
    void paste(QStringView text);
    // What became of the last change of the text; kept until the text next changes.
    InputNotice notice() const { return m_notice; }

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    Value m_value;
    InputNotice m_notice = InputNotice::None;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextId = 1;
    bool m_disposed = false;
};

// Keyboard focus of the command input. A request made while the input is not shown
// is kept until it is.
class FocusHandle : public QObject
{
    Q_OBJECT
public:
    void requestFocus();
    // The view takes a pending request when its input is shown.
    bool takePendingRequest() { return std::exchange(m_pending, false); }
    bool hasPendingRequest() const { return m_pending; }
    bool hasFocus() const { return m_hasFocus; }
    void setHasFocus(bool focus) { m_hasFocus = focus; }
    void dispose() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

signals:
    void focusRequested();

private:
    bool m_pending = false;
    bool m_hasFocus = false;
    bool m_disposed = false;
};

// What a scrollable list offers its scroll handle.
class ScrollTarget
{
public:
    virtual ~ScrollTarget() = default;
    virtual double maxScrollExtent() const = 0;
    virtual void jumpTo(double offset) = 0;
};

// The command history's scroll position, attached to at most one list at a time.
class ScrollHandle
{
public:
    void attach(ScrollTarget *target) { m_target = target; }
    void detach(ScrollTarget *target)
    {
        if (m_target == target)
            m_target = nullptr;
    }
    bool hasClients() const { return m_target != nullptr; }
    void jumpToEnd()
    {
        if (m_target)
            m_target->jumpTo(m_target->maxScrollExtent());
    }
    void dispose() { m_target = nullptr, m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

private:
    ScrollTarget *m_target = nullptr;
    bool m_disposed = false;
};

// The frame clock: a state change asks for a rebuild on the next frame, and work can
// be put off until a frame has been drawn.
class FrameScheduler
{
public:
    virtual ~FrameScheduler() = default;
    virtual void scheduleRebuild() = 0;
    // Runs once, after the next frame has been laid out and drawn. Does not by itself
    // ask for a frame.
    virtual void addPostFrameCallback(std::function<void()> callback) = 0;
};

// A frame clock driven by hand, for headless use.
class ManualFrameScheduler : public FrameScheduler
{
public:
    void scheduleRebuild() override { ++m_rebuildsRequested; }
    void addPostFrameCallback(std::function<void()> callback) override
    {
        m_callbacks.push_back(std::move(callback));
    }
    // Draws a frame: runs the callbacks registered before it.
    void drawFrame()
    {
        auto callbacks = std::move(m_callbacks);
        m_callbacks.clear();
        m_rebuildsRequested = 0;
        for (auto &callback : callbacks)
            callback();
    }
    int rebuildsRequested() const { return m_rebuildsRequested; }
    int pendingCallbacks() const { return int(m_callbacks.size()); }

private:
    std::vector<std::function<void()>> m_callbacks;
    int m_rebuildsRequested = 0;
};

// A key event by what the key means after the layout is applied.
enum class LogicalKey
{
    Other,
    ArrowUp,
    ArrowDown,
    Tab,
    Enter,
    KeyE,
    ShiftLeft,
    ShiftRight,
    ControlLeft,
    ControlRight
};
enum class KeyEventType
{
    Down,
    Repeat,
    Up
};

struct KeyEvent
{
    LogicalKey key = LogicalKey::Other;
    KeyEventType type = KeyEventType::Down;
};

} // namespace sorrel
