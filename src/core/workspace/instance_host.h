// What an instance's output pipelines (prompt-rule blocks, marked blocks, full-screen
// routing) ask of the workspace that holds them. It is all they see of it, so each can be
// driven in isolation with a small host of its own.
#pragma once

#include "pty/terminal_defaults.h"

#include <QByteArray>
#include <functional>

namespace sorrel {

class SorrelTerminalInstance;

class InstanceHost
{
public:
    enum class HeldChange : quint8
    {
        RunningGrew,    // the running output took a chunk
        BlockCompleted, // a block took its completed text
    };

    virtual ~InstanceHost() = default;

    // Runs the change to what the views show, then asks for a rebuild on the next frame.
    virtual void changeState(const std::function<void()> &change = {}) = 0;
    // The history shows its end once the next frame is drawn.
    virtual void scrollToBottom() = 0;
    // The workspace's clock, in milliseconds.
    virtual qint64 now() const = 0;
    // The one road to a shell. False when the bytes did not reach it: there is no shell,
    // or it has gone (the instance remembers that).
    virtual bool writeToShell(SorrelTerminalInstance &instance, const QByteArray &bytes) = 0;
    // Counts what the instance holds against the budget for held output. True when older
    // output was elided to stay within it, which is a change to show.
    virtual bool countHeldOutput(SorrelTerminalInstance &instance, HeldChange change) = 0;
    // An allocation for the instance's output failed, and it let go of its running output:
    // room is made for what follows. May throw std::bad_alloc.
    virtual void allocationFailed(SorrelTerminalInstance &instance) { (void)instance; }
    // The size a full-screen program's screen is opened at.
    virtual TerminalSize screenSize() const = 0;
    // A full-screen program drew on its screen.
    virtual void screenDrawn() = 0;
    // The input offers no suggestions while the instance, if it is the one shown, takes
    // keys elsewhere (a screen, a password prompt). Called inside a change.
    virtual void dropSuggestionsFor(const SorrelTerminalInstance &instance) = 0;
};

} // namespace sorrel
