// The view of one command block in the history: the text it shows (a running block's live
// text, or a completed block's output), the sparse index of that text's lines, and the
// block's state. A state changes only through the transitions declared here.
#pragma once

#include "core/output/block_output.h"
#include "core/output/display_line.h"
#include "core/output/live_output.h"
#include "core/workspace/broadcast_channel.h"
#include "ui/history/line_index.h"

#include <QString>
#include <QStringView>
#include <memory>

namespace sorrel::ui {

// A line and the cells it shows: without its LF or a CR before it.
struct HistoryLine
{
    qsizetype start = 0;
    QStringView cells;
    qsizetype next = -1; // where the next line starts; -1 for the tail
    // How its characters take columns (tabs, wide characters, overwrites); null when
    // each takes one of its own, as in most lines.
    std::shared_ptr<const DisplayLine> display;
};

// The last line (after the last LF, the "tail") is kept apart from the indexed ones: in a
// running block it is the only part that can still change. Text the index has not read
// yet (a large output is read a slice per event-loop turn) takes an estimated number of
// blank rows between the indexed lines and the tail.
class HistoryEntry
{
public:
    enum class State
    {
        Running,    // shows live text as it is published
        Completing, // still shows its live text while its completed successor is indexed
        Complete,   // shows the block's completed output
        Replacing,  // still shows its output while a newer one, its successor, is indexed
    };

    // Characters a row holds, for text not read yet when nothing has been read.
    static constexpr double kCharsPerRow = 40;

    static std::unique_ptr<HistoryEntry> running(int columns, double charsPerRow);
    static std::unique_ptr<HistoryEntry> completed(int columns, double charsPerRow,
                                                   const QString &output);

    State state() const { return m_state; }
    // Whether it shows a completed output (rather than live text).
    bool showsCompleted() const
    {
        return m_state == State::Complete || m_state == State::Replacing;
    }
    HistoryEntry *successor() const { return m_successor.get(); }

    // Transitions. A running view whose live document the completed output goes on from
    // (see CompletedOutput) becomes that output at once, nothing read twice; false when
    // the output is not that document grown at its end.
    bool adoptCompleted(const QString &output);
    // Keeps showing this text, no longer listening, until `next` is indexed.
    void awaitSuccessor(std::unique_ptr<HistoryEntry> next);
    void dropSuccessor();
    // The successor, to take this view's place; this view's live text goes with `live`.
    std::unique_ptr<HistoryEntry> takeSuccessor(LiveText &live);

    QStringView text() const { return showsCompleted() ? QStringView(output) : live.committed(); }
    // Whether the index has read all of text().
    bool caughtUp() const { return index.scanned() == text().size(); }
    // Whether every row is counted: nothing left to read, and no estimated span.
    bool settled() const { return caughtUp() && index.isExact(); }
    QStringView tailView() const;
    qsizetype tailStart() const { return showsCompleted() ? index.end() : text().size(); }
    qsizetype length() const
    {
        return showsCompleted() ? output.size() : text().size() + tail.size();
    }
    bool hasBox() const { return !showsCompleted() || !output.isEmpty(); }
    QString fullText() const { return showsCompleted() ? output : text().toString() + tail; }

    // An indexed line (start < index.end()).
    HistoryLine lineAt(qsizetype start) const;
    HistoryLine tailLine() const;
    // The tail's lines: one, unless the tail holds a terminal screen's rows (an integrated
    // shell's running block), whose lines can all still change.
    std::vector<HistoryLine> tailLines() const;
    // A running view's text begins anew in another buffer: nothing read of the old one
    // is kept.
    void startDocument();
    // The tail's cells as a terminal shows them, laid out as the line grows; null while
    // each of its characters takes a column of its own, as in most lines.
    std::shared_ptr<const DisplayLine> tailDisplay() const;
    // The running tail was updated (LiveText::updateTail()): whether what was settled of
    // it stayed, and how much of it is settled now.
    void tailChanged(bool kept, qsizetype settled);

    QString output;                   // completed: the block's output
    LiveText live;                    // running: the newest live text applied
    LiveText pendingLive;             // running: the newest live text received
    bool pending = false;             // pendingLive is newer than live
    const void *documentId = nullptr; // buffer that `index` indexes
    QString tail;                     // running: the line still being written
    LineIndex index;
    // Colours and styles of an integrated shell's output; null for plain text.
    std::shared_ptr<const BlockLook> look;
    int headerRows = 1;                // rows of the header: the command's lines, capped
    double charsPerRow = kCharsPerRow; // for text not read yet, until some of it has been
    BroadcastChannel<LiveText>::Subscription subscription;

private:
    HistoryEntry(State state, int columns, double charsPerRow);

    // What is known of the tail's cells, kept from frame to frame: a progress line that
    // goes on for megabytes is read once, not once per frame.
    struct TailCells
    {
        qsizetype start = -1;      // the tailStart() it is for; -1: nothing known
        qsizetype simpleTo = 0;    // characters known to take a column each
        qsizetype unchangedTo = 0; // characters unchanged since they were last read
        qsizetype settled = 0;     // characters that no longer change
        qsizetype laidSettled = 0; // what was settled when `cells` were last laid out
        qsizetype laidSize = -1;   // how long the tail was then
        bool changed = false;      // tailChanged() since
        std::shared_ptr<DisplayLine> cells;
    };
    // The last indexed lines laid out, for the rows painted and hit again and again.
    struct LaidOutLine
    {
        qsizetype start = -1;
        const QChar *data = nullptr;
        qsizetype size = 0;
        std::shared_ptr<const DisplayLine> display;
    };
    static constexpr int kLaidOutLines = 64; // more than a screen holds
    std::shared_ptr<const DisplayLine> displayOf(qsizetype start, QStringView cells) const;

    State m_state;
    mutable TailCells m_tailCells;
    mutable LaidOutLine m_laidOut[kLaidOutLines];
    mutable int m_nextLaidOut = 0;
    // A running block that completed with a large output keeps showing its live text
    // until the completed output has been indexed, a slice per event-loop turn.
    std::unique_ptr<HistoryEntry> m_successor;
};

} // namespace sorrel::ui
