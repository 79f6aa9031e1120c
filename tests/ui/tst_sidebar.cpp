// The sidebar: rows with titles, statuses and the highlight; close, add and switch; the
// collapsed form; the width animation.
#include "screen_fixture.h"

#include <QLabel>
#include <QToolButton>

using namespace sorrel;
using namespace sorrel::testing;

class TestSidebar : public QObject
{
    Q_OBJECT
private slots:
    void rowsFollowInstances();
    void collapsedForm();
    void noInstancesKeepsAddButton_data();
    void noInstancesKeepsAddButton();
    void widthAnimatesAndTurnsAround();

private:
    static QStringList titles(const Screen &screen);
    static QStringList statuses(const Screen &screen);
    static int highlighted(const Screen &screen);
};

QStringList TestSidebar::titles(const Screen &screen)
{
    QStringList out;
    for (auto *row : screen.sidebar()->rows())
        out << row->title();
    return out;
}

QStringList TestSidebar::statuses(const Screen &screen)
{
    QStringList out;
    for (auto *row : screen.sidebar()->rows())
        out << row->status();
    return out;
}

int TestSidebar::highlighted(const Screen &screen)
{
    int found = -1;
    const auto rows = screen.sidebar()->rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i]->isActive()) {
            if (found >= 0)
                return -2; // more than one
            found = i;
        }
    }
    return found;
}

void TestSidebar::rowsFollowInstances()
{
    Screen screen;
    QCOMPARE(titles(screen), QStringList{"Terminal 1"});
    QCOMPARE(statuses(screen), QStringList{"Connected"});
    QCOMPARE(highlighted(screen), 0);

    // The add button (expanded form), one shell that fails to start, and one that exits.
    QTest::mouseClick(screen.sidebar()->addButton(), Qt::LeftButton);
    screen.launcher.failNext = true;
    QTest::mouseClick(screen.sidebar()->addButton(), Qt::LeftButton);
    QTest::mouseClick(screen.sidebar()->addButton(), Qt::LeftButton);
    screen.settle();
    screen.process(2)->finish();
    screen.settle();
    QCOMPARE(titles(screen), (QStringList{"Terminal 1", "Terminal 2", "Terminal 3", "Terminal 4"}));
    QCOMPARE(statuses(screen), (QStringList{"Connected", "Connected", "No PTY", "Exited"}));
    QCOMPARE(highlighted(screen), 3);

    // A click on a row switches; the close button closes only its row.
    QTest::mouseClick(screen.sidebar()->rows().at(1), Qt::LeftButton);
    screen.settle();
    QCOMPARE(highlighted(screen), 1);
    QTest::mouseClick(screen.sidebar()->rows().at(0)->closeButton(), Qt::LeftButton);
    screen.settle();
    QCOMPARE(titles(screen), (QStringList{"Terminal 1", "Terminal 2", "Terminal 3"}));
    QCOMPARE(statuses(screen), (QStringList{"Connected", "No PTY", "Exited"}));
    QCOMPARE(screen.state()._activeIndex, 0);
    QCOMPARE(highlighted(screen), 0);
    QCOMPARE(screen.launcher.processes.at(0).data(), nullptr); // its shell was let go
}

void TestSidebar::collapsedForm()
{
    Screen screen;
    screen.state()._createNewTerminal();
    screen.settle();
    QTest::mouseClick(screen.sidebar()->toggleButton(), Qt::LeftButton);
    screen.settle();
    QVERIFY(!screen.state()._sidebarExpanded);
    QVERIFY(!screen.sidebar()->isExpandedForm());

    // No title, label, statuses or close buttons; the highlight stays.
    for (QLabel *label : screen.sidebar()->findChildren<QLabel *>()) {
        if (label->isVisible())
            QVERIFY2(label->text().size() == 1, qPrintable(label->text())); // icons only
    }
    for (auto *row : screen.sidebar()->rows())
        QVERIFY(!row->closeButton()->isVisible());
    QCOMPARE(highlighted(screen), 1);

    // A tap still switches; the plain add button adds without asking for focus.
    QTest::mouseClick(screen.sidebar()->rows().at(0), Qt::LeftButton);
    screen.settle();
    QCOMPARE(screen.state()._activeIndex, 0);
    screen.state()._inputFocusNode->takePendingRequest();
    QTest::mouseClick(screen.sidebar()->addButton(), Qt::LeftButton);
    screen.settle();
    QCOMPARE(screen.state()._terminals.size(), 3);
    QCOMPARE(highlighted(screen), 2);
    QVERIFY(!screen.state()._inputFocusNode->hasPendingRequest());
}

void TestSidebar::noInstancesKeepsAddButton_data()
{
    QTest::addColumn<bool>("expanded");
    QTest::newRow("expanded") << true;
    QTest::newRow("collapsed") << false;
}

void TestSidebar::noInstancesKeepsAddButton()
{
    QFETCH(bool, expanded);
    Screen screen;
    if (!expanded)
        screen.state().toggleSidebar();
    screen.state()._closeTerminal(0);
    screen.settle();
    QVERIFY(screen.sidebar()->rows().isEmpty());
    QVERIFY(screen.sidebar()->addButton()->isVisible());
    QTest::mouseClick(screen.sidebar()->addButton(), Qt::LeftButton);
    screen.settle();
    QCOMPARE(titles(screen), QStringList{"Terminal 1"});
}

void TestSidebar::widthAnimatesAndTurnsAround()
{
    Screen screen;
    QCOMPARE(screen.sidebar()->width(), ui::Sidebar::kExpandedWidth); // no animation at start
    QVERIFY(!screen.sidebar()->isAnimating());

    screen.state().toggleSidebar();
    screen.settle();
    QVERIFY(screen.sidebar()->isAnimating());
    QVariantAnimation &animation = screen.sidebar()->widthAnimation();
    QCOMPARE(animation.duration(), ui::Sidebar::kAnimationMs);
    // Held half-way, so that the machine's load does not decide where it stands.
    animation.pause();
    animation.setCurrentTime(ui::Sidebar::kAnimationMs / 2);
    const int midway = screen.sidebar()->width();
    QCOMPARE(midway, (ui::Sidebar::kExpandedWidth + ui::Sidebar::kCollapsedWidth) / 2);

    // Toggling back turns around from where it stands, not from either end.
    screen.state().toggleSidebar();
    screen.settle();
    QCOMPARE(animation.startValue().toInt(), midway);
    QCOMPARE(animation.endValue().toInt(), ui::Sidebar::kExpandedWidth);
    QTRY_COMPARE(screen.sidebar()->width(), ui::Sidebar::kExpandedWidth);
    QVERIFY(!screen.sidebar()->isAnimating());

    screen.state().toggleSidebar();
    QTRY_COMPARE(screen.sidebar()->width(), ui::Sidebar::kCollapsedWidth);
}

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
