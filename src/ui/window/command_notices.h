// A command that ran 10 s or more and ended while the window was not active gets a desktop
// notification with the command, its status and how long it ran; clicking it brings that
// block back into view.
#pragma once

#include "ui/window/notifier.h"

#include <QHash>
#include <QList>
#include <functional>
#include <map>
#include <memory>

namespace sorrel {
class SorrelTerminalInstance;
}

namespace sorrel::ui {

class CommandNotices : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kLongCommandMs = 10000;
    using Show = std::function<void(const std::shared_ptr<SorrelTerminalInstance> &, int block)>;

    // `notifier` may be null (no notifications on this desktop).
    CommandNotices(std::unique_ptr<Notifier> notifier, Show show, QObject *parent = nullptr);
    ~CommandNotices() override;

    // Another notifier in its place (tests record the calls).
    void setNotifier(std::unique_ptr<Notifier> notifier);

    // Looks at the blocks completed since the last call. Blocks there were when an instance
    // was first seen are not news.
    void check(const QList<std::shared_ptr<SorrelTerminalInstance>> &instances, bool windowActive);

    // "12 s", "3 min 5 s", "1 h 2 min".
    static QString duration(qint64 ms);

private:
    void activated(quint32 tag);

    std::unique_ptr<Notifier> m_notifier;
    Show m_show;
    std::map<std::weak_ptr<SorrelTerminalInstance>, qsizetype, std::owner_less<>> m_seen;
    struct Raised
    {
        std::weak_ptr<SorrelTerminalInstance> instance;
        int block = 0;
    };
    QHash<quint32, Raised> m_raised;
    quint32 m_nextTag = 1;
};

} // namespace sorrel::ui
