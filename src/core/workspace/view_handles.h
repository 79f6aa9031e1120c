// Toolkit-free handles the views bind to: the command input's keyboard focus and the
// history list's scroll position. The UI attaches its widgets to them; tests drive them
// directly.
#pragma once

#include <QObject>
#include <utility>

namespace sorrel {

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

} // namespace sorrel
