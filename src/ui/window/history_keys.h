// Keys of the main screen that act on the history rather than the line: the find bar
// (Ctrl+Shift+F, and Ctrl+F), a page up or down (Shift+PageUp/PageDown, and the plain
// keys while no suggestion list takes them), and its top and end (Ctrl+Home, Ctrl+End).
#pragma once

class QKeyEvent;

namespace sorrel::ui {

class TerminalArea;

// True when the key was taken. `listOpen`: suggestions or completions are shown.
bool handleHistoryKey(const QKeyEvent &event, TerminalArea &area, bool listOpen);
// The same page keys while the keyboard is in the find bar's field, whose other keys are
// the text to find. Ctrl+Up/Down, which select blocks from the line, do nothing there.
bool handleFindFieldKey(const QKeyEvent &event, TerminalArea &area);

} // namespace sorrel::ui
