// Held output has a budget for the whole app, sized from the memory the process may use.
// Past it a flood pays first: the middle of running output goes, which keeps its start and
// its most recent part; then the middles of finished blocks, oldest first, each keeping
// its head and tail; the instance on screen gives last. One line stands in for what went,
// in the text itself, so that the view, copying and cleaning at completion all see it.
#pragma once

#include "pty/memory_limits.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <unordered_map>

namespace sorrel {

class SorrelTerminalInstance;

// What is counted is the memory the held text takes: two bytes a character of a QString
// (a block's output, a running output's document and current line, the stripped text
// kept for completing a block again), one a byte of a running output's packed lines.
// Text in flight to or from a cleaning worker is not counted.
inline constexpr qint64 kOutputBudget = qint64(1) << 30;
// Never less than this, however little memory there is: below it there is little to show.
inline constexpr qint64 kSmallestOutputBudget = qint64(16) << 20;

// The budget for a process that may use this much memory: at most kOutputBudget, and no
// more than what the smallest limit leaves once the rest of the app has its share, at the
// peak a held byte costs (its copies while it is elided or cleaned).
qint64 outputBudgetFor(const MemoryLimits &limits);

struct OutputLimits
{
    qint64 budget = kOutputBudget;
    // When its middle goes, a running output keeps up to this much of its start (whole
    // lines where they fit) and of its latest part; a finished block keeps as much of its
    // head and tail. Bytes, counted as above.
    qint64 runningHead = kOutputBudget / 1024; // 1 MiB
    qint64 runningRecent = kOutputBudget / 64; // 16 MiB

    // The same proportions for another budget.
    static OutputLimits scaledTo(qint64 budget) { return {budget, budget / 1024, budget / 64}; }
};

// What an elision line stands for: lines, and bytes of the output as it was held, in
// UTF-8 (control sequences were gone already).
struct Elided
{
    qint64 lines = 0;
    qint64 bytes = 0;
};

// "… 3,214,556 lines (412 MB) not kept …", MB being 10^6 bytes, rounded.
QString elisionLine(Elided elided);
// What a line of that form says; nothing for any other line.
std::optional<Elided> parseElisionLine(QStringView line);

class OutputBudget
{
public:
    using Instances = QList<std::shared_ptr<SorrelTerminalInstance>>;

    explicit OutputBudget(OutputLimits limits = {});
    void setLimits(const OutputLimits &limits);
    const OutputLimits &limits() const { return m_limits; }

    // After a chunk reached `instance` (one of `all`): counts what its running output
    // holds now, in constant time, and elides when the whole is past the budget, `shown`
    // (the instance on screen, if any) last. True when blocks changed, which is a state
    // change to show.
    bool afterChunk(const Instances &all, SorrelTerminalInstance &instance,
                    const SorrelTerminalInstance *shown);
    // After a block of `instance` took a completed text: counts its blocks again.
    bool afterCompletion(const Instances &all, SorrelTerminalInstance &instance,
                         const SorrelTerminalInstance *shown);
    // An allocation for held output failed (the instance has let go of its running
    // output): the budget shrinks below what was held then, and the rest is elided to it.
    bool afterAllocationFailure(const Instances &all, const SorrelTerminalInstance *shown);

    // What the budget counted last, closed instances included until it counts afresh.
    qint64 counted() const { return m_total; }
    // What an instance holds now, counted from scratch.
    static qint64 bytesHeldBy(const SorrelTerminalInstance &instance);

private:
    struct Account
    {
        std::weak_ptr<SorrelTerminalInstance> owner;
        qint64 completed = 0; // its blocks' outputs
        qint64 running = 0;   // its running output and the stripped text kept with it
        // The elision line put into the running output's current document and exactly
        // what it stands for (the line itself only shows whole megabytes).
        const void *elidedDocument = nullptr;
        Elided elided;
        bool latestCut = false; // the part kept after it began inside a line
    };

    Account *accountFor(const Instances &all, SorrelTerminalInstance &instance);
    void setRunning(Account &account, const SorrelTerminalInstance &instance);
    bool keepWithinBudget(const Instances &all, const SorrelTerminalInstance *shown);
    void recount(const Instances &all);
    bool elideRunningOutputs(const Instances &all, const SorrelTerminalInstance *shown,
                             qint64 target);
    void elideFinishedBlocks(const Instances &all, const SorrelTerminalInstance *shown,
                             qint64 target);
    bool elideBlockMiddle(SorrelTerminalInstance &instance, qsizetype index, qsizetype headChars,
                          qsizetype tailChars);
    bool elideMiddle(SorrelTerminalInstance &instance, Account &account);

    OutputLimits m_limits;
    std::unordered_map<const SorrelTerminalInstance *, Account> m_accounts;
    qint64 m_total = 0;
    // Counted again and elided when the total passes this: the budget, or more after an
    // elision that could not reach its target, so that it is not tried on every chunk.
    qint64 m_checkAbove = kOutputBudget;
};

} // namespace sorrel
