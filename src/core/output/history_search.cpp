#include "core/output/history_search.h"

#include <QElapsedTimer>
#include <algorithm>
#include <bit>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace sorrel {

namespace {

int listOf(const SearchMatch &match)
{
    return match.block * 2 + (match.part == SearchPart::Output ? 1 : 0);
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Whether `needle` (lower case) can be found by folding ASCII alone: it is ASCII and has
// no k or s, the only letters that a character outside ASCII folds to (the Kelvin sign,
// the long s). Then a character outside ASCII never matches, and the search is exact.
bool foldsAsAscii(QStringView needle)
{
    return !needle.isEmpty() && std::all_of(needle.begin(), needle.end(), [](QChar c) {
        return c.unicode() < 128 && c != u'k' && c != u's';
    });
}

bool matchesFoldedAt(QStringView text, qsizetype at, QStringView lower)
{
    for (qsizetype i = 1; i < lower.size(); ++i)
        if (asciiLower(text[at + i].unicode()) != lower[i].unicode())
            return false;
    return true;
}

// The next match of `lower` (see foldsAsAscii) in any case, from `from`, or -1. Qt's
// search without case folds every character it looks at and is several times slower;
// this looks for the first character in both cases, eight at a time.
qsizetype indexOfFolded(QStringView text, QStringView lower, qsizetype from)
{
    const qsizetype last = text.size() - lower.size();
    const char16_t first = lower[0].unicode();
    const char16_t upper = first >= u'a' && first <= u'z' ? char16_t(first - 32) : first;
    const char16_t *data = reinterpret_cast<const char16_t *>(text.data());
    qsizetype at = from;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i lowerFirst = _mm_set1_epi16(short(first));
    const __m128i upperFirst = _mm_set1_epi16(short(upper));
    for (; at + 8 <= last + 1; at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(units, lowerFirst), _mm_cmpeq_epi16(units, upperFirst)));
        while (mask) {
            const int bit = std::countr_zero(unsigned(mask));
            const qsizetype candidate = at + bit / 2;
            if (matchesFoldedAt(text, candidate, lower))
                return candidate;
            mask &= ~(3 << bit);
        }
    }
#endif
    for (; at <= last; ++at)
        if ((data[at] == first || data[at] == upper) && matchesFoldedAt(text, at, lower))
            return at;
    return -1;
}

} // namespace

void HistorySearch::start(const SearchQuery &query, std::vector<Document> documents)
{
    m_query = query;
    m_documents = std::move(documents);
    m_found.assign(m_documents.size(), {});
    m_count = 0;
    m_kept = 0;
    m_current.reset();
    m_liveBlock = -1;
    m_liveFrom = -1;
    m_pendingUnchanged = -1;
    m_pendingMore.clear();
    m_currentFrom = -1;
    m_valid = true;
    m_regex = QRegularExpression();
    if (query.regularExpression) {
        // ^ and $ at every line, as one reads a terminal's output.
        QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
        if (!query.caseSensitive)
            options |= QRegularExpression::CaseInsensitiveOption;
        m_regex = QRegularExpression(query.text, options);
        m_valid = m_regex.isValid();
    }
    const bool searching = m_valid && !query.text.isEmpty() && !m_documents.empty();
    m_block = searching ? int(m_documents.size()) - 1 : -1;
    m_outputEnd = searching ? m_documents.back().output.size() : -1;
}

bool HistorySearch::step(const QElapsedTimer &turn, qint64 budgetMs)
{
    do
        searchSlice();
    while (!isDone() && turn.elapsed() < budgetMs);
    return !isDone();
}

void HistorySearch::finish()
{
    while (!isDone())
        searchSlice();
}

void HistorySearch::searchSlice()
{
    if (isDone())
        return;
    // The newest output first: it is what changes while one looks.
    if (m_liveFrom >= 0) {
        searchLiveSlice();
        return;
    }
    const Document &document = m_documents[size_t(m_block)];
    Found &found = m_found[size_t(m_block)];
    std::vector<SearchMatch> matches;
    if (m_outputEnd > 0) {
        const QString &output = document.output;
        qsizetype start = std::max<qsizetype>(0, m_outputEnd - kSliceChars);
        // Slices begin at a line, so that no match of a line is cut in two; only a line
        // longer than a slice is.
        if (start > 0) {
            const qsizetype lf = output.indexOf(u'\n', start);
            if (lf >= 0 && lf + 1 < m_outputEnd)
                start = lf + 1;
        }
        findIn(QStringView(output).sliced(start, m_outputEnd - start), start, matches,
               {m_block, SearchPart::Output, 0, 0});
        keep(found.output, matches);
        m_outputEnd = start;
        return;
    }
    findIn(document.command, 0, matches, {m_block, SearchPart::Command, 0, 0});
    keep(found.command, matches);
    --m_block;
    m_outputEnd = m_block >= 0 ? m_documents[size_t(m_block)].output.size() : -1;
    if (m_pendingUnchanged >= 0 && m_block < m_liveBlock) {
        applyChange(m_liveBlock, m_pendingUnchanged, m_pendingMore);
        m_pendingUnchanged = -1;
        m_pendingMore.clear();
    }
}

