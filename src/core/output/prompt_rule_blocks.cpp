#include "core/output/prompt_rule_blocks.h"

#include "core/output/clean_aside.h"
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"
#include "core/workspace/terminal_instance.h"

#include <QDateTime>
#include <algorithm>
#include <new>
#include <utility>

using namespace Qt::StringLiterals;

namespace sorrel {

PromptRuleBlocks::PromptRuleBlocks(SorrelTerminalInstance &instance, InstanceHost &host)
    : m_instance(instance), m_host(host)
{
    m_quietTimer.setSingleShot(true);
    QObject::connect(&m_quietTimer, &QTimer::timeout, m_instance.pendingWork(), [this] {
        try {
            completeWhenQuiet();
        } catch (const std::bad_alloc &) {
            m_instance.allocationFailed();
        }
    });
}

PromptRuleBlocks::~PromptRuleBlocks() = default;

void PromptRuleBlocks::output(const QString &chunk)
{
    SorrelTerminalInstance &instance = m_instance;
    instance.outputBuffer.append(chunk);
    if (instance.outputStream.isClosed())
        return; // the instance has been killed: nothing more to show
    m_last.lastChunkAt = m_host.now();
    // Nothing a command prints is lost: output that comes after its block completed, and
    // before the next submission, is that block's too. It runs again and shows it at
    // once, and its completed text is made again from the whole at the next prompt (or
    // at the next submission). Control sequences alone add nothing to show.
    if (m_last.owner == LastBlock::Completed && instance.outputBuffer.hasText())
        reopenLastBlock();
    // Output that waits for its block's completed text is no block's live text yet.
    if (showsLiveOutput())
        instance.outputStream.add(instance.outputBuffer.snapshot());
    readChunk(chunk);
    // Past the budget for held output, the oldest output goes (see output_budget.h).
    if (m_host.countHeldOutput(instance, InstanceHost::HeldChange::RunningGrew))
        m_host.changeState();
    m_host.scrollToBottom();
}

void PromptRuleBlocks::readChunk(QStringView chunk)
{
    if (auto directory = promptDirectory(chunk))
        m_instance.cwd = *directory;
    m_last.completionDue = false; // only the last chunk counts
    if (!endsWithPrompt(chunk))
        return;
    if (m_last.owner == LastBlock::Cleaning) {
        m_last.completionDue = true; // once the block has its text, and this output too
        return;
    }
    if (m_instance.currentCommand.isEmpty() || m_instance.blocks.isEmpty())
        return;
    if (m_last.reopened) {
        const qsizetype whole = m_instance.outputBuffer.size();
        const qsizetype added = whole - m_last.reopenedAt;
        if (whole > kCheapCompletion && 4 * added < whole) {
            m_last.completionDue = true;
            if (!m_quietTimer.isActive())
                m_quietTimer.start(kQuietMs);
            return;
        }
    }
    completeLastBlock();
}

void PromptRuleBlocks::submit(const QString &command)
{
    closeLastBlockOutput();
    m_last.owner = LastBlock::Running;
    m_instance.currentCommand = command;
    m_instance.outputBuffer.clear();
    m_host.changeState(
        [&] { m_instance.blocks.append(CommandBlock(command, QDateTime::currentDateTime())); });
}

void PromptRuleBlocks::shellEnded()
{
    if (!m_instance.currentCommand.isEmpty() && !m_instance.blocks.isEmpty())
        completeLastBlock();
    closeLastBlockOutput();
}

void PromptRuleBlocks::reset()
{
    m_last = LastBlock();
}

bool PromptRuleBlocks::showsLiveOutput() const
{
    return m_last.owner != LastBlock::Cleaning && m_last.owner != LastBlock::Completed;
}

qsizetype PromptRuleBlocks::settledLength(qsizetype index) const
{
    const qsizetype size = m_instance.blocks.at(index).output().size();
    if (index == m_instance.blocks.size() - 1 && m_last.owner == LastBlock::Completed)
        return std::min(m_last.settledLength, size);
    return size;
}

void PromptRuleBlocks::blockElided(qsizetype index, qsizetype from, qsizetype to, qsizetype oldSize,
                                   const QString &text)
{
    if (index != m_instance.blocks.size() - 1 || m_last.owner != LastBlock::Completed)
        return;
    if (to <= m_last.settledLength) {
        m_last.settledLength += text.size() - oldSize; // what follows the cut moved
        return;
    }
    // The cut took the rest along: should more output follow, the block runs again from
    // the line, cleaned anew with what comes.
    m_last.settledLength = from;
    m_last.unsettled = text.sliced(from) + u'\n';
}

void PromptRuleBlocks::completeWhenQuiet()
{
    if (!m_last.completionDue || m_last.owner != LastBlock::Running ||
        m_instance.currentCommand.isEmpty() || m_instance.outputStream.isClosed())
        return;
    const qint64 quiet = m_host.now() - m_last.lastChunkAt;
    if (quiet >= kQuietMs)
        completeLastBlock();
    else
        m_quietTimer.start(int(kQuietMs - quiet));
}

void PromptRuleBlocks::completeLastBlock()
{
    SorrelTerminalInstance &instance = m_instance;
    const QString command = trimmed(instance.currentCommand).toLower();
    const bool clearsScreen = command == u"clear"_s || command == u"cls"_s;
    // The buffer starts over here (a held sequence stays held); the parts keep what it
    // held.
    const Elided whole = instance.runningExtent();
    LiveOutput::StrippedParts parts = instance.outputBuffer.takeStrippedParts();
    const qsizetype index = instance.blocks.size() - 1;
    m_last.reopened = false;
    m_last.completionDue = false;

    if (clearsScreen || parts.size() <= kInlineCleaningLimit) {
        // The cleaned text is derived only here, once per completion.
        CompletedOutput done = completeOutput(std::move(parts), clearsScreen);
        finishText(done);
        m_host.changeState([&] {
            settleBlock(index, std::move(done));
            instance.currentCommand.clear();
        });
        m_host.scrollToBottom();
        return;
    }

    // Cleaning hundreds of megabytes takes seconds: the instance goes idle at once, as
    // for any prompt, and its block takes the cleaned output as soon as a worker has it.
    auto job = std::make_shared<CleaningJob>();
    job->clearsScreen = clearsScreen;
    m_host.changeState([&] {
        instance.currentCommand.clear();
        m_last.owner = LastBlock::Cleaning;
        m_last.cleaning = job;
    });
    cleanAside(
        m_instance.pendingWork(),
        [parts = std::move(parts), clearsScreen]() mutable {
            return completeOutput(std::move(parts), clearsScreen);
        },
        [this, index, job](const CompletedOutput &done) { finishCleaning(index, job, done); },
        whole);
}

// Call inside a state change.
void PromptRuleBlocks::settleBlock(qsizetype index, CompletedOutput done)
{
    m_instance.blocks[index] = m_instance.blocks[index].copyWith(done.text);
    m_last.owner = LastBlock::Completed;
    m_last.settledLength = done.settled;
    m_last.unsettled = std::move(done.unsettled);
    m_host.countHeldOutput(m_instance, InstanceHost::HeldChange::BlockCompleted);
}

void PromptRuleBlocks::finishCleaning(qsizetype index, const std::shared_ptr<CleaningJob> &job,
                                      CompletedOutput done)
{
    finishText(done);
    SorrelTerminalInstance &instance = m_instance;
    if (index >= instance.blocks.size())
        return;
    if (!job->closed) {
        m_last.cleaning.reset();
        m_host.changeState([&] { settleBlock(index, std::move(done)); });
        m_host.scrollToBottom();
        // What came meanwhile is the block's: it runs again with it, and completes again
        // if a prompt came last.
        if (instance.outputBuffer.hasText()) {
            const bool due = m_last.completionDue;
            reopenLastBlock();
            instance.outputStream.add(instance.outputBuffer.snapshot());
            if (due)
                completeLastBlock();
        }
        return;
    }

    // A submission, or the shell's end, came first: what the shell printed until then
    // is this block's too, and nothing after it.
    settleLate(index, done);
    if (!job->late.hasText() && job->late.held().isEmpty())
        return;
    LiveOutput::StrippedParts late = job->late.takeStrippedParts();
    done.text.truncate(done.settled);
    QString stripped = std::move(done.unsettled);
    stripped += late.takeText();
    const bool clearsScreen = job->clearsScreen;
    if (done.text.size() + stripped.size() <= kInlineCleaningLimit) {
        settleLate(index, completeOutput(std::move(done.text), std::move(stripped), late.held,
                                         clearsScreen));
        return;
    }
    cleanAside(
        m_instance.pendingWork(),
        [settled = std::move(done.text), stripped = std::move(stripped), held = late.held,
         clearsScreen]() mutable {
            return completeOutput(std::move(settled), std::move(stripped), held, clearsScreen);
        },
        [this, index](const CompletedOutput &whole) { settleLate(index, whole); });
}

// A block whose output was closed while it was cleaned takes its text, and keeps its
// place towards the output after it as it stands.
void PromptRuleBlocks::settleLate(qsizetype index, const CompletedOutput &whole)
{
    if (index >= m_instance.blocks.size())
        return;
    m_host.changeState(
        [&] { m_instance.blocks[index] = m_instance.blocks[index].copyWith(whole.text); });
    if (m_host.countHeldOutput(m_instance, InstanceHost::HeldChange::BlockCompleted))
        m_host.changeState();
    m_host.scrollToBottom();
}

void PromptRuleBlocks::reopenLastBlock()
{
    // The block shows its settled text, then the rest of its output live: what was left
    // unsettled, and what came since.
    SorrelTerminalInstance &instance = m_instance;
    const CommandBlock &block = instance.blocks.last();
    QString settled = block.output();
    settled.truncate(m_last.settledLength);
    LiveOutput output;
    output.startAfter(std::move(settled));
    output.appendStripped(std::exchange(m_last.unsettled, QString()));
    m_last.reopenedAt = output.size();
    LiveOutput::StrippedParts since = instance.outputBuffer.takeStrippedParts();
    output.appendStripped(since.takeText());
    output.append(since.held);
    instance.outputBuffer = std::move(output);
    m_host.changeState([&] {
        instance.blocks.last() = CommandBlock(block.command(), block.timestamp());
        instance.currentCommand = instance.blocks.last().command();
        m_last.owner = LastBlock::Running;
        m_last.reopened = true;
    });
}

// The last block takes no more output: a block that had completed takes what came
// since, and one that ran again is completed from the whole of it. One that never saw
// its prompt stays running.
void PromptRuleBlocks::closeLastBlockOutput()
{
    SorrelTerminalInstance &instance = m_instance;
    if (m_last.owner == LastBlock::Completed &&
        (instance.outputBuffer.hasText() || !instance.outputBuffer.held().isEmpty()))
        reopenLastBlock();
    if (m_last.owner == LastBlock::Running && m_last.reopened)
        completeLastBlock();
    if (m_last.owner == LastBlock::Cleaning) {
        m_last.cleaning->late = std::move(instance.outputBuffer);
        m_last.cleaning->closed = true;
        instance.outputBuffer.clear();
    }
    m_last = LastBlock();
}

} // namespace sorrel
