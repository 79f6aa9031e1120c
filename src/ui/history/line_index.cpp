#include "ui/history/line_index.h"

#include <algorithm>
#include <bit>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define SORREL_LINE_INDEX_SSE2 1
#endif

namespace sorrel::ui {

namespace {

// Calls f(offset) for each LF in s[from, to), in order. Eight characters are compared at
// once: output of short lines has a line end every few characters, and long lines are
// mostly characters that are not one.
template <typename F> void forEachLf(const char16_t *s, qsizetype from, qsizetype to, F &&f)
{
    qsizetype i = from;
#ifdef SORREL_LINE_INDEX_SSE2
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= to; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        // Two mask bits per character.
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chars, lf)));
        while (mask != 0) {
            const int bit = std::countr_zero(mask);
            f(i + bit / 2);
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i < to; ++i) {
        if (s[i] == u'\n')
            f(i);
    }
}

} // namespace

LineIndex::LineIndex(int columns) : m_columns(std::max(1, columns))
{
    reset();
}

void LineIndex::reset()
{
    m_marks = {Mark{}};
    m_openChars = 0;
    m_estimated = 0;
    m_firstEstimated = 0;
    m_scanned = m_end = 0;
    m_lines = m_rows = 0;
}

QStringView LineIndex::lineText(QStringView text, qsizetype lineStart, qsizetype lf)
{
    qsizetype length = lf - lineStart;
    if (length > 0 && text[lf - 1] == u'\r')
        --length;
    return text.sliced(lineStart, length);
}

qint64 LineIndex::lineRows(QStringView text, qsizetype lineStart, qsizetype lf) const
{
    return DisplayLine::measure(lineText(text, lineStart, lf), m_columns).rows;
}

void LineIndex::openSpan()
{
    m_marks.push_back(Mark{m_end, m_lines, m_rows, 0, 0, false, true, false, {}});
    m_openChars = 0;
}

int LineIndex::lengthStep(qsizetype cells)
{
    if (cells <= 16)
        return 0;
    const int step = int(std::bit_width(quint64(cells - 1))) - 4;
    return std::min(step, kLengthSteps - 1);
}

qint64 LineIndex::estimateRows(const Mark &span, qint64 lines) const
{
    // Each line counts as the middle of its length step; lines of the first step, and of
    // any step that fits in a row, take one row.
    double rows = 0;
    for (int step = 0; step < kLengthSteps; ++step) {
        const double most = double(16 << step), middle = step == 0 ? 8 : 0.75 * most;
        const double each = most <= m_columns ? 1 : std::max(1.0, middle / m_columns + 0.5);
        rows += span.lengths[step] * each;
    }
    const qint64 least = lines - 1 + DisplayLine::rowsFor(span.longest, m_columns);
    return std::max(least, qint64(std::llround(rows)));
}

qsizetype LineIndex::spanEnd(qsizetype k) const
{
    return k + 1 < m_marks.size() ? m_marks[k + 1].start : m_end;
}

qint64 LineIndex::spanLines(qsizetype k) const
{
    return (k + 1 < m_marks.size() ? m_marks[k + 1].line : m_lines) - m_marks[k].line;
}

qsizetype LineIndex::spanAt(qsizetype offset) const
{
    const auto after = std::upper_bound(m_marks.cbegin(), m_marks.cend(), offset,
                                        [](qsizetype at, const Mark &m) { return at < m.start; });
    return std::max<qsizetype>(0, after - m_marks.cbegin() - 1);
}

void LineIndex::addLine(const DisplayLine::Measure &line, qsizetype next)
{
    // A long line has a span of its own: counting a span at another width then reads a
    // few thousand characters at most, and one of a single line none.
    if (next - m_end > kSpanChars && m_lines > m_marks.back().line)
        openSpan();
    Mark &span = m_marks.back();
    const qint64 rows = line.rows;
    span.longest = std::max(span.longest, line.columns);
    span.wide = span.wide || line.wide;
    span.simple = span.simple && line.simple;
    ++span.lengths[lengthStep(line.columns)];
    span.rows += rows;
    m_openChars += next - m_end;
    m_rows += rows;
    ++m_lines;
    m_end = next;
    if (m_lines - span.line >= kSpanLines || m_openChars >= kSpanChars)
        openSpan();
}

void LineIndex::addEmptyLines(qsizetype count)
{
    // As many calls of addLine(0, ...), a span at a time.
    while (count > 0) {
        Mark &span = m_marks.back();
        const qint64 room =
            std::min<qint64>(kSpanLines - (m_lines - span.line), kSpanChars - m_openChars);
        const qsizetype lines = std::min<qint64>(count, room);
        span.lengths[0] += quint8(lines);
        m_openChars += lines;
        span.rows += lines;
        m_rows += lines;
        m_lines += lines;
        m_end += lines;
        count -= lines;
        if (m_lines - span.line >= kSpanLines || m_openChars >= kSpanChars)
            openSpan();
    }
}

void LineIndex::extend(QStringView text, qsizetype limit)
{
    limit = std::min(limit, text.size());
    if (limit <= m_scanned)
        return;
    // Empty lines in a row are counted and then added together: output padded with
    // blank lines costs little more than the scan for line ends.
    qsizetype empty = 0;
    forEachLf(text.utf16(), m_scanned, limit, [&](qsizetype lf) {
        if (lf == m_end + empty) {
            ++empty;
            return;
        }
        addEmptyLines(std::exchange(empty, 0));
        addLine(DisplayLine::measure(lineText(text, m_end, lf), m_columns), lf + 1);
    });
    addEmptyLines(empty);
    m_scanned = limit;
}