void HistorySearch::outputChanged(int block, qsizetype unchanged, QStringView more)
{
    // Only the newest block runs; another one is searched anew with start().
    if (!m_valid || m_query.text.isEmpty() || m_documents.empty() ||
        block != int(m_documents.size()) - 1)
        return;
    if (m_block >= block) {
        // Its first search goes on in the text it began with: the change waits for its end.
        if (m_pendingUnchanged >= 0 && unchanged >= m_pendingUnchanged) {
            m_pendingMore.truncate(std::min(unchanged - m_pendingUnchanged, m_pendingMore.size()));
        } else {
            m_pendingUnchanged = unchanged;
            m_pendingMore.clear();
        }
        m_pendingMore += more;
        m_liveBlock = block;
        return;
    }
    applyChange(block, unchanged, more);
}

void HistorySearch::applyChange(int block, qsizetype unchanged, QStringView more)
{
    QString &output = m_documents[size_t(block)].output;
    unchanged = std::clamp<qsizetype>(unchanged, 0, output.size());
    if (output.size() - unchanged == more.size() && QStringView(output).sliced(unchanged) == more)
        return;
    const auto lineStart = [&](qsizetype at) {
        return at <= 0 ? 0 : output.lastIndexOf(u'\n', at - 1) + 1;
    };
    std::deque<SearchMatch> &kept = m_found[size_t(block)].output;
    qsizetype from = 0;
    if (m_query.regularExpression) {
        from = lineStart(unchanged);
        // A match may span lines: one that goes past the end that stays is found anew, from
        // its own line.
        for (auto it = kept.rbegin(); it != kept.rend() && it->from + it->length > unchanged; ++it)
            from = std::min(from, lineStart(it->from));
        if (m_liveFrom >= 0)
            from = std::min(from, m_liveFrom);
    } else {
        from = std::max<qsizetype>(0, unchanged - (m_query.text.size() - 1));
        if (m_liveFrom >= 0)
            from = std::min(from, m_liveFrom);
        // Matches do not overlap: the search goes on after the last one that stays.
        const auto after =
            std::lower_bound(kept.begin(), kept.end(), from,
                             [](const SearchMatch &m, qsizetype v) { return m.from < v; });
        if (after != kept.begin())
            from = std::max(from, std::prev(after)->from + std::prev(after)->length);
    }
    while (!kept.empty() && kept.back().from >= from) {
        if (m_current && *m_current == kept.back())
            m_currentFrom = kept.back().from;
        kept.pop_back();
        --m_kept;
        --m_count;
    }
    output.truncate(unchanged);
    output += more;
    m_liveBlock = block;
    m_liveFrom = from;
}

void HistorySearch::searchLiveSlice()
{
    const QString &output = m_documents[size_t(m_liveBlock)].output;
    qsizetype end = std::min(output.size(), m_liveFrom + kSliceChars);
    if (end < output.size()) {
        // Ends at a line's end, as the backward slices begin at a line's start.
        const qsizetype lf = output.lastIndexOf(u'\n', end - 1);
        if (lf >= m_liveFrom)
            end = lf + 1;
    }
    std::vector<SearchMatch> matches;
    findIn(QStringView(output).sliced(m_liveFrom, end - m_liveFrom), m_liveFrom, matches,
           {m_liveBlock, SearchPart::Output, 0, 0});
    keepNewest(m_found[size_t(m_liveBlock)].output, matches);
    m_liveFrom = end < output.size() ? end : -1;
    if (m_liveFrom < 0)
        settleCurrent();
}

void HistorySearch::keepNewest(std::deque<SearchMatch> &to, std::vector<SearchMatch> &found)
{
    m_count += qint64(found.size());
    to.insert(to.end(), found.begin(), found.end());
    m_kept += qsizetype(found.size());
    for (size_t k = 0; m_kept > kKeptMatches && k < m_found.size() * 2; ++k) {
        std::deque<SearchMatch> &oldest = k % 2 ? m_found[k / 2].output : m_found[k / 2].command;
        const auto gone = std::min<qsizetype>(m_kept - kKeptMatches, qsizetype(oldest.size()));
        oldest.erase(oldest.begin(), oldest.begin() + gone);
        m_kept -= gone;
    }
    if (!m_current && !found.empty())
        m_current = found.back();
}

