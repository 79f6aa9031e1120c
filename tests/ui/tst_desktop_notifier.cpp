// Desktop notifications over a real session bus (the test runs in a bus of its own): a
// stand-in notification server on a connection of its own sees the Notify call as a
// desktop would, and its ActionInvoked signal comes back as the notification's tag.
#include "ui/window/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

using namespace sorrel;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString app, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString &app, uint, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.append({app, summary, body, actions, hints});
        return uint(40 + calls.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

} // namespace

class TestDesktopNotifier : public QObject
{
    Q_OBJECT
private slots:
    void notifiesAndComesBackOnItsDefaultAction()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus (run under dbus-run-session)");
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        FakeNotificationServer server;
        QVERIFY(bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));
        const auto signal = [&](const QString &name, QVariantList args) {
            QDBusMessage message = QDBusMessage::createSignal(kPath, kService, name);
            message.setArguments(args);
            QVERIFY(bus.send(message));
        };

        std::unique_ptr<ui::Notifier> notifier = ui::createDesktopNotifier();
        QVERIFY(notifier);
        QSignalSpy activated(notifier.get(), &ui::Notifier::activated);
        notifier->notify(QStringLiteral("Command finished"),
                         QStringLiteral("make <all> && echo ok \u2014 0, 12 s"), 7);
        QTRY_COMPARE(server.calls.size(), 1);
        const FakeNotificationServer::Call &call = server.calls.first();
        QCOMPARE(call.app, QStringLiteral("Sorrel"));
        QCOMPARE(call.summary, QStringLiteral("Command finished"));
        // Servers may read markup in the body: the command's < and & stay text.
        QCOMPARE(call.body, QStringLiteral("make &lt;all&gt; &amp;&amp; echo ok \u2014 0, 12 s"));
        QCOMPARE(call.actions.first(), QStringLiteral("default"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("io.github.sorrel.Sorrel"));

        // Another action, or another program's notification, brings nothing back; the
        // default action on ours brings its tag (once the server's id has come back).
        signal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("other")});
        signal(QStringLiteral("ActionInvoked"), {99u, QStringLiteral("default")});
        QVERIFY(QTest::qWaitFor(
            [&] {
                signal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("default")});
                return !activated.isEmpty();
            },
            5000));
        QCOMPARE(activated.first().first().toUInt(), 7u);
        // Once closed, it is forgotten.
        QTest::qWait(50);
        activated.clear();
        signal(QStringLiteral("NotificationClosed"), {41u, 2u});
        QTest::qWait(50);
        signal(QStringLiteral("ActionInvoked"), {41u, QStringLiteral("default")});
        QTest::qWait(100);
        QVERIFY(activated.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
