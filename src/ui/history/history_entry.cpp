/*
 * Moves a block's view between live and completed text, and turns that text into lines with their
 * cell layouts. Lines before the index's end are read through lineAt(), with a small cache of
 * layouts; what follows them is the tail, whose layout is extended as it grows. tailChanged() only
 * records what an update did to the tail, and tailDisplay() acts on it when next asked, so an
 * update of a running tail has to be reported before its layout is used again.
 */
#include "ui/history/history_entry.h"

namespace sorrel::ui {

HistoryEntry::HistoryEntry(State state, int columns, double charsPerRow)
    : index(columns), charsPerRow(charsPerRow), m_state(state)
{}

std::unique_ptr<HistoryEntry> HistoryEntry::running(int columns, double charsPerRow)
{
    return std::unique_ptr<HistoryEntry>(new HistoryEntry(State::Running, columns, charsPerRow));
}

std::unique_ptr<HistoryEntry> HistoryEntry::completed(int columns, double charsPerRow,
                                                      const QString &output)
{
    std::unique_ptr<HistoryEntry> entry(new HistoryEntry(State::Complete, columns, charsPerRow));
    entry->output = output;
    return entry;
}

bool HistoryEntry::adoptCompleted(const QString &completed)
{
    // The same address means the same buffer, so the index built over the live text stays valid
    // for the output and is kept.
    const QStringView read = text();
    if (m_state != State::Running || read.isEmpty() || completed.constData() != read.data() ||
        completed.size() < read.size())
        return false;
    m_state = State::Complete;
    output = completed;
    live = pendingLive = LiveText();
    pending = false;
    documentId = nullptr;
    tail.clear();
    m_tailCells.start = -1; // the output's last line, not the live one
    subscription = {};
    return true;
}

void HistoryEntry::awaitSuccessor(std::unique_ptr<HistoryEntry> next)
{
    subscription = {};
    m_successor = std::move(next);
    // Read from the old state: a view of completed output becomes Replacing, one of live text
    // Completing.
    m_state = showsCompleted() ? State::Replacing : State::Completing;
}

void HistoryEntry::dropSuccessor()
{
    m_successor.reset();
    m_state = showsCompleted() ? State::Complete : State::Running;
}

std::unique_ptr<HistoryEntry> HistoryEntry::takeSuccessor(LiveText &taken)
{
    // The live text is handed out rather than freed here, so the caller decides where its memory
    // is released.
    taken = std::move(live);
    m_state = showsCompleted() ? State::Complete : State::Running;
    return std::move(m_successor);
}

QStringView HistoryEntry::tailView() const
{
    if (!showsCompleted())
        return tail;
    // A completed output's last line is known once all of it is indexed.
    return caughtUp() ? QStringView(output).sliced(index.end()) : QStringView();
}

void HistoryEntry::startDocument()
{
    index.reset();
    // The cache is keyed by address, and a new buffer may lie where the old one did, so old
    // layouts could match wrongly.
    for (LaidOutLine &known : m_laidOut)
        known = LaidOutLine{};
    m_tailCells.start = -1;
}

HistoryLine HistoryEntry::lineAt(qsizetype start) const
{
    const QStringView all = text();
    const qsizetype lf = index.lineEnd(all, start);
    HistoryLine line{start, LineIndex::lineText(all, start, lf), lf + 1, nullptr};
    if (!index.isSimpleLine(start))
        line.display = displayOf(start, line.cells);
    return line;
}

std::shared_ptr<const DisplayLine> HistoryEntry::displayOf(qsizetype start, QStringView cells) const
{
    for (const LaidOutLine &known : m_laidOut) {
        // A hit may return null: that a line is simple is remembered too. When nothing matches,
        // the slots are overwritten in turn, oldest first.
        if (known.start == start && known.data == cells.data() && known.size == cells.size())
            return known.display;
    }
    LaidOutLine &slot = m_laidOut[m_nextLaidOut];
    m_nextLaidOut = (m_nextLaidOut + 1) % kLaidOutLines;
    slot = {start, cells.data(), cells.size(),
            DisplayLine::isSimple(cells) ? nullptr : std::make_shared<const DisplayLine>(cells)};
    return slot.display;
}

HistoryLine HistoryEntry::tailLine() const
{
    QStringView view = tailView();
    if (view.endsWith(u'\r'))
        view.chop(1);
    return {tailStart(), view, -1, tailDisplay()};
}

std::vector<HistoryLine> HistoryEntry::tailLines() const
{
    const QStringView view = tailView();
    if (!view.contains(u'\n'))
        return {tailLine()};
    // A screen's rows: few and short, laid out again each time.
    std::vector<HistoryLine> lines;
    const qsizetype base = tailStart();
    qsizetype from = 0;
    while (true) {
        const qsizetype lf = view.indexOf(u'\n', from);
        const QStringView cells = view.sliced(from, (lf < 0 ? view.size() : lf) - from);
        // With the tail "ab\ncd" starting at 10, this gives "ab" at 10 with next 13, then "cd" at
        // 13 with next -1.
        lines.push_back(
            {base + from, cells, lf < 0 ? -1 : base + lf + 1,
             DisplayLine::isSimple(cells) ? nullptr : std::make_shared<const DisplayLine>(cells)});
        if (lf < 0)
            return lines;
        from = lf + 1;
    }
}

void HistoryEntry::tailChanged(bool kept, qsizetype settled)
{
    TailCells &t = m_tailCells;
    if (!kept)
        t.start = -1; // another line, or the same one changed: read anew
    else
        t.unchangedTo = std::min(t.unchangedTo, t.settled);
    t.settled = settled;
    t.changed = true;
}

std::shared_ptr<const DisplayLine> HistoryEntry::tailDisplay() const
{
    // The whole tail, a CR at its end included (it writes no cell): it only grows.
    TailCells &t = m_tailCells;
    const QStringView view = tailView();
    const qsizetype start = tailStart();
    // Asked for again and again each frame (heights, rows, hits): laid out once a change.
    if (t.start == start && !t.changed && t.laidSize == view.size())
        return t.cells;
    t.changed = false;
    t.laidSize = view.size();
    // A completed output can't change any more, so its whole tail is settled.
    const qsizetype settled = showsCompleted() ? view.size() : std::min(t.settled, view.size());
    // Another line, or a tail now shorter than what was read: nothing known about it holds.
    if (t.start != start || t.unchangedTo > view.size()) {
        t.start = start;
        t.simpleTo = t.unchangedTo = t.laidSettled = 0;
        t.cells.reset();
    } else if (t.cells && t.unchangedTo < t.laidSettled) {
        t.cells->clear(); // more changed than was left provisional: read it again
    }
    t.simpleTo = std::min(t.simpleTo, t.unchangedTo);
    t.unchangedTo = view.size();
    if (!t.cells) {
        // Only the characters past simpleTo are tested, so a long plain line isn't scanned from
        // its start at each update.
        if (DisplayLine::isSimple(view.sliced(t.simpleTo))) {
            t.simpleTo = view.size();
            return nullptr;
        }
        t.cells = std::make_shared<DisplayLine>();
    }
    t.cells->extendTo(view, settled, showsCompleted());
    // Kept for the next call, which clears the cells if a change reaches below this point.
    t.laidSettled = settled;
    return t.cells;
}

} // namespace sorrel::ui
