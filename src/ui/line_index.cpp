#include "line_index.h"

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
    m_scanned = m_end = 0;
    m_lines = m_rows = 0;
}

qsizetype LineIndex::cellCount(QStringView text, qsizetype lineStart, qsizetype lf)
{
    qsizetype cells = lf - lineStart;
    if (cells > 0 && text[lf - 1] == u'\r')
        --cells;
    return cells;
}

void LineIndex::addLine(qsizetype cells, qsizetype next)
{
    Mark &span = m_marks.back();
    span.longest = std::max(span.longest, cells);
    span.chars += next - m_end;
    m_rows += rowsFor(cells, m_columns);
    ++m_lines;
    m_end = next;
    if (m_lines - span.line >= kSpanLines || span.chars >= kSpanChars)
        m_marks.push_back(Mark{next, m_lines, m_rows, 0, 0});
}

void LineIndex::addEmptyLines(qsizetype count)
{
    // As many calls of addLine(0, ...), a span at a time.
    while (count > 0) {
        Mark &span = m_marks.back();
        const qint64 room =
            std::min<qint64>(kSpanLines - (m_lines - span.line), kSpanChars - span.chars);
        const qsizetype lines = std::min<qint64>(count, room);
        span.chars += lines;
        m_rows += lines;
        m_lines += lines;
        m_end += lines;
        count -= lines;
        if (m_lines - span.line >= kSpanLines || span.chars >= kSpanChars)
            m_marks.push_back(Mark{m_end, m_lines, m_rows, 0, 0});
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
        addLine(cellCount(text, m_end, lf), lf + 1);
    });
    addEmptyLines(empty);
    m_scanned = limit;
}

qint64 LineIndex::spanRows(QStringView text, qsizetype from, qsizetype to) const
{
    qint64 rows = 0;
    qsizetype start = from;
    forEachLf(text.utf16(), from, to, [&](qsizetype lf) {
        rows += rowsFor(cellCount(text, start, lf), m_columns);
        start = lf + 1;
    });
    return rows;
}

void LineIndex::setColumns(int columns, QStringView text)
{
    columns = std::max(1, columns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    m_rows = 0;
    for (qsizetype k = 0; k < m_marks.size(); ++k) {
        Mark &span = m_marks[k];
        const bool last = k + 1 == m_marks.size();
        const qint64 lines = (last ? m_lines : m_marks[k + 1].line) - span.line;
        span.rowsBefore = m_rows;
        // Spans whose lines all fit take one row a line, which is most of them.
        m_rows += span.longest <= columns
                      ? lines
                      : spanRows(text, span.start, last ? m_end : m_marks[k + 1].start);
    }
}

LineIndex::Position LineIndex::locate(QStringView text, qint64 row) const
{
    if (row >= m_rows)
        return {m_end, row - m_rows};
    const auto after = std::upper_bound(m_marks.cbegin(), m_marks.cend(), row,
                                        [](qint64 r, const Mark &m) { return r < m.rowsBefore; });
    const Mark &span = *(after - 1);
    qsizetype start = span.start;
    qint64 before = span.rowsBefore;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        const qint64 rows = rowsFor(cellCount(text, start, lf), m_columns);
        if (row < before + rows)
            return {start, row - before};
        before += rows;
        start = lf + 1;
    }
}

} // namespace sorrel::ui
