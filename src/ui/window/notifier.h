// Desktop notifications behind one small interface: freedesktop notifications over D-Bus
// on Linux, the tray icon's message on Windows, nothing where neither is built. A click on
// one comes back as activated() with the tag it was raised with.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace sorrel::ui {

class Notifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void notify(const QString &title, const QString &body, quint32 tag) = 0;

signals:
    void activated(quint32 tag);
};

// The platform's notifier (see notifier_dbus.cpp, notifier_tray.cpp, notifier_none.cpp).
std::unique_ptr<Notifier> createDesktopNotifier();

} // namespace sorrel::ui
