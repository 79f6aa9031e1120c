// The shared turn of unwatched output, driven with a hand-moved clock and stub takers:
// who is told in which order, how much of each window the takes may use, and that a
// taker waiting its turn is reached whatever the others do.

#include "pty/unwatched_turn.h"

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>

using namespace sorrel;

namespace {

constexpr qint64 Ms = 1'000'000;

class HandClock final : public TurnClock
{
public:
    qint64 nowNs() const noexcept override { return now; }
    qint64 now = 0;
};

// Stands for a shell's reader: each take "costs" its time on the clock, logs the
// taker's name, and, like a flood, asks again while it has pieces left.
class StubTaker final : public TurnTaker
{
public:
    StubTaker(char name, UnwatchedTurn &turn, HandClock &clock, QByteArray &log)
        : name(name), m_turn(turn), m_clock(clock), m_log(log)
    {}
    ~StubTaker() { m_turn.cancel(this); }

    void ask() { m_turn.request(this); }

    void takeInTurn() override
    {
        m_log += name;
        m_clock.now += costNs;
        if (onTake)
            onTake();
        if (piecesLeft > 0 && --piecesLeft > 0)
            ask();
    }

    const char name;
    qint64 costNs = 0;
    int piecesLeft = 1 << 30; // a flood
    std::function<void()> onTake;

private:
    UnwatchedTurn &m_turn;
    HandClock &m_clock;
    QByteArray &m_log;
};

// One pass of the event loop's queued calls.
void onePass()
{
    QCoreApplication::processEvents();
}

} // namespace

class TestUnwatchedTurn : public QObject
{
    Q_OBJECT

private slots:
    void takesOnePiecePerPassRoundRobin();
    void usesAQuarterOfEachWindow_data();
    void usesAQuarterOfEachWindow();
    void aLateOrCostlyTakerIsNotStarved();
    void cancelledTakersAreNotTold();
};

void TestUnwatchedTurn::takesOnePiecePerPassRoundRobin()
{
    // However many floods wait, each pass of the loop takes one piece, and they take
    // turns in the order they asked; one that runs dry leaves the others going.
    HandClock clock;
    UnwatchedTurn turn(clock);
    QByteArray log;
    StubTaker a('a', turn, clock, log), b('b', turn, clock, log), c('c', turn, clock, log);
    b.piecesLeft = 2;
    a.ask();
    b.ask();
    c.ask();
    QCOMPARE(log, QByteArray()); // nothing runs inside request()
    for (int pass = 1; pass <= 8; ++pass) {
        onePass();
        QCOMPARE(log.size(), pass);
    }
    QCOMPARE(log, QByteArray("abcabcac"));
}

void TestUnwatchedTurn::usesAQuarterOfEachWindow_data()
{
    QTest::addColumn<qint64>("costNs");
    QTest::addColumn<int>("firstWindow"); // pieces before the turn waits for the next window

    // Pieces are taken while less than the share (4 ms of 16) has been used.
    QTest::newRow("1 ms pieces") << 1 * Ms << 4;
    QTest::newRow("3 ms pieces") << 3 * Ms << 2;
    QTest::newRow("one piece over the share") << 6 * Ms << 1;
    QTest::newRow("just under a whole share") << 4 * Ms - 1 << 2;
}

void TestUnwatchedTurn::usesAQuarterOfEachWindow()
{
    QFETCH(qint64, costNs);
    QFETCH(int, firstWindow);
    HandClock clock;
    UnwatchedTurn turn(clock);
    QByteArray log;
    StubTaker a('a', turn, clock, log), b('b', turn, clock, log);
    a.costNs = b.costNs = costNs;
    a.ask();
    b.ask();
    for (int pass = 0; pass < 50; ++pass)
        onePass();
    QCOMPARE(log.size(), firstWindow);

    // Until the window ends nothing more is taken (the turn waits on a timer, however
    // long the loop spins); once the clock reaches it, the takes go on in order.
    QTest::qWait(5);
    for (int pass = 0; pass < 50; ++pass)
        onePass();
    QCOMPARE(log.size(), firstWindow);
    clock.now = UnwatchedTurn::kWindowNs;
    QTRY_VERIFY_WITH_TIMEOUT(log.size() > firstWindow, 2000);
    const QByteArray expected = QByteArray("abababababab").left(log.size());
    QCOMPARE(log, expected);
}

void TestUnwatchedTurn::aLateOrCostlyTakerIsNotStarved()
{
    // A costly flood uses up every window it is in; a cheap one and a shell that asks
    // once, late, still come round within one round of the queue.
    HandClock clock;
    UnwatchedTurn turn(clock);
    QByteArray log;
    StubTaker costly('x', turn, clock, log), cheap('c', turn, clock, log),
        late('l', turn, clock, log);
    costly.costNs = UnwatchedTurn::kWindowNs; // a whole window per piece
    late.piecesLeft = 1;
    costly.ask();
    cheap.ask();
    cheap.onTake = [&] {
        if (log.count('c') == 2)
            late.ask();
    };
    // Each window: the costly piece spends it, then the clock is moved past the window.
    for (int window = 1; log.size() < 8; ++window) {
        const qsizetype before = log.size();
        QTRY_VERIFY_WITH_TIMEOUT(log.size() > before, 2000);
        clock.now = std::max(clock.now, window * UnwatchedTurn::kWindowNs);
    }
    // The late one asked during the cheap one's second take, behind the costly one only.
    QCOMPARE(log.left(8), QByteArray("xcxcxlcx"));
}

void TestUnwatchedTurn::cancelledTakersAreNotTold()
{
    // A taker that is cancelled, or destroyed by another's take, is never told again;
    // the turn goes on with the rest.
    HandClock clock;
    UnwatchedTurn turn(clock);
    QByteArray log;
    StubTaker a('a', turn, clock, log), b('b', turn, clock, log);
    auto doomed = std::make_unique<StubTaker>('d', turn, clock, log);
    a.onTake = [&] { doomed.reset(); };
    a.piecesLeft = 1;
    b.ask();
    b.ask(); // asked twice: queued twice, and cancel drops both
    a.ask();
    doomed->ask();
    turn.cancel(&b);
    QCOMPARE(turn.waiting(), 2);
    for (int pass = 0; pass < 5; ++pass)
        onePass();
    QCOMPARE(log, QByteArray("a"));
    QCOMPARE(turn.waiting(), 0);
}

QTEST_GUILESS_MAIN(TestUnwatchedTurn)
#include "tst_unwatched_turn.moc"
