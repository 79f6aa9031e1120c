// The shared turn in which the POSIX backend takes the output of shells that are out of
// sight: one piece at a time for one of them, round-robin, for at most a quarter of each
// frame-sized window of the UI thread. The clock and the takers are interfaces, so the
// schedule can be driven without a terminal.
#pragma once

#include <QObject>
#include <QTimer>
#include <deque>

namespace sorrel {

// Monotonic nanoseconds.
class TurnClock
{
public:
    virtual ~TurnClock() = default;
    virtual qint64 nowNs() const noexcept = 0;
};

// Something whose output waits for the turn: a shell's reader.
class TurnTaker
{
public:
    // Takes one piece. The taker may request again (it goes to the back), cancel others,
    // or be destroyed by what it calls; it must cancel itself before it is destroyed.
    virtual void takeInTurn() = 0;

protected:
    ~TurnTaker() = default;
};

class UnwatchedTurn : public QObject
{
public:
    static constexpr qint64 kWindowNs = 16'000'000; // about a frame
    static constexpr qint64 kShareNs = kWindowNs / 4;

    // `clock` outlives the turn.
    explicit UnwatchedTurn(const TurnClock &clock, QObject *parent = nullptr);

    // The program's turn, on the steady clock; lives until the program ends.
    static UnwatchedTurn &instance();

    // Queues the taker for one take; it is told through takeInTurn(). A taker asks once
    // per take: it is queued as often as it asks.
    void request(TurnTaker *taker);
    // Drops every queued take of the taker.
    void cancel(TurnTaker *taker) noexcept;

    qsizetype waiting() const noexcept { return qsizetype(m_waiting.size()); }

private:
    void runOne();
    void schedule();

    const TurnClock &m_clock;
    std::deque<TurnTaker *> m_waiting;
    bool m_scheduled = false;
    qint64 m_windowStart = 0;
    qint64 m_spent = 0; // in the window from m_windowStart
    QTimer m_nextWindow;
};

} // namespace sorrel
