// A workspace over a fake launcher with a hand-driven frame clock, for the tests that
// drive it the way the views do.
#pragma once

#include "core/workspace/frame_scheduler.h"
#include "core/workspace/terminal_state.h"
#include "fake_pty.h"

namespace sorrel::testing {

// A workspace over a fake launcher, with the given number of instances open.
struct WorkspaceFixture
{
    FakePtyLauncher launcher;
    ManualFrameScheduler frames;
    SorrelTerminalState state{launcher, frames};

    explicit WorkspaceFixture(int instances = 1)
    {
        state.initState();
        if (instances > 0)
            frames.drawFrame(); // the first instance starts after the first frame
        for (int i = 1; i < instances; ++i)
            state._createNewTerminal();
        state._inputFocusNode->takePendingRequest();
    }
    SorrelTerminalInstance &active() { return *state.activeInstance(); }
    FakePtyProcess &shell() { return *launcher.last(); }
    // The place of the one instance whose output is watched; -1 unless exactly one is.
    qsizetype watched() const
    {
        qsizetype found = -1;
        for (qsizetype i = 0; i < state._terminals.size(); ++i) {
            if (static_cast<FakePtyProcess *>(state._terminals.at(i)->pty.get())->watched)
                found = found < 0 ? i : -2;
        }
        return found < 0 ? -1 : found;
    }
    void type(const QString &text)
    {
        state._commandController->setText(text);
        state._commandController->setCaret(int(text.size()));
    }
    bool press(LogicalKey key, KeyEventType type = KeyEventType::Down)
    {
        return state._handleInputKey({key, type});
    }
};

} // namespace sorrel::testing
