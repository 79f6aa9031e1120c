// Keys of the main screen that act on the history rather than the line: the find bar
// (Ctrl+Shift+F, and Ctrl+F), a page up or down (Shift+PageUp/PageDown, and the plain
// keys while no suggestion list takes them), and its top and end (Ctrl+Home, Ctrl+End).
#pragma once

class QKeyEvent;

namespace sorrel::ui {

class TerminalArea;

// True when the key was taken. `listOpen`: suggestions or completions are shown.
bool handleHistoryKey(const QKeyEvent &event, TerminalArea &area, bool listOpen);

} // namespace sorrel::ui
