// The frame clock the workspace runs on: a state change asks for a rebuild on the next
// frame, and work can be put off until a frame has been drawn. The UI's clock follows
// the window's paints; headless code draws frames by hand.
#pragma once

#include <functional>
#include <vector>

namespace sorrel {

// The frame clock: a state change asks for a rebuild on the next frame, and work can
// be put off until a frame has been drawn.
class FrameScheduler
{
public:
    virtual ~FrameScheduler() = default;
    virtual void scheduleRebuild() = 0;
    // Runs once, after the next frame has been laid out and drawn. Does not by itself
    // ask for a frame.
    virtual void addPostFrameCallback(std::function<void()> callback) = 0;
};

// A frame clock driven by hand, for headless use.
class ManualFrameScheduler : public FrameScheduler
{
public:
    void scheduleRebuild() override { ++m_rebuildsRequested; }
    void addPostFrameCallback(std::function<void()> callback) override
    {
        m_callbacks.push_back(std::move(callback));
    }
    // Draws a frame: runs the callbacks registered before it.
    void drawFrame()
    {
        auto callbacks = std::move(m_callbacks);
        m_callbacks.clear();
        m_rebuildsRequested = 0;
        for (auto &callback : callbacks)
            callback();
    }
    int rebuildsRequested() const { return m_rebuildsRequested; }
    int pendingCallbacks() const { return int(m_callbacks.size()); }

private:
    std::vector<std::function<void()>> m_callbacks;
    int m_rebuildsRequested = 0;
};

} // namespace sorrel
