// Speaks a finished command's status and the last line of its output, politely: never
// while the user is typing (it waits for a pause in the keys), and only for the instance
// shown. Qt 6.8 and later send an announcement event; before that (Debian's Qt 6.4) a
// status object of the notification role takes the message as its name and is shown
// again, which AT-SPI readers speak as a notification.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace sorrel {
class SorrelTerminalInstance;
}

namespace sorrel::ui {

class HistoryView;

// The status object: an empty widget of no size whose name is the last announcement.
class AnnouncementStatus : public QWidget
{
    Q_OBJECT
public:
    explicit AnnouncementStatus(QWidget *parent);
    void announce(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

class CommandAnnouncer : public QObject
{
    Q_OBJECT
public:
    // Typing must have paused this long before anything is said.
    static constexpr int kTypingPauseMs = 1200;
    // Characters at an output's end that its last line is looked for in.
    static constexpr qsizetype kTailChars = 4096;

    CommandAnnouncer(HistoryView *history, QWidget *window);
    ~CommandAnnouncer() override;

    // Looks for a block of the shown instance that finished since the last look; called
    // after each rebuild of the views.
    void check();
    void setTypingPause(int ms) { m_pauseMs = ms; }
    AnnouncementStatus *status() const { return m_status; }
    // What waits for typing to pause; empty when nothing does.
    const QString &pending() const { return m_pending; }

signals:
    void announced(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void speakWhenQuiet();

    HistoryView *m_history;
    QWidget *m_window;
    AnnouncementStatus *m_status;
    const SorrelTerminalInstance *m_seen = nullptr; // the instance the counts below are of
    qsizetype m_finished = 0;                       // its blocks that had finished
    QString m_pending;
    QTimer m_quiet;
    QElapsedTimer m_sinceKey;
    int m_pauseMs = kTypingPauseMs;
};

} // namespace sorrel::ui
