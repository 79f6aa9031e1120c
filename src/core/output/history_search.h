// Find in the history: every match of a text or a regular expression in the blocks'
// commands and outputs, found a slice per call so that 100 MB of output never holds up
// a frame. Blocks are searched newest first, each output from its end backwards, so the
// first match found is the one nearest the end of the history. A running block's output
// is searched again only where it changed, as it arrives.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QElapsedTimer;

namespace sorrel {

struct SearchQuery
{
    QString text;
    bool caseSensitive = false;
    bool regularExpression = false;
};

// Which text of a block a match lies in; commands come before outputs.
enum class SearchPart
{
    Command,
    Output
};

struct SearchMatch
{
    int block = 0;
    SearchPart part = SearchPart::Output;
    qsizetype from = 0; // in that text
    qsizetype length = 0;
    bool operator==(const SearchMatch &) const = default;
};

class HistorySearch
{
public:
    // What a block shows: its command, and its output as the history shows it.
    struct Document
    {
        QString command;
        QString output;
    };
    // The most matches kept for highlighting and stepping through; more are counted.
    static constexpr qsizetype kKeptMatches = 500'000;
    // Characters searched at a time; a turn searches slices until its budget is spent.
    static constexpr qsizetype kSliceChars = 256 * 1024;

    // Starts anew; nothing is searched until step(). An empty text finds nothing.
    void start(const SearchQuery &query, std::vector<Document> documents);
    void clear() { start({}, {}); }
    // Searches until `turn` has run `budgetMs`, and at least one slice; false once done.
    bool step(const QElapsedTimer &turn, qint64 budgetMs);
    void finish(); // searches the rest at once (tests)

    // A block's output went on (a running block): its first `unchanged` characters are as
    // they were, and `more` follows them now. Only the end is searched again, from a little
    // before it: the text's length less one back, or the line's start for an expression,
    // so that a match across the old end is found. The matches in the part that changed
    // are found anew (a terminal screen's rows can change); the current match stays on
    // the same place. Searched by step(), once the block's first search is over.
    void outputChanged(int block, qsizetype unchanged, QStringView more);

    bool isDone() const { return m_block < 0 && m_liveFrom < 0; }
    // False for a regular expression that does not compile.
    bool isValid() const { return m_valid; }
    QString errorText() const { return m_valid ? QString() : m_regex.errorString(); }
    const SearchQuery &query() const { return m_query; }

    qint64 count() const { return m_count; } // found so far
    qsizetype keptCount() const { return m_kept; }
    // The kept matches of a block's command or output, in order.
    const std::deque<SearchMatch> &matchesIn(int block, SearchPart part) const;

    // The current match: the first one found, then where next() and previous() go.
    const std::optional<SearchMatch> &current() const { return m_current; }
    // The next and previous kept matches in the history's order, round its ends.
    void next();
    void previous();
    // 1-based place of the current match among all of them; exact once done.
    qint64 currentOrdinal() const;

private:
    struct Found
    {
        std::deque<SearchMatch> command, output;
    };
    // Searches one slice of the block being searched; moves on when that is done.
    void searchSlice();
    void findIn(QStringView text, qsizetype base, std::vector<SearchMatch> &into,
                const SearchMatch &shape) const;
    void keep(std::deque<SearchMatch> &to, std::vector<SearchMatch> &found);
    // What outputChanged() does, once the block is not being searched backwards.
    void applyChange(int block, qsizetype unchanged, QStringView more);
    void searchLiveSlice();
    // Keeps matches newer than all the others: the oldest kept ones make room.
    void keepNewest(std::deque<SearchMatch> &to, std::vector<SearchMatch> &found);
    void settleCurrent();
    // Kept matches in the history's order: (block, part, index within that part).
    std::optional<SearchMatch> neighbour(const SearchMatch &from, bool forward) const;
    qsizetype keptAfter(const SearchMatch &match) const;

    SearchQuery m_query;
    QRegularExpression m_regex;
    bool m_valid = true;
    std::vector<Document> m_documents;
    std::vector<Found> m_found;
    int m_block = -1;           // being searched; -1 when done
    qsizetype m_outputEnd = -1; // the output is searched below this; -1: the command next
    qint64 m_count = 0;
    qsizetype m_kept = 0;
    std::optional<SearchMatch> m_current;
    // The changed end of a block's output, searched forwards from m_liveFrom (-1: none).
    int m_liveBlock = -1;
    qsizetype m_liveFrom = -1;
    // A change that waits for the block's first search to end: its first
    // m_pendingUnchanged characters stay, then m_pendingMore (-1: none).
    qsizetype m_pendingUnchanged = -1;
    QString m_pendingMore;
    // The current match lay in the part searched again: it is put on the match found at
    // or after this place once that part is searched (-1: it did not).
    qsizetype m_currentFrom = -1;
};

} // namespace sorrel
