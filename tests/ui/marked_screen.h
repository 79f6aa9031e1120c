// A screen whose active instance is an integrated bash (its marks written as in
// marked_fixture.h), for views of blocks that only such a shell makes: a program's own
// links and colours, a running block's terminal screen.
#pragma once

#include "marked_fixture.h"
#include "screen_fixture.h"

namespace sorrel::testing {

// Opens the instance (the screen's second), shows its prompt and returns its shell.
inline FakePtyProcess *openIntegratedBash(Screen &screen)
{
    SorrelTerminalState &state = screen.state();
    state.setLaunchPolicy([] {
        ShellLaunch launch;
        launch.kind = ShellKind::Bash;
        launch.nonce = kNonce;
        return launch;
    });
    state._createNewTerminal(true);
    screen.settle();
    FakePtyProcess *shell = screen.launcher.last();
    if (shell) {
        shell->print(expand(kPrompt).toUtf8());
        screen.settle();
    }
    return shell;
}

// Submits `command` and has the shell echo it and start its output.
inline void startMarkedCommand(Screen &screen, FakePtyProcess &shell, const QString &command)
{
    screen.submit(command);
    shell.print(command.toUtf8() + "\r\n" + expand(QStringLiteral("{C}")).toUtf8());
    screen.settle();
}

} // namespace sorrel::testing
