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
