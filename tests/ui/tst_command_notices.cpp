// Notifications of long commands: only a command of 10 s or more that ends while the
// window is not active raises one, with its command, status and duration; clicking it
// shows that instance and block.
#include "screen_fixture.h"
#include "ui/window/command_notices.h"

using namespace sorrel;
using namespace sorrel::testing;

namespace {

// Stands in for the desktop's notifier: notify() records what it is given instead of showing it,
// and click() plays the user's click by emitting the tag through activated.
class FakeNotifier : public ui::Notifier
{
public:
    struct Call
    {
        QString title, body;
        quint32 tag;
    };
    void notify(const QString &title, const QString &body, quint32 tag) override
    {
        calls->append({title, body, tag});
    }
    void click(quint32 tag) { emit activated(tag); }
    // Held by shared pointer because the notifier itself is moved away: a test that copies this
    // pointer first can go on reading the calls.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
};

// A finished block. Its duration is the ms given, not measured, so a 50 s command costs no
// waiting.
CommandBlock done(const QString &command, std::optional<int> status, qint64 ms)
{
    return CommandBlock(command, QDateTime::currentDateTime()).copyWith("out", status, ms);
}

} // namespace

class TestCommandNotices : public QObject
{
    Q_OBJECT
private slots:
    void rule_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("raised");
        QTest::newRow("10 s, window away") << qint64(10000) << false << true;
        QTest::newRow("just under 10 s") << qint64(9999) << false << false;
        QTest::newRow("long, window active") << qint64(60000) << true << false;
        QTest::newRow("duration not known") << qint64(-1) << false << false;
    }
    void rule()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, active);
        QFETCH(bool, raised);
        Screen screen;
        auto notifier = std::make_unique<FakeNotifier>();
        const auto calls = notifier->calls;
        ui::CommandNotices notices(std::move(notifier), {});
        auto &terminals = screen.state()._terminals;
        terminals[0]->blocks.append(done("make", 0, 50000));
        // The first check takes in "make" without a call, although it ran 50 s and the window
        // counts as away.
        notices.check(terminals, false); // what was there before is no news
        QVERIFY(calls->isEmpty());

        terminals[0]->blocks.append(done("make all", 2, ms));
        // Index 2 has neither status nor duration yet, so the two checks below must pass over it
        // without marking it as dealt with.
        terminals[0]->blocks.append(CommandBlock("sleep 99", QDateTime::currentDateTime()));
        notices.check(terminals, active);
        notices.check(terminals, active); // each block once
        QCOMPARE(calls->size(), raised ? 1 : 0);
        if (raised) {
            QCOMPARE(calls->at(0).title, QStringLiteral("make all"));
            QCOMPARE(calls->at(0).body, QStringLiteral("failed with status 2 after 10 s"));
        }
        // The running block counts once it ends.
        terminals[0]->blocks[2] = terminals[0]->blocks[2].copyWith("", 0, 99000);
        // The window is away here whatever the row says, so 99000 ms (60 + 39 s) raises one call
        // in each row. "make all" is not made up for: in the 60 s row, passed over while the
        // window was active, the count is 1, not 2.
        notices.check(terminals, false);
        QCOMPARE(calls->size(), raised ? 2 : 1);
        QCOMPARE(calls->last().body, QStringLiteral("succeeded after 1 min 39 s"));
    }

    void durations()
    {
        QCOMPARE(ui::CommandNotices::duration(10000), QStringLiteral("10 s"));
        QCOMPARE(ui::CommandNotices::duration(185000), QStringLiteral("3 min 5 s"));
        QCOMPARE(ui::CommandNotices::duration(3720000), QStringLiteral("1 h 2 min"));
    }

    void clickShowsTheBlock()
    {
        Screen screen;
        auto notifier = std::make_unique<FakeNotifier>();
        // Taken before the move, since the unique_ptr is empty afterwards; the screen's notices
        // own the object from then on.
        FakeNotifier *fake = notifier.get();
        screen.root->notices().setNotifier(std::move(notifier));
        SorrelTerminalState &state = screen.state();
        // Opens a second instance, which becomes the active one, so the click has to switch back
        // as well as scroll.
        QTest::keyClick(screen.input(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        screen.settle();
        QCOMPARE(state._activeIndex, 1);

        // A long command ends in the first instance while the window is elsewhere.
        for (int i = 0; i < 40; ++i)
            state._terminals[0]->blocks.append(done(QStringLiteral("ls %1").arg(i), 0, 5));
        screen.root->notices().check(state._terminals, true);
        // Lands at index 40, behind the 40 short blocks; the 40 after it keep it away from the end
        // of the history.
        state._terminals[0]->blocks.append(done("make", 0, 12000));
        for (int i = 0; i < 40; ++i)
            state._terminals[0]->blocks.append(done(QStringLiteral("pwd %1").arg(i), 0, 5));
        screen.root->notices().check(state._terminals, false);
        QCOMPARE(fake->calls->size(), 1);

        // The tag is read back from the recorded call, as the test does not assume how tags are
        // made.
        fake->click(fake->calls->at(0).tag);
        screen.settle();
        QCOMPARE(state._activeIndex, 0);
        ui::HistoryView &history = *screen.history();
        // 40 short blocks, "make" and 40 more. The view stands at the top of block 40, rounded
        // down to a whole pixel.
        QCOMPARE(history.blockCount(), 81);
        QCOMPARE(history.scrollPosition(), std::floor(history.blockRect(40).top()));
        // A tag never raised does nothing.
        fake->click(999);
        QCOMPARE(state._activeIndex, 0);
    }
};

QTEST_MAIN(TestCommandNotices)
#include "tst_command_notices.moc"
