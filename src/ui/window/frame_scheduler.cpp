#include "ui/window/frame_scheduler.h"

#include <QEvent>

namespace sorrel::ui {

WidgetFrameScheduler::WidgetFrameScheduler(QObject *parent) : QObject(parent) {}

void WidgetFrameScheduler::attach(QWidget *window, std::function<void()> rebuild)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_rebuild = std::move(rebuild);
    if (m_window)
        m_window->installEventFilter(this);
}

void WidgetFrameScheduler::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // Posted events run before the window's update request (posted at low priority), so
    // the rebuild lands in the frame that follows it.
    QMetaObject::invokeMethod(this, &WidgetFrameScheduler::runRebuild, Qt::QueuedConnection);
}

void WidgetFrameScheduler::runRebuild()
{
    m_rebuildPending = false;
    if (m_rebuild)
        m_rebuild();
    // Post-frame work waits for a paint; make sure the rebuild is followed by one even
    // when it changed nothing visible.
    if (m_window && !m_waiting.empty())
        m_window->update();
}

void WidgetFrameScheduler::addPostFrameCallback(std::function<void()> callback)
{
    m_waiting.push_back(std::move(callback));
}

bool WidgetFrameScheduler::eventFilter(QObject *watched, QEvent *event)
{
    // A top-level widget receives UpdateRequest for every repaint of the window after the
    // first, and a Paint event for the first full paint on exposure.
    if (watched == m_window &&
        (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint)) {
        // Only the work registered before this frame is due; later work waits.
        for (auto &callback : m_waiting)
            m_due.push_back(std::move(callback));
        m_waiting.clear();
        if (!m_runPending) {
            m_runPending = true;
            // Queued: runs once this paint has been finished and flushed.
            QMetaObject::invokeMethod(this, &WidgetFrameScheduler::runDueCallbacks,
                                      Qt::QueuedConnection);
        }
    }
    return false;
}

void WidgetFrameScheduler::runDueCallbacks()
{
    m_runPending = false;
    ++m_frames;
    auto due = std::move(m_due);
    m_due.clear();
    for (auto &callback : due)
        callback();
    emit frameDrawn();
}

} // namespace sorrel::ui
