/*
 * Finds blocks that have completed since the previous pass and turns the long ones into desktop
 * notifications while the window is inactive. m_seen keeps, for each instance, how many of its
 * blocks have been dealt with, so check() can be called repeatedly without reporting a block
 * twice. Each notification carries a fresh tag, and m_raised maps that tag to the instance and
 * block; a click returns the tag, which activated() resolves and passes to the show callback.
 */
#include "ui/window/command_notices.h"

#include "core/workspace/terminal_instance.h"

namespace sorrel::ui {

namespace {
constexpr int kMostRaised = 64; // older ones can no longer be clicked back
}

CommandNotices::CommandNotices(std::unique_ptr<Notifier> notifier, Show show, QObject *parent)
    : QObject(parent), m_show(std::move(show))
{
    setNotifier(std::move(notifier));
}

// Replacing the notifier destroys the one before, and its connection goes with it. A null one
// leaves check() counting blocks without raising anything.
void CommandNotices::setNotifier(std::unique_ptr<Notifier> notifier)
{
    m_notifier = std::move(notifier);
    if (m_notifier)
        connect(m_notifier.get(), &Notifier::activated, this, &CommandNotices::activated);
}

CommandNotices::~CommandNotices() = default;

// Each division drops the remainder: 59999 ms is "59 s", 125000 ms is "2 min 5 s" and 3720000 ms
// is "1 h 2 min".
QString CommandNotices::duration(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

void CommandNotices::check(const QList<std::shared_ptr<SorrelTerminalInstance>> &instances,
                           bool windowActive)
{
    std::erase_if(m_seen, [](const auto &entry) { return entry.first.expired(); });
    for (const auto &instance : instances) {
        const QList<CommandBlock> &blocks = instance->blocks;
        auto [it, first] = m_seen.try_emplace(instance, 0);
        qsizetype &seen = it->second;
        // The list can be shorter than at the last call; counting then resumes from its present
        // end.
        if (seen > blocks.size())
            seen = blocks.size();
        // Stops at the first block still running, so that one is looked at again next time. On an
        // instance's first pass completed blocks are only counted.
        while (seen < blocks.size() && blocks.at(seen).isComplete()) {
            const CommandBlock &block = blocks.at(seen);
            if (!first && !windowActive && m_notifier && block.durationMs() >= kLongCommandMs) {
                const quint32 tag = m_nextTag++;
                m_raised.insert(tag, {instance, int(seen)});
                // Keeps the newest 64: raising tag 65 drops tag 1. Below 64 the subtraction wraps
                // to a large number that is not in the table, and nothing is removed.
                m_raised.remove(tag - kMostRaised);
                const QString status =
                    block.exitStatus()
                        ? (*block.exitStatus() == 0
                               ? tr("succeeded")
                               : tr("failed with status %1").arg(*block.exitStatus()))
                        : tr("finished");
                m_notifier->notify(block.command(),
                                   tr("%1 after %2").arg(status, duration(block.durationMs())),
                                   tag);
            }
            ++seen;
        }
    }
}

void CommandNotices::activated(quint32 tag)
{
    const auto it = m_raised.constFind(tag);
    if (it == m_raised.constEnd())
        return;
    // Only a weak reference is kept, so a click after the instance is gone does nothing.
    if (const auto instance = it->instance.lock(); instance && m_show)
        m_show(instance, it->block);
}

} // namespace sorrel::ui
