// A key press as the workspace reads it: what the key means after the layout is applied,
// and whether it went down, repeated or came up. The UI translates its toolkit's events
// into these.
#pragma once

namespace sorrel {

// A key event by what the key means after the layout is applied.
enum class LogicalKey
{
    Other,
    ArrowUp,
    ArrowDown,
    Tab,
    Enter,
    Escape,
    KeyE,
    ShiftLeft,
    ShiftRight,
    ControlLeft,
    ControlRight,
    // The command line's editing keys.
    ArrowLeft,
    ArrowRight,
    Home,
    End,
    Backspace,
    Letter // `letter` says which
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
    char letter = 0; // 'a' to 'z' for LogicalKey::Letter
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool plain() const { return !shift && !control && !alt; }
};

} // namespace sorrel
