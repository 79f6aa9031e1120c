// The area of the window that shows full-screen programs, as the workspace sees it: its
// size in cells, as the views last said, which every open screen takes, and the keys,
// paste and wheel the views send to the shown instance's program.
#pragma once

#include "core/workspace/instance_host.h"
#include "vt/terminal_screen.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace sorrel {

class SorrelTerminalInstance;

class FullScreenArea
{
public:
    using Instances = QList<std::shared_ptr<SorrelTerminalInstance>>;

    // Reads the workspace's instances and the index of the shown one as they stand at
    // each call; `drawn` is told when screens took a new size.
    FullScreenArea(const Instances &instances, const qint64 &activeIndex,
                   std::function<void()> drawn);

    TerminalSize size() const { return m_size; }
    int rows() const { return m_size.rows; }
    int columns() const { return m_size.columns; }
    // The views say how many cells the area holds (at least 1 x 2).
    void resize(int rows, int columns);

    // To the shown instance's program; each false, and nothing sent, when it has no
    // screen open.
    bool sendKey(TerminalKey key, KeyModifiers modifiers = {});
    bool sendText(const QString &text, KeyModifiers modifiers = {});
    bool paste(const QString &text);
    bool wheel(int row, int column, bool up, KeyModifiers modifiers = {});
    // Mouse buttons and moves, reported only as the program asked; false when nothing went.
    bool mouseButton(int row, int column, MouseButton button, bool pressed,
                     KeyModifiers modifiers = {});
    bool mouseMove(int row, int column, KeyModifiers modifiers = {});

private:
    SorrelTerminalInstance *shown() const;

    const Instances &m_instances;
    const qint64 &m_activeIndex;
    std::function<void()> m_drawn;
    TerminalSize m_size = kDefaultTerminalSize;
};

} // namespace sorrel
