/*
 * Passes the views' size and input on to the screens of the workspace's instances. A new size goes
 * to every instance, while keys, text, paste and mouse events go only to the one at the active
 * index, looked up afresh on each call. The input methods return that instance's answer, or false
 * when there is none.
 */
#include "core/full_screen/full_screen_area.h"

#include "core/workspace/terminal_instance.h"

#include <algorithm>

namespace sorrel {

// The list and the index are kept as references, so both must outlive this object.
FullScreenArea::FullScreenArea(const Instances &instances, const qint64 &activeIndex,
                               std::function<void()> drawn)
    : m_instances(instances), m_activeIndex(activeIndex), m_drawn(std::move(drawn))
{}

SorrelTerminalInstance *FullScreenArea::shown() const
{
    // With a non-empty list the index must be within it, as `at` requires.
    return m_instances.isEmpty() ? nullptr : m_instances.at(m_activeIndex).get();
}

void FullScreenArea::resize(int rows, int columns)
{
    // Clamping comes before the comparison, so 0 x 0 counts as 1 x 2 and repeating it does
    // nothing.
    rows = std::max(rows, 1);
    columns = std::max(columns, 2);
    if (rows == m_size.rows && columns == m_size.columns)
        return;
    m_size = {rows, columns};
    bool any = false;
    // The call stands left of `||` so that it runs for each instance even once `any` is true.
    for (const auto &instance : m_instances)
        any = instance->screens().resize(rows, columns) || any;
    if (any && m_drawn)
        m_drawn();
}

bool FullScreenArea::sendKey(TerminalKey key, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = shown();
    return active && active->screens().sendKey(key, modifiers);
}

bool FullScreenArea::sendText(const QString &text, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = shown();
    return active && active->screens().sendText(text, modifiers);
}

bool FullScreenArea::paste(const QString &text)
{
    SorrelTerminalInstance *active = shown();
    return active && active->screens().paste(text);
}

bool FullScreenArea::wheel(int row, int column, bool up, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = shown();
    return active && active->screens().wheel(row, column, up, modifiers);
}

bool FullScreenArea::mouseButton(int row, int column, MouseButton button, bool pressed,
                                 KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = shown();
    return active && active->screens().mouseButton(row, column, button, pressed, modifiers);
}

bool FullScreenArea::mouseMove(int row, int column, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = shown();
    return active && active->screens().mouseMove(row, column, modifiers);
}

} // namespace sorrel