qint64 LineIndex::spanRows(QStringView text, qsizetype from, qsizetype to) const
{
    qint64 rows = 0;
    qsizetype start = from;
    forEachLf(text.utf16(), from, to, [&](qsizetype lf) {
        rows += lineRows(text, start, lf);
        start = lf + 1;
    });
    return rows;
}

void LineIndex::setColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    m_estimated = 0;
    m_firstEstimated = m_marks.size();
    for (qsizetype k = 0; k < m_marks.size(); ++k) {
        Mark &span = m_marks[k];
        const qint64 lines = spanLines(k);
        span.estimated = false;
        if (lines == 1 && !span.wide) {
            span.rows = DisplayLine::rowsFor(span.longest, columns);
        } else if (span.longest <= columns) {
            span.rows = lines; // most spans: every line fits in a row
        } else {
            span.rows = estimateRows(span, lines);
            span.estimated = true;
            ++m_estimated;
            m_firstEstimated = std::min(m_firstEstimated, k);
        }
    }
    sumRows(0);
}

void LineIndex::count(QStringView text, qsizetype k)
{
    Mark &span = m_marks[k];
    if (!span.estimated)
        return;
    span.rows = spanRows(text, span.start, spanEnd(k));
    span.estimated = false;
    --m_estimated;
}

void LineIndex::sumRows(qsizetype from)
{
    qint64 rows = from == 0 ? 0 : m_marks[from - 1].rowsBefore + m_marks[from - 1].rows;
    for (qsizetype k = from; k < m_marks.size(); ++k) {
        m_marks[k].rowsBefore = rows;
        rows += m_marks[k].rows;
    }
    m_rows = rows;
}

bool LineIndex::refine(QStringView text, qsizetype characters)
{
    qsizetype first = -1, read = 0, k = m_firstEstimated;
    for (; k < m_marks.size() && m_estimated > 0 && read < characters; ++k) {
        if (!m_marks[k].estimated)
            continue;
        read += spanEnd(k) - m_marks[k].start;
        count(text, k);
        if (first < 0)
            first = k;
    }
    m_firstEstimated = k;
    if (first >= 0)
        sumRows(first);
    return m_estimated == 0;
}

bool LineIndex::refineAround(QStringView text, qsizetype lineStart, qint64 above, qint64 below)
{
    if (m_estimated == 0)
        return false;
    const qsizetype at = spanAt(lineStart);
    qsizetype first = m_marks.size();
    const auto countSpan = [&](qsizetype k) {
        if (m_marks[k].estimated) {
            count(text, k);
            first = std::min(first, k);
        }
        return m_marks[k].rows;
    };
    // The line's own span counts wholly on both sides, which may be a little more than
    // was asked for, never less.
    const qint64 own = countSpan(at);
    for (qint64 seen = own, k = at + 1; seen < own + below && k < m_marks.size(); ++k)
        seen += countSpan(k);
    for (qint64 seen = 0, k = at - 1; seen < above && k >= 0; --k)
        seen += countSpan(k);
    if (first == m_marks.size())
        return false;
    sumRows(first);
    return true;
}

LineIndex::Position LineIndex::locate(QStringView text, qint64 row) const
{
    if (row >= m_rows)
        return {m_end, row - m_rows};
    const auto after = std::upper_bound(m_marks.cbegin(), m_marks.cend(), row,
                                        [](qint64 r, const Mark &m) { return r < m.rowsBefore; });
    const qsizetype k = after - m_marks.cbegin() - 1;
    const Mark &span = m_marks[k];
    const qsizetype to = spanEnd(k);
    // A span of one line knows its LF, and its rows once counted, without reading the line.
    const bool single = spanLines(k) == 1;
    qsizetype start = span.start;
    qint64 before = span.rowsBefore;
    for (;;) {
        const qsizetype lf = single ? to - 1 : text.indexOf(u'\n', start);
        const qint64 rows = single && !span.estimated ? span.rows : lineRows(text, start, lf);
        if (row < before + rows || lf + 1 >= to)
            return {start, row - before};
        before += rows;
        start = lf + 1;
    }
}

qint64 LineIndex::rowOfLine(QStringView text, qsizetype lineStart) const
{
    if (lineStart >= m_end)
        return m_rows;
    const qsizetype k = spanAt(lineStart);
    qint64 row = m_marks[k].rowsBefore;
    // Lines before it in its span are short: a long line has a span of its own.
    for (qsizetype start = m_marks[k].start; start < lineStart;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        row += lineRows(text, start, lf);
        start = lf + 1;
    }
    return row;
}

bool LineIndex::isSimpleLine(qsizetype lineStart) const
{
    return lineStart < m_end && m_marks[spanAt(lineStart)].simple;
}

qsizetype LineIndex::lineEnd(QStringView text, qsizetype lineStart) const
{
    const qsizetype k = spanAt(lineStart);
    if (lineStart < m_end && spanLines(k) == 1)
        return spanEnd(k) - 1;
    return text.indexOf(u'\n', lineStart);
}

} // namespace sorrel::ui