void HistorySearch::settleCurrent()
{
    if (m_currentFrom < 0 || !m_current) {
        m_currentFrom = -1;
        return;
    }
    // On the match now at that place, or the next one; the one before when none follows.
    const std::deque<SearchMatch> &own = m_found[size_t(m_liveBlock)].output;
    const auto it = std::lower_bound(own.begin(), own.end(), m_currentFrom,
                                     [](const SearchMatch &m, qsizetype v) { return m.from < v; });
    if (it != own.end())
        m_current = *it;
    else if (!own.empty())
        m_current = own.back();
    else
        m_current = neighbour(*m_current, false);
    m_currentFrom = -1;
}

void HistorySearch::findIn(QStringView text, qsizetype base, std::vector<SearchMatch> &into,
                           const SearchMatch &shape) const
{
    const auto add = [&](qsizetype from, qsizetype length) {
        into.push_back({shape.block, shape.part, base + from, length});
    };
    if (!m_query.regularExpression) {
        const QStringView needle = m_query.text;
        const QString lower = needle.toString().toLower();
        if (!m_query.caseSensitive && foldsAsAscii(lower)) {
            for (qsizetype at = indexOfFolded(text, lower, 0); at >= 0;
                 at = indexOfFolded(text, lower, at + needle.size()))
                add(at, needle.size());
            return;
        }
        const auto cs = m_query.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0;
             at = text.indexOf(needle, at + needle.size(), cs))
            add(at, needle.size());
        return;
    }
    for (auto it = m_regex.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // An empty match marks no text to show.
        if (match.capturedLength() > 0)
            add(match.capturedStart(), match.capturedLength());
    }
}

void HistorySearch::keep(std::deque<SearchMatch> &to, std::vector<SearchMatch> &found)
{
    m_count += qint64(found.size());
    // Searching backwards, what is kept is always the end of the history's matches.
    const auto room = std::min<qsizetype>(kKeptMatches - m_kept, qsizetype(found.size()));
    for (qsizetype i = 0; i < room; ++i)
        to.push_front(found[found.size() - 1 - size_t(i)]);
    m_kept += room;
    if (!m_current && room > 0)
        m_current = found.back();
}

const std::deque<SearchMatch> &HistorySearch::matchesIn(int block, SearchPart part) const
{
    static const std::deque<SearchMatch> none;
    if (block < 0 || size_t(block) >= m_found.size())
        return none;
    const Found &found = m_found[size_t(block)];
    return part == SearchPart::Command ? found.command : found.output;
}

std::optional<SearchMatch> HistorySearch::neighbour(const SearchMatch &from, bool forward) const
{
    const int lists = int(m_found.size()) * 2;
    const auto list = [&](int k) -> const std::deque<SearchMatch> & {
        return matchesIn(k / 2, k % 2 ? SearchPart::Output : SearchPart::Command);
    };
    const int at = listOf(from);
    const std::deque<SearchMatch> &own = list(at);
    const auto it = std::lower_bound(own.begin(), own.end(), from.from,
                                     [](const SearchMatch &m, qsizetype v) { return m.from < v; });
    if (forward) {
        const auto after = it != own.end() && it->from == from.from ? it + 1 : it;
        if (after != own.end())
            return *after;
    } else if (it != own.begin()) {
        return *(it - 1);
    }
    for (int step = 1; step <= lists; ++step) {
        const int k = ((forward ? at + step : at - step) % lists + lists) % lists;
        const std::deque<SearchMatch> &other = list(k);
        if (!other.empty())
            return forward ? other.front() : other.back();
    }
    return std::nullopt;
}

void HistorySearch::next()
{
    if (m_current)
        m_current = neighbour(*m_current, true);
}

void HistorySearch::previous()
{
    if (m_current)
        m_current = neighbour(*m_current, false);
}

qsizetype HistorySearch::keptAfter(const SearchMatch &match) const
{
    qsizetype after = 0;
    const int at = listOf(match);
    for (int k = at + 1; k < int(m_found.size()) * 2; ++k)
        after +=
            qsizetype(matchesIn(k / 2, k % 2 ? SearchPart::Output : SearchPart::Command).size());
    const std::deque<SearchMatch> &own = matchesIn(match.block, match.part);
    const auto it = std::upper_bound(own.begin(), own.end(), match.from,
                                     [](qsizetype v, const SearchMatch &m) { return v < m.from; });
    return after + qsizetype(own.end() - it);
}

qint64 HistorySearch::currentOrdinal() const
{
    return m_current ? m_count - keptAfter(*m_current) : 0;
}

} // namespace sorrel
