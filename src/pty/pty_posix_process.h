// One shell of the POSIX backend: its terminal's master side, the thread that reads it,
// the writes the terminal did not take yet, and the phases from running to gone. Output
// reaches the UI thread at once while watched, through the shared turn while not.
#pragma once

#include "pty/pty.h"
#include "pty/pty_posix_reader.h"
#include "pty/unique_fd.h"
#include "pty/unwatched_turn.h"

#include <QSocketNotifier>
#include <QTimer>
#include <sys/types.h>

namespace sorrel {

class PosixPtyProcess final : public PtyProcess, private TurnTaker
{
public:
    // The phases only move forward, and may skip one: the output may end first
    // (Exiting) or the shell (Reaped), and kill() goes straight to Gone.
    enum class Phase
    {
        Running, // output flows and the shell has not been reaped
        Exiting, // the output has ended; the shell is about to be reaped
        Reaped,  // the shell was reaped while its terminal was still held: drained, then Gone
        Gone,    // exited() emitted or kill() called: terminal closed, no more signals
    };

    // Takes over a started shell and the master side of its terminal.
    PosixPtyProcess(pid_t pid, UniqueFd master);
    ~PosixPtyProcess() override;

    // False (with errno) when the terminal cannot be read.
    bool startReading();

    qint64 processId() const override { return m_pid; }
    std::optional<PtyInputMode> inputMode() const override;
    bool resize(int rows, int columns) override;
    bool write(const QByteArray &bytes) override;
    void setWatched(bool watched) override;
    void kill() override;

    Phase phase() const noexcept { return m_phase; }
    // The errno of the write to the terminal that failed; 0 while none has. Once set,
    // every later write() fails at once.
    int writeError() const noexcept { return m_writeError; }

private:
    void transitionTo(Phase next) noexcept;
    bool shellUnreaped() const noexcept { return m_phase < Phase::Reaped; }
    bool outputFlows() const noexcept
    {
        return m_phase == Phase::Running || m_phase == Phase::Reaped;
    }

    void takeInTurn() override;
    void postTakeOutput();
    void takeOutput();
    void takePiece();
    bool flush();
    void failWrite(int error);
    void endOutput();
    void pollProcess();
    void drainLateOutput();
    void finish();
    void stopWatching();

    const pid_t m_pid;
    UniqueFd m_master;
    Phase m_phase = Phase::Running;
    bool m_watched = true;
    bool m_inTurn = false; // waits for the shared turn of unwatched output
    int m_writeError = 0;
    QByteArray m_pending;         // written, not yet taken by the terminal, from m_pendingAt
    qsizetype m_pendingAt = 0;    // what the terminal took of it (cut off now and then)
    PosixTerminalReader m_reader; // reads m_master; stopped before it closes
    QSocketNotifier m_writeNotifier;
    QTimer m_reapTimer;
};

} // namespace sorrel
