// A launcher and shell process that live in memory: tests push output into them and
// read back what the workspace wrote, without a real shell.
#pragma once

#include "pty/pty.h"

#include <QList>
#include <QPointer>

namespace sorrel::testing {

class FakePtyProcess : public PtyProcess
{
    Q_OBJECT
public:
    qint64 processId() const override { return 4242; }
    bool write(const QByteArray &bytes) override
    {
        written += bytes;
        return !failWrites;
    }
    std::optional<PtyInputMode> inputMode() const override { return mode; }
    bool resize(int rows, int columns) override
    {
        resizes.append({rows, columns});
        return !failWrites;
    }
    void setWatched(bool on) override { watched = on; }
    void kill() override
    {
        ++killCount;
        if (killLog)
            ++*killLog;
    }

    // What the shell "prints", delivered as the backend would: one chunk per call.
    void print(const QByteArray &bytes) { emit outputReceived(bytes); }
    void finish() { emit exited(); }

    QByteArray written;
    std::optional<PtyInputMode> mode; // what the terminal's settings say, when anything
    bool failWrites = false;          // also fails resizes: the shell has gone
    QList<TerminalSize> resizes;      // oldest first
    bool watched = true;
    int killCount = 0;
    int *killLog = nullptr; // outlives the process: counts kills for the launcher
};

class FakePtyLauncher : public PtyLauncher
{
public:
    PtyStartResult start(const PtyStartOptions &options) override
    {
        starts.append(options);
        if (failNext) {
            failNext = false;
            return {nullptr, QStringLiteral("Failed to create PTY: no such file")};
        }
        auto process = std::make_unique<FakePtyProcess>();
        process->killLog = &kills;
        processes.append(process.get());
        return {std::move(process), {}};
    }

    FakePtyProcess *last() const { return processes.isEmpty() ? nullptr : processes.last().data(); }

    QList<PtyStartOptions> starts;
    QList<QPointer<FakePtyProcess>> processes; // null once the workspace let go of one
    bool failNext = false;
    int kills = 0;
};

} // namespace sorrel::testing
