#include "pty/unwatched_turn.h"

#include <QElapsedTimer>
#include <algorithm>

namespace sorrel {

namespace {

class SteadyClock final : public TurnClock
{
public:
    SteadyClock() { m_clock.start(); }
    qint64 nowNs() const noexcept override { return m_clock.nsecsElapsed(); }

private:
    QElapsedTimer m_clock;
};

} // namespace

UnwatchedTurn::UnwatchedTurn(const TurnClock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_windowStart(clock.nowNs())
{
    m_nextWindow.setSingleShot(true);
    m_nextWindow.setTimerType(Qt::PreciseTimer);
    connect(&m_nextWindow, &QTimer::timeout, this, &UnwatchedTurn::runOne);
}

UnwatchedTurn &UnwatchedTurn::instance()
{
    static const SteadyClock clock;
    static auto *turn = new UnwatchedTurn(clock); // lives until the program ends
    return *turn;
}

void UnwatchedTurn::request(TurnTaker *taker)
{
    m_waiting.push_back(taker);
    schedule();
}

void UnwatchedTurn::cancel(TurnTaker *taker) noexcept
{
    std::erase(m_waiting, taker);
}

void UnwatchedTurn::schedule()
{
    if (m_scheduled || m_waiting.empty())
        return;
    m_scheduled = true;
    const qint64 now = m_clock.nowNs();
    if (now - m_windowStart >= kWindowNs) {
        m_windowStart = now;
        m_spent = 0;
    }
    if (m_spent < kShareNs) {
        // Queued: a call queued while the loop runs its queued calls waits for the next
        // pass, so the events between (input first) come before the next piece.
        QMetaObject::invokeMethod(this, &UnwatchedTurn::runOne, Qt::QueuedConnection);
    } else {
        const qint64 rest = m_windowStart + kWindowNs - now;
        m_nextWindow.start(int(std::max<qint64>(1, (rest + 999'999) / 1'000'000)));
    }
}

void UnwatchedTurn::runOne()
{
    if (!m_waiting.empty()) {
        TurnTaker *next = m_waiting.front();
        m_waiting.pop_front();
        const qint64 start = m_clock.nowNs();
        next->takeInTurn(); // may queue itself again, at the back
        m_spent += m_clock.nowNs() - start;
    }
    // Only now: a request made during the take is scheduled with the take's time counted.
    m_scheduled = false;
    schedule();
}

} // namespace sorrel
