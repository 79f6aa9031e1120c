/*
 * Takes storage ahead of appends and hands each newly taken block that is large enough to one
 * process-wide callback, when one is set.
 */
#include "core/output/large_pages.h"

#include <algorithm>
#include <atomic>

namespace sorrel {

namespace {

// Below this the advice would spare a few faults at most.
constexpr std::size_t kAdvisedBytes = std::size_t(4) << 20;

std::atomic<LargePageAdvice> g_advice{nullptr};

template <typename Text> void grow(Text &text, qsizetype more)
{
    const qsizetype needed = text.size() + more;
    if (needed <= text.capacity())
        return;
    // A full text of 1000 characters asked for one more reserves 1500, so small appends seldom
    // move it.
    text.reserve(std::max(needed, text.capacity() + text.capacity() / 2));
    // Counted in bytes: a QString gets there at 2 Mi characters, a QByteArray at 4 Mi.
    const std::size_t bytes = std::size_t(text.capacity()) * sizeof(*text.constData());
    if (const LargePageAdvice advice = g_advice.load(std::memory_order_relaxed);
        advice && bytes >= kAdvisedBytes)
        advice(text.data_ptr().d_ptr());
}

} // namespace

void setLargePageAdvice(LargePageAdvice advice)
{
    g_advice.store(advice, std::memory_order_relaxed);
}

void reserveRoom(QString &text, qsizetype more)
{
    grow(text, more);
}

void reserveRoom(QByteArray &bytes, qsizetype more)
{
    grow(bytes, more);
}

} // namespace sorrel
