// Notifications through org.freedesktop.Notifications on the session bus.
#include "ui/window/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QVariantMap>

namespace sorrel::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Links two numberings: the caller's tag and the id the server assigns. The id is known only once
// the reply to Notify arrives, and the server's signals carry nothing else to tell notifications
// apart.
class DBusNotifier : public Notifier
{
    Q_OBJECT
public:
    DBusNotifier()
    {
        // D-Bus signals are connected by signature text, so the slots' parameter types must match
        // what the server sends; a mismatch would show only at run time.
        QDBusConnection::sessionBus().connect(kService, kPath, kInterface,
                                              QStringLiteral("ActionInvoked"), this,
                                              SLOT(onActionInvoked(uint, QString)));
        QDBusConnection::sessionBus().connect(kService, kPath, kInterface,
                                              QStringLiteral("NotificationClosed"), this,
                                              SLOT(onClosed(uint, uint)));
    }

    // Returns without waiting for the server. A failed call is dropped silently and its tag is
    // never reported back.
    void notify(const QString &title, const QString &body, quint32 tag) override
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // Servers that read markup in the body would take a command's < and & as tags.
        QString plain = body.toHtmlEscaped();
        // The order and types of the arguments are fixed by the Notify method, hence 0u and not 0.
        // That 0 asks for a new notification instead of replacing one, and -1 leaves the time on
        // screen to the server. Actions come in pairs of key and label; "default" is the key
        // onActionInvoked() looks for.
        call << QStringLiteral("Sorrel") << 0u << QStringLiteral("io.github.sorrel.Sorrel") << title
             << plain << QStringList{QStringLiteral("default"), tr("Show")}
             << QVariantMap{{QStringLiteral("desktop-entry"),
                             QStringLiteral("io.github.sorrel.Sorrel")}}
             << -1;
        // Asynchronous, so a slow notification server does not hold up the interface.
        auto *watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, tag](QDBusPendingCallWatcher *done) {
                    const QDBusPendingReply<uint> reply = *done;
                    if (reply.isValid())
                        m_tags.insert(reply.value(), tag);
                    // The watcher is released after success and failure alike; otherwise one would
                    // pile up for every notification.
                    done->deleteLater();
                });
    }

private slots:
    // The signal may concern other programs' notifications, so an id that is not in m_tags is
    // ignored.
    void onActionInvoked(uint id, const QString &action)
    {
        const auto it = m_tags.constFind(id);
        if (it != m_tags.constEnd() && action == u"default")
            emit activated(*it);
    }
    // Forgets the id, which keeps the table from growing; the reason for closing makes no
    // difference.
    void onClosed(uint id, uint) { m_tags.remove(id); }

private:
    QHash<uint, quint32> m_tags; // the server's ids of ours
};

} // namespace

// Null without a session bus, which CommandNotices accepts as having no notifications.
std::unique_ptr<Notifier> createDesktopNotifier()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    return std::make_unique<DBusNotifier>();
}

} // namespace sorrel::ui

#include "notifier_dbus.moc"
