#include "ui/history/history_feed.h"

#include "core/workspace/terminal_state.h"
#include "ui/history/header_lines.h"
#include "ui/history/history_selection.h"

#include <QThreadPool>
#include <algorithm>

namespace sorrel::ui {

namespace {

// Frees a live text on a worker thread: giving back the hundreds of megabytes a flood
// leaves would hold up the UI thread for tens of milliseconds.
void releaseElsewhere(LiveText text)
{
    QThreadPool::globalInstance()->start([text = std::move(text)]() mutable { text = LiveText(); });
}

} // namespace

HistoryFeed::HistoryFeed(QObject *context, std::function<void()> flush, std::function<void()> index)
{
    m_flushTimer.setSingleShot(true);
    QObject::connect(&m_flushTimer, &QTimer::timeout, context, std::move(flush));
    m_indexTimer.setSingleShot(true);
    m_indexTimer.setInterval(0);
    QObject::connect(&m_indexTimer, &QTimer::timeout, context, std::move(index));
    m_sinceFlush.start();
}

HistoryFeed::Synced HistoryFeed::sync(HistoryLayout &layout, SorrelTerminalInstance &instance,
                                      HistorySelection &selection, const QElapsedTimer &turn)
{
    const auto &blocks = instance.blocks;
    const qsizetype live = instance.liveBlock();
    Synced synced{false, layout.count()};
    const auto remade = [&](int i) {
        synced.made = true;
        selection.forget(i);
        synced.firstChanged = std::min(synced.firstChanged, i);
    };
    const int kept = int(std::min<qsizetype>(layout.count(), blocks.size()));
    for (int i = 0; i < kept; ++i) {
        HistoryEntry &entry = layout.entry(i);
        // A kept view follows its block's command: the header grows with its lines.
        if (const int rows = headerRowsOf(blocks[i].command()); rows != entry.headerRows) {
            entry.headerRows = rows;
            synced.made = true;
            synced.firstChanged = std::min(synced.firstChanged, i);
        }
        // A block completes; the last one runs again when more output follows its prompt,
        // and is then completed anew.
        const bool takesOutput = i == live;
        if (!blocks[i].isComplete()) {
            if (entry.state() != HistoryEntry::State::Running ||
                (takesOutput && !entry.subscription.isActive())) {
                layout.replace(i, makeEntry(blocks[i], instance, layout.columns(), turn));
                remade(i);
            }
            continue;
        }
        const HistoryEntry &shown = entry.successor() ? *entry.successor() : entry;
        if (shown.showsCompleted() && shown.output.isSharedWith(blocks[i].output()))
            continue;
        if (entry.adoptCompleted(blocks[i].output())) {
            entry.look = blocks[i].look(); // the running look was the block output's
            remade(i);
            continue;
        }
        entry.dropSuccessor();
        auto completed = makeEntry(blocks[i], instance, layout.columns(), turn);
        synced.made = true;
        if (!completed->caughtUp()) {
            entry.awaitSuccessor(std::move(completed));
            continue;
        }
        layout.replace(i, std::move(completed));
        remade(i);
    }
    for (qsizetype i = layout.count(); i < blocks.size(); ++i) {
        layout.append(makeEntry(blocks[i], instance, layout.columns(), turn));
        synced.made = true;
    }
    // Only the block whose text the live channel carries listens; otherwise the stream
    // carries another block's text, or output that waits for the block's completed text
    // (it runs again with it then).
    for (int i = 0; i < layout.count(); ++i) {
        if (i != live)
            layout.entry(i).subscription = {};
    }
    return synced;
}

std::unique_ptr<HistoryEntry> HistoryFeed::makeEntry(const CommandBlock &block,
                                                     SorrelTerminalInstance &instance, int columns,
                                                     const QElapsedTimer &turn)
{
    // A completed output is read by advance(), what is on screen first.
    if (block.isComplete()) {
        auto entry = HistoryEntry::completed(columns, m_charsPerRow, block.output());
        entry->look = block.look();
        entry->headerRows = headerRowsOf(block.command());
        return entry;
    }
    // The view shows the live block's text at once, then each one published.
    auto entry = HistoryEntry::running(columns, m_charsPerRow);
    entry->headerRows = headerRowsOf(block.command());
    HistoryEntry *raw = entry.get();
    entry->subscription = instance.outputStream.listen([this, raw](const LiveText &text) {
        raw->pendingLive = text;
        raw->pending = true;
        scheduleFlush();
    });
    const qsizetype live = instance.liveBlock();
    if (live >= 0 && &block == &instance.blocks.at(live)) {
        raw->pendingLive = instance.blockOutput ? instance.blockOutput->snapshot()
                                                : instance.outputBuffer.snapshot();
        applyLive(*raw, turn);
    }
    return entry;
}

bool HistoryFeed::indexWithin(HistoryEntry &entry, const QElapsedTimer &turn)
{
    const QStringView text = entry.text();
    while (!entry.caughtUp() && turn.elapsed() < kIndexBudgetMs)
        entry.index.extend(text, entry.index.scanned() + kIndexSlice);
    while (!entry.index.isExact() && turn.elapsed() < kIndexBudgetMs)
        entry.index.refine(text, kCountSlice);
    if (entry.caughtUp() && entry.index.rows() > 0)
        m_charsPerRow = std::max(1.0, double(entry.index.end()) / entry.index.rows());
    return entry.settled();
}

HistoryFeed::Advanced HistoryFeed::advance(HistoryLayout &layout, const std::vector<int> &order,
                                           HistorySelection &selection, const QElapsedTimer &turn)
{
    Advanced advanced{layout.count(), false};
    for (const int i : order) {
        HistoryEntry &shown = layout.entry(i);
        HistoryEntry *target = shown.successor() ? shown.successor() : &shown;
        if (target == &shown && target->settled())
            continue;
        const bool working = turn.elapsed() < kIndexBudgetMs;
        if (!(working ? indexWithin(*target, turn) : target->settled())) {
            advanced.more = true;
            if (target != &shown || !working)
                continue;
        } else if (shown.successor()) {
            LiveText live;
            std::unique_ptr<HistoryEntry> next = shown.takeSuccessor(live);
            releaseElsewhere(std::move(live));
            layout.replace(i, std::move(next));
            selection.forget(i);
        }
        advanced.firstChanged = std::min(advanced.firstChanged, i); // shows its lines as they come
    }
    if (advanced.more)
        m_indexTimer.start();
    return advanced;
}

void HistoryFeed::scheduleFlush()
{
    if (m_flushTimer.isActive())
        return;
    // At most one flush per frame interval; the first one after a quiet spell at once.
    const qint64 wait = std::max<qint64>(0, 16 - m_sinceFlush.elapsed());
    m_flushTimer.start(int(wait));
}

void HistoryFeed::applyLive(HistoryEntry &entry, const QElapsedTimer &turn)
{
    entry.pending = false;
    const LiveText &text = entry.pendingLive;
    if (text.documentId() != entry.documentId) {
        entry.documentId = text.documentId();
        entry.startDocument();
    }
    // Only the lines finished since the last frame are indexed, as far as this turn
    // allows (a view built anew for a running block has everything to read); the tail
    // takes what its line gained.
    entry.tailChanged(text.updateTail(entry.tail, entry.live), text.tailSettled());
    entry.live = text;
    const QStringView committed = entry.live.committed();
    do {
        entry.index.extend(committed, entry.index.scanned() + kIndexSlice);
    } while (!entry.caughtUp() && turn.elapsed() < kIndexBudgetMs);
    if (!entry.caughtUp())
        m_indexTimer.start();
    entry.pendingLive = LiveText();
}

HistoryFeed::Flushed HistoryFeed::flush(HistoryLayout &layout)
{
    QElapsedTimer turn;
    turn.start();
    m_flushTimer.stop();
    m_sinceFlush.restart();
    Flushed flushed;
    for (int i = 0; i < layout.count(); ++i) {
        HistoryEntry &entry = layout.entry(i);
        if (entry.showsCompleted() || !entry.pending)
            continue;
        // Rows above the old last row stay as they were, unless a new buffer began or
        // text not read before is read now.
        const bool sameDocument = entry.pendingLive.documentId() == entry.documentId;
        const qint64 firstNewRow = entry.caughtUp() ? layout.rowsOf(entry) - 1 : entry.index.rows();
        const double newRowTop = layout.textTop(i) + firstNewRow * layout.metrics().lineHeight;
        applyLive(entry, turn);
        if (flushed.first < 0) {
            flushed.first = i;
            flushed.dirtyFrom = sameDocument ? newRowTop : layout.top(i);
        }
    }
    return flushed;
}

} // namespace sorrel::ui
