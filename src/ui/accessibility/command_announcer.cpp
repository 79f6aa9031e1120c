#include "ui/accessibility/command_announcer.h"

#include "core/workspace/terminal_instance.h"
#include "ui/accessibility/block_description.h"
#include "ui/history/history_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>

namespace sorrel::ui {

AnnouncementStatus::AnnouncementStatus(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("announcements"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
}

void AnnouncementStatus::announce(const QString &message)
{
    m_message = message;
    setAccessibleName(message); // sends the name change itself
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(this, message);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
#else
    // Readers speak a notification when it is shown; the object never really hides, so
    // it is shown anew for each message.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
#endif
}

CommandAnnouncer::CommandAnnouncer(HistoryView *history, QWidget *window)
    : QObject(window), m_history(history), m_window(window),
      m_status(new AnnouncementStatus(window))
{
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &CommandAnnouncer::speakWhenQuiet);
    qApp->installEventFilter(this);
}

CommandAnnouncer::~CommandAnnouncer()
{
    qApp->removeEventFilter(this);
}

void CommandAnnouncer::check()
{
    const SorrelTerminalInstance *instance = m_history ? m_history->shownInstance() : nullptr;
    if (!instance)
        return;
    const auto &blocks = instance->blocks;
    qsizetype finished = blocks.size();
    while (finished > 0 && !blocks.at(finished - 1).isComplete())
        --finished;
    // Another instance shown, or one that began anew: what it already holds is old news.
    if (instance != m_seen || finished < m_finished) {
        m_seen = instance;
        m_finished = finished;
        return;
    }
    if (finished == m_finished)
        return;
    // The newest of the blocks that finished since, that ran a command.
    const qsizetype from = std::exchange(m_finished, finished);
    qsizetype newest = finished - 1;
    while (newest >= from && blocks.at(newest).command().isEmpty())
        --newest;
    if (newest < from)
        return;
    // The end of the block's own text only: laying out a flood's output again, or copying
    // a running view's live text, would stall the frame that completes it.
    const CommandBlock &block = blocks.at(newest);
    const QString &output = block.output();
    m_pending = completionAnnouncement(block, output.last(std::min(output.size(), kTailChars)));
    speakWhenQuiet();
}

void CommandAnnouncer::speakWhenQuiet()
{
    if (m_pending.isEmpty())
        return;
    const qint64 quietFor = m_sinceKey.isValid() ? m_sinceKey.elapsed() : m_pauseMs;
    if (quietFor < m_pauseMs) {
        m_quiet.start(int(m_pauseMs - quietFor));
        return;
    }
    const QString message = std::exchange(m_pending, QString());
    m_status->announce(message);
    emit announced(message);
}

bool CommandAnnouncer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        m_window->isAncestorOf(static_cast<QWidget *>(watched))) {
        m_sinceKey.restart();
        if (!m_pending.isEmpty())
            m_quiet.start(m_pauseMs);
    }
    return false;
}

} // namespace sorrel::ui
