// A broadcast channel for the UI thread: values go to the listeners present when they
// are published, in order, after the publishing step has returned. Nothing is replayed
// or retained, and a closed channel takes no more values.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace sorrel {

template <typename T> class BroadcastChannel
{
    struct State
    {
        std::map<int, std::function<void(const T &)>> listeners;
        std::map<int, std::function<void()>> onDone;
        int nextId = 1;
        bool closed = false;
    };

public:
    // Ends its listening when destroyed or cancelled.
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<State> state, int id) : m_state(std::move(state)), m_id(id) {}
        Subscription(Subscription &&other) noexcept { *this = std::move(other); }
        Subscription &operator=(Subscription &&other) noexcept
        {
            cancel();
            m_state = std::move(other.m_state);
            m_id = std::exchange(other.m_id, 0);
            return *this;
        }
        ~Subscription() { cancel(); }
        void cancel()
        {
            if (auto state = m_state.lock()) {
                state->listeners.erase(m_id);
                state->onDone.erase(m_id);
            }
            m_state.reset();
            m_id = 0;
        }
        bool isActive() const
        {
            auto state = m_state.lock();
            return state && state->listeners.count(m_id);
        }

    private:
        std::weak_ptr<State> m_state;
        int m_id = 0;
    };

    BroadcastChannel() : m_state(std::make_shared<State>()), m_context(new QObject) {}

    [[nodiscard]] Subscription listen(std::function<void(const T &)> onValue,
                                      std::function<void()> onDone = {})
    {
        if (m_state->closed)
            return {};
        const int id = m_state->nextId++;
        m_state->listeners.emplace(id, std::move(onValue));
        if (onDone)
            m_state->onDone.emplace(id, std::move(onDone));
        return Subscription(m_state, id);
    }

    // False when the channel is closed: the value goes nowhere.
    bool add(const T &value)
    {
        if (m_state->closed)
            return false;
        std::vector<int> audience;
        for (const auto &entry : m_state->listeners)
            audience.push_back(entry.first);
        if (audience.empty())
            return true; // published while nobody listens: lost
        QMetaObject::invokeMethod(
            m_context.get(),
            [weak = std::weak_ptr<State>(m_state), audience = std::move(audience), value] {
                for (int id : audience) {
                    // A listener may cancel others (or itself) while being called.
                    auto state = weak.lock();
                    if (!state)
                        return;
                    auto it = state->listeners.find(id);
                    if (it != state->listeners.end()) {
                        auto listener = it->second;
                        listener(value);
                    }
                }
            },
            Qt::QueuedConnection);
        return true;
    }

    void close()
    {
        if (m_state->closed)
            return;
        m_state->closed = true;
        // Values already published still arrive, then every listener hears the end.
        QMetaObject::invokeMethod(
            m_context.get(),
            [weak = std::weak_ptr<State>(m_state)] {
                auto state = weak.lock();
                if (!state)
                    return;
                auto done = std::move(state->onDone);
                state->onDone.clear();
                state->listeners.clear();
                for (auto &entry : done)
                    entry.second();
            },
            Qt::QueuedConnection);
    }

    bool isClosed() const { return m_state->closed; }
    bool hasListeners() const { return !m_state->listeners.empty(); }

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context; // queued deliveries die with the channel
};

} // namespace sorrel
