// Starting a shell on a new pseudo terminal for the POSIX backend: what is exec'd, with
// which arguments, environment and directory, and the child's side of the fork (a new
// session whose controlling terminal is the pty, nothing else inherited).
#pragma once

#include "pty/pty.h"
#include "pty/unique_fd.h"

#include <optional>
#include <sys/types.h>

namespace sorrel {

struct SpawnResult
{
    pid_t pid = -1;  // the shell, running the program asked for; -1 on failure
    UniqueFd master; // the terminal's master side, close-on-exec and non-blocking
    std::optional<PtyStartFailure> failure;
};

// Starts the program of `options` on a terminal of its size. On failure nothing is left
// open and no child is left unreaped.
SpawnResult spawnShell(const PtyStartOptions &options);

} // namespace sorrel
