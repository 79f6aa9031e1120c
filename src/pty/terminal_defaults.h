// What every new terminal starts with, whatever the OS: its size, the environment a shell
// gets where its own has no value, and the variable that names its starting directory.
// Plain constants free of Qt, so that the Windows backend's Qt-free parts share them.
#pragma once

namespace sorrel {

struct TerminalSize
{
    int rows = 0;
    int columns = 0;
    friend bool operator==(const TerminalSize &, const TerminalSize &) = default;
};

// Blocks are made at this size; a full-screen program has the area's size while it runs.
inline constexpr TerminalSize kDefaultTerminalSize{24, 80};

// A variable a shell is given only where its environment lacks it (in any case, on Windows).
struct EnvironmentDefault
{
    const char *name;
    const char *value;
};

inline constexpr EnvironmentDefault kEnvironmentDefaults[] = {
    {"TERM", "xterm-256color"},
    {"LANG", "en_US.UTF-8"},
};

// Where set, the directory shells start in; otherwise the backend's default (HOME on POSIX).
inline constexpr char kStartDirectoryVariable[] = "USERPROFILE";

} // namespace sorrel
