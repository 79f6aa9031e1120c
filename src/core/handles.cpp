/*
 * Funnels each change of text, selection or emptiness through setValue, which stores the value and
 * calls the listeners only when it differs from the current one.
 */
#include "handles.h"

namespace sorrel {

void InputModel::setValue(const Value &value)
{
    if (value == m_value)
        return;
    m_value = value;
    // Copy first: a listener may add or remove listeners.
    const auto listeners = m_listeners;
    // A listener removed during this loop is still called, since the copy holds it.
    for (const auto &entry : listeners)
        entry.second();
}

void InputModel::setText(const QString &text)
{
    setValue(Value{text});
}

void InputModel::setSelection(int base, int extent)
{
    Value next = m_value;
    next.selectionBase = base;
    next.selectionExtent = extent;
    setValue(next);
}

void InputModel::clear()
{
    setValue(Value{QString(), 0, 0});
}

int InputModel::addListener(std::function<void()> listener)
{
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void InputModel::removeListener(int id)
{
    m_listeners.erase(id);
}

void InputModel::dispose()
{
    m_listeners.clear();
    m_disposed = true;
}

void FocusHandle::requestFocus()
{
    // Set before the signal, so that a directly connected slot already finds it true.
    m_pending = true;
    emit focusRequested();
}

} // namespace sorrel
