// The frame clock of the widget screen: state changes ask for one coalesced rebuild
// before the next paint, and post-frame work runs once the window has been laid out
// and painted (its first paint included).
#pragma once

#include "core/workspace/frame_scheduler.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace sorrel::ui {

class WidgetFrameScheduler : public QObject, public FrameScheduler
{
    Q_OBJECT
public:
    explicit WidgetFrameScheduler(QObject *parent = nullptr);

    // The window whose paints count as frames, and the rebuild to run before a frame.
    void attach(QWidget *window, std::function<void()> rebuild);

    void scheduleRebuild() override;
    void addPostFrameCallback(std::function<void()> callback) override;

    bool rebuildPending() const { return m_rebuildPending; }
    int pendingCallbacks() const { return int(m_waiting.size() + m_due.size()); }
    // Frames painted so far; benchmarks and tests read it.
    quint64 framesDrawn() const { return m_frames; }

signals:
    void frameDrawn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runRebuild();
    void runDueCallbacks();

    QPointer<QWidget> m_window;
    std::function<void()> m_rebuild;
    std::vector<std::function<void()>> m_waiting; // for the next frame
    std::vector<std::function<void()>> m_due;     // their frame has been painted
    bool m_rebuildPending = false;
    bool m_runPending = false;
    quint64 m_frames = 0;
};

} // namespace sorrel::ui
