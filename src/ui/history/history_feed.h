// How the blocks' text reaches their views in the history: views made for new blocks and
// replaced as blocks complete, a running block's live text applied at most once a frame,
// and large texts read into their index a slice per event-loop turn, within a budget, so
// that neither a flood of output nor a huge completed one holds up the event loop.
#pragma once

#include "ui/history/history_layout.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace sorrel {
class SorrelTerminalInstance;
class CommandBlock;
} // namespace sorrel

namespace sorrel::ui {

class HistorySelection;

class HistoryFeed
{
public:
    // An output is indexed, or its estimated rows counted, this many characters at a
    // time, and slices go on within one event-loop turn for at most this long.
    static constexpr qsizetype kIndexSlice = 1 << 18;
    static constexpr qsizetype kCountSlice = 1 << 18;
    static constexpr qint64 kIndexBudgetMs = 5;

    // `flush` is called on a later turn to apply the live text received (flush()), and
    // `index` to go on reading (advance()); `context` ends both calls with it.
    HistoryFeed(QObject *context, std::function<void()> flush, std::function<void()> index);

    // Brings the views in line with the instance's blocks: new blocks are added at the
    // end, a running block that completed is replaced (at once, or once its successor is
    // indexed), and the rest is kept. A view made anew drops its block's selection.
    struct Synced
    {
        bool made = false; // views made anew, whose texts are still to be read
        int firstChanged = 0;
    };
    Synced sync(HistoryLayout &layout, SorrelTerminalInstance &instance,
                HistorySelection &selection, const QElapsedTimer &turn);

    // Applies the live text received since the last frame.
    struct Flushed
    {
        int first = -1;       // the first block that changed, if any
        double dirtyFrom = 0; // content y from which the picture changed
    };
    Flushed flush(HistoryLayout &layout);
    bool hasLiveOutputPending() const { return m_flushTimer.isActive(); }

    // Reads the views' texts, in `order`, as far as this turn allows; a successor whose
    // text is read takes its predecessor's place.
    struct Advanced
    {
        int firstChanged = 0;
        bool more = false; // some text is left for later turns
    };
    Advanced advance(HistoryLayout &layout, const std::vector<int> &order,
                     HistorySelection &selection, const QElapsedTimer &turn);
    // Goes on reading on a later turn.
    void continueLater() { m_indexTimer.start(); }
    bool isIndexing() const { return m_indexTimer.isActive(); }

private:
    std::unique_ptr<HistoryEntry> makeEntry(const CommandBlock &block,
                                            SorrelTerminalInstance &instance, int columns,
                                            const QElapsedTimer &turn);
    bool indexWithin(HistoryEntry &entry, const QElapsedTimer &turn);
    void applyLive(HistoryEntry &entry, const QElapsedTimer &turn);
    void scheduleFlush();

    QTimer m_flushTimer;
    QTimer m_indexTimer;
    QElapsedTimer m_sinceFlush;
    double m_charsPerRow = HistoryEntry::kCharsPerRow; // of the last output read to its end
};

} // namespace sorrel::ui
