/*
 * Switches one block's view from live text to completed output. The completed text either takes
 * over in place, when it shares the live buffer, or waits in a successor entry until the caller
 * takes or drops it. Lines are cut from the text on demand.
 */
#include "history_entry.h"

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

// The same data pointer and no shorter length mean that the live buffer grew at its end, so the
// index goes on from there. Equal text in another buffer is refused, which leaves the entry
// unchanged.
bool HistoryEntry::adoptCompleted(const QString &completed)
{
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
    subscription = {};
    return true;
}

void HistoryEntry::awaitSuccessor(std::unique_ptr<HistoryEntry> next)
{
    subscription = {};
    m_successor = std::move(next);
    m_state = showsCompleted() ? State::Replacing : State::Completing;
}

void HistoryEntry::dropSuccessor()
{
    m_successor.reset();
    m_state = showsCompleted() ? State::Complete : State::Running;
}

std::unique_ptr<HistoryEntry> HistoryEntry::takeSuccessor(LiveText &taken)
{
    // The live text goes to the caller, who decides where it is freed.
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

HistoryLine HistoryEntry::lineAt(qsizetype start) const
{
    const QStringView all = text();
    const qsizetype lf = index.lineEnd(all, start);
    return {start, LineIndex::lineText(all, start, lf), lf + 1};
}

HistoryLine HistoryEntry::tailLine() const
{
    QStringView view = tailView();
    // A CR at the end may be half of a CRLF still arriving, so it is hidden but stays in the tail.
    if (view.endsWith(u'\r'))
        view.chop(1);
    return {tailStart(), view, -1};
}

} // namespace sorrel::ui
