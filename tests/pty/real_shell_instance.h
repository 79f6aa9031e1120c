// A workspace whose first instance runs a real integrated shell in a throwaway home, for
// the tests that type into it as a user does: the state, its frames, and the nonce of
// the launch it ran.
#pragma once

#include "integrated_shells.h"

#include <functional>

namespace sorrel::testing {

class RealShellInstance
{
public:
    explicit RealShellInstance(PtyLauncher &launcher) : state(launcher, frames) {}

    // Opens the first instance through `launch`, which stays the policy for later ones;
    // true once its shell is up and reports the home as its directory.
    bool open(std::function<ShellLaunch()> launch)
    {
        state.setLaunchPolicy([this, launch = std::move(launch)] {
            ShellLaunch made = launch();
            nonce = made.nonce;
            return made;
        });
        state.initState();
        frames.drawFrame();
        const SorrelTerminalInstance *opened = state.activeInstance();
        return opened && opened->pty &&
               QTest::qWaitFor([&] { return opened->cwd == home; }, Timeout);
    }

    SorrelTerminalInstance &instance() const { return *state.activeInstance(); }

    // Types `exit` and waits for the shell to end, before the home goes.
    bool exit()
    {
        state._sendCommandToActive(u"exit"_s);
        const SorrelTerminalInstance &ended = instance();
        const bool gone = QTest::qWaitFor([&] { return ended.shellExited; }, Timeout);
        state.dispose();
        return gone;
    }

    // Declared before the state: the shell is gone before its home is removed.
    QTemporaryDir homeDir;
    const QString home = homeDir.path();
    ManualFrameScheduler frames;
    SorrelTerminalState state;
    QString nonce;
};

} // namespace sorrel::testing
