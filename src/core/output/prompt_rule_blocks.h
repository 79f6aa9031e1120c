// Blocks completed by the prompt rules, for a shell that marks nothing: a block runs until
// output ends like a prompt, and what follows, until the next submission, is still its own
// (it runs again). One per instance, reaching the workspace only through its InstanceHost.
#pragma once

#include "core/output/completed_output.h"
#include "core/output/live_output.h"
#include "core/workspace/instance_host.h"

#include <QString>
#include <QStringView>
#include <QTimer>
#include <memory>

namespace sorrel {

class SorrelTerminalInstance;

class PromptRuleBlocks
{
public:
    // A block that runs again (more output followed its prompt) is completed at its next
    // prompt at once when that is cheap next to the output it took since; otherwise once
    // its output has paused this long, so that a stream of prompt-like chunks does not
    // clean everything again for each of them.
    static constexpr qsizetype kCheapCompletion = 4096;
    static constexpr int kQuietMs = 50;

    PromptRuleBlocks(SorrelTerminalInstance &instance, InstanceHost &host);
    ~PromptRuleBlocks();
    PromptRuleBlocks(const PromptRuleBlocks &) = delete;
    PromptRuleBlocks &operator=(const PromptRuleBlocks &) = delete;

    // A chunk of output: it joins the running output, shows as live text and is read by
    // the prompt rules.
    void output(const QString &chunk);
    // The prompt rules alone on a chunk: the directory a prompt names, and completion
    // when the chunk ends like a prompt.
    void readChunk(QStringView chunk);
    // A submitted command: the last block takes no more output and a new one runs. The
    // caller writes the line to the shell.
    void submit(const QString &command);
    // The shell ended: its running block is completed with what it printed.
    void shellEnded();
    // Marks took over: the output so far is no block's.
    void reset();

    // For the budget: whether the running output shows as live text now (it does not
    // while it waits for its block's completed text), the stripped text kept beside it
    // for completing the block again, how much of a block's output stays whatever output
    // follows, and a block whose characters [from, to) of `oldSize` went (its output is
    // now `text`).
    bool showsLiveOutput() const;
    qsizetype keptTextSize() const { return m_last.unsettled.size(); }
    qsizetype settledLength(qsizetype index) const;
    void blockElided(qsizetype index, qsizetype from, qsizetype to, qsizetype oldSize,
                     const QString &text);

private:
    // A completion being made on a worker. Should the block's output end before it is
    // ready (at a submission or when the shell ends), what came meanwhile is handed over
    // here.
    struct CleaningJob
    {
        bool clearsScreen = false;
        bool closed = false;
        LiveOutput late;
    };
    // How the running output stands towards the last block.
    struct LastBlock
    {
        enum Owner : quint8
        {
            None,      // nothing submitted yet: output only gathers
            Running,   // the last block is running and takes the output
            Cleaning,  // its completed text is being made on a worker; output waits
            Completed, // it is complete; output that adds text makes it run again
        };
        Owner owner = None;
        bool reopened = false;       // running again after it completed
        bool completionDue = false;  // the last chunk ended like a prompt; completion waits
        qsizetype reopenedAt = 0;    // running again: the buffer's size before what came since
        qint64 lastChunkAt = 0;      // the host's clock (ms) at the last chunk
        qsizetype settledLength = 0; // Completed: its output up to here stays, whatever follows
        QString unsettled;           // Completed: the stripped output after that point
        std::shared_ptr<CleaningJob> cleaning;
    };

    void completeLastBlock();
    void settleBlock(qsizetype index, CompletedOutput done);
    void finishCleaning(qsizetype index, const std::shared_ptr<CleaningJob> &job,
                        CompletedOutput done);
    void settleLate(qsizetype index, const CompletedOutput &whole);
    void reopenLastBlock();
    void closeLastBlockOutput();
    void completeWhenQuiet();

    SorrelTerminalInstance &m_instance;
    InstanceHost &m_host;
    LastBlock m_last;
    QTimer m_quietTimer;
};

} // namespace sorrel
