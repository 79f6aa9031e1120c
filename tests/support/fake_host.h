// An InstanceHost that records what an instance's pipelines ask of it, with a clock
// moved by hand, so that they can be driven without a workspace or a launcher.
#pragma once

#include "core/workspace/instance_host.h"

#include <QByteArray>

namespace sorrel::testing {

struct FakeHost : InstanceHost
{
    void changeState(const std::function<void()> &change) override
    {
        if (change)
            change();
        ++changes;
    }
    void scrollToBottom() override { ++scrolls; }
    qint64 now() const override { return clock; }
    bool writeToShell(SorrelTerminalInstance &, const QByteArray &bytes) override
    {
        written += bytes;
        return true;
    }
    bool countHeldOutput(SorrelTerminalInstance &, HeldChange change) override
    {
        ++(change == HeldChange::RunningGrew ? chunksCounted : completionsCounted);
        return false;
    }
    TerminalSize screenSize() const override { return size; }
    void screenDrawn() override { ++draws; }
    void dropSuggestionsFor(const SorrelTerminalInstance &) override { ++suggestionsDropped; }

    qint64 clock = 0;
    TerminalSize size{40, 120};
    QByteArray written;
    int changes = 0;
    int scrolls = 0;
    int chunksCounted = 0;
    int completionsCounted = 0;
    int draws = 0;
    int suggestionsDropped = 0;
};

} // namespace sorrel::testing
