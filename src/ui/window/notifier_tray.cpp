// Notifications as the tray icon's message (Windows), shown while one is raised.
#include "ui/window/notifier.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace sorrel::ui {

namespace {

class TrayNotifier : public Notifier
{
public:
    TrayNotifier()
    {
        m_tray.setIcon(QApplication::windowIcon());
        m_tray.setToolTip(QStringLiteral("Sorrel"));
        connect(&m_tray, &QSystemTrayIcon::messageClicked, this, [this] {
            m_tray.hide();
            emit activated(m_lastTag);
        });
    }
    void notify(const QString &title, const QString &body, quint32 tag) override
    {
        m_lastTag = tag; // the tray shows one message at a time
        m_tray.show();
        m_tray.showMessage(title, body, QSystemTrayIcon::Information);
    }

private:
    QSystemTrayIcon m_tray;
    quint32 m_lastTag = 0;
};

} // namespace

std::unique_ptr<Notifier> createDesktopNotifier()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return std::make_unique<TrayNotifier>();
}

} // namespace sorrel::ui
