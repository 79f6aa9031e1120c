#include "core/output/display_line.h"

#include "vt/grapheme_clusters.h"

#include <algorithm>
#include <array>
#include <utf8proc.h>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define SORREL_DISPLAY_LINE_SSE2 1
#endif

namespace sorrel {

namespace {

using graphemes::isInert; // shared with the terminal screens

// Characters that move the cursor instead of writing a cell.
inline bool movesCursor(char32_t c)
{
    return c == u'\t' || c == u'\r' || c == u'\b';
}

// Moves the cursor for a tab, CR or backspace; false for any other character.
inline bool moveCursor(qint32 cp, qsizetype &cursor)
{
    switch (cp) {
    case u'\t':
        cursor = (cursor / DisplayLine::kTabWidth + 1) * DisplayLine::kTabWidth;
        return true;
    case u'\r':
        cursor = 0;
        return true;
    case u'\b':
        cursor = std::max<qsizetype>(0, cursor - 1);
        return true;
    default:
        return false;
    }
}

// Where cluster reading stands between two pieces of a line.
struct ScanState
{
    qint32 prevCp = -1; // the code point before, -1 at the line's start
    qint32 state = 0;   // utf8proc's grapheme state after it
};

// One cluster: [from, to), its first code point, and its width before clamping.
struct Cluster
{
    qsizetype from = 0;
    qsizetype to = 0;
    qint32 firstCp = -1;
    int width = 0;
    int widest = 0;
    bool presentation = false; // it asks for the emoji (wide) form
    ScanState before;          // the state before its first code point

    int columns() const
    {
        int w = width > 0 ? width : widest;
        if (presentation && w == 1)
            w = 2;
        return std::min(w, 2);
    }
};

// Reads the clusters of s[from, n): `done` for each one that something after it ended,
// and returns the last one, which the end of what came cut off (firstCp -1: none), with
// `at` set where reading stopped (before half a surrogate pair the line may still end).
template <typename Done>
Cluster scanClusters(const char16_t *s, qsizetype from, qsizetype n, bool complete, ScanState &scan,
                     qsizetype &at, Done &&done)
{
    Cluster cluster;
    cluster.from = from;
    int prevClass = UTF8PROC_BOUNDCLASS_START;
    if (scan.prevCp >= 0x20 && scan.prevCp < 0x7f)
        prevClass = UTF8PROC_BOUNDCLASS_OTHER;
    else if (scan.prevCp >= 0)
        prevClass = utf8proc_get_property(scan.prevCp)->boundclass;
    bool prevAlone = scan.prevCp >= 0 && isInert(char32_t(scan.prevCp));
    qsizetype i = from;
    while (i < n) {
        // Printable ASCII after a lone printable ASCII character: a cluster of its own,
        // one column wide (most text).
        if (cluster.firstCp >= 0x20 && cluster.firstCp < 0x7f && i == cluster.from + 1) {
            while (i < n && s[i] >= 0x20 && s[i] < 0x7f) {
                cluster.to = i;
                done(cluster);
                cluster.from = i;
                cluster.before = {scan.prevCp, 0};
                cluster.firstCp = s[i];
                cluster.width = cluster.widest = 1;
                cluster.presentation = false;
                scan = {qint32(s[i]), 0};
                ++i;
            }
            prevClass = UTF8PROC_BOUNDCLASS_OTHER;
            prevAlone = false;
            if (i >= n)
                break;
        }
        char32_t cp = s[i];
        qsizetype units = 1;
        int cpClass = UTF8PROC_BOUNDCLASS_OTHER, cpWidth = 1;
        bool alone = false;
        if (cp < 0x20 || cp >= 0x7f) {
            if (QChar::isHighSurrogate(cp)) {
                if (i + 1 >= n && !complete)
                    break; // its low half may still come
                if (i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
                    cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
                    units = 2;
                } else {
                    cp = 0xfffd;
                }
            } else if (QChar::isLowSurrogate(cp)) {
                cp = 0xfffd;
            }
            alone = isInert(cp);
            if (!alone) {
                const utf8proc_property_t *p = utf8proc_get_property(utf8proc_int32_t(cp));
                cpClass = p->boundclass;
                cpWidth = p->charwidth;
            }
        }
        const ScanState before = scan;
        bool breaks = true;
        if (scan.prevCp >= 0) {
            // Two characters that join nothing (most text, CJK included) part without
            // asking utf8proc, and so does anything beside a control.
            if (alone || prevAlone ||
                (prevClass == UTF8PROC_BOUNDCLASS_OTHER && cpClass == UTF8PROC_BOUNDCLASS_OTHER))
                scan.state = 0;
            else
                breaks = utf8proc_grapheme_break_stateful(scan.prevCp, qint32(cp), &scan.state);
        }
        if (breaks || cluster.firstCp < 0) {
            if (cluster.firstCp >= 0) {
                cluster.to = i;
                done(cluster);
            }
            cluster.from = i;
            cluster.before = before;
            cluster.firstCp = qint32(cp);
            cluster.width = cluster.widest = cpWidth;
            cluster.presentation = false;
        } else {
            cluster.widest = std::max(cluster.widest, cpWidth);
            cluster.presentation = cluster.presentation || cp == 0xfe0f;
        }
        scan.prevCp = qint32(cp);
        prevClass = cpClass;
        prevAlone = alone;
        i += units;
    }
    cluster.to = i;
    at = i;
    return cluster;
}

// The BMP characters above U+02FF that take one column and never join a neighbour into
// a cluster: one bit each, read from utf8proc once.
const std::array<quint64, 1024> &simpleTable()
{
    static const std::array<quint64, 1024> table = [] {
        std::array<quint64, 1024> bits{};
        for (char32_t c = 0x300; c < 0x10000; ++c) {
            if (c >= 0xd800 && c < 0xe000)
                continue;
            const utf8proc_property_t *p = utf8proc_get_property(utf8proc_int32_t(c));
            const bool simple = (p->boundclass == UTF8PROC_BOUNDCLASS_OTHER &&
                                 utf8proc_charwidth(utf8proc_int32_t(c)) == 1) ||
                                (isInert(c) && !movesCursor(c));
            if (simple)
                bits[c >> 6] |= quint64(1) << (c & 63);
        }
        return bits;
    }();
    return table;
}

} // namespace

bool DisplayLine::isSimple(char16_t c)
{
    if (c >= 0x20 && c < 0x300)
        return true;
    if (c < 0x20)
        return !movesCursor(c);
    return (simpleTable()[c >> 6] >> (c & 63)) & 1;
}

bool DisplayLine::isSimple(QStringView line)
{
    const char16_t *s = line.utf16();
    const qsizetype n = line.size();
    qsizetype i = 0;
#ifdef SORREL_DISPLAY_LINE_SSE2
    // Eight at a time: anything outside [U+0020, U+0300) is looked at alone.
    const __m128i low = _mm_set1_epi16(0x20), span = _mm_set1_epi16(0x300 - 0x20 - 1);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i over = _mm_subs_epu16(_mm_sub_epi16(chars, low), span);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) == 0xffff)
            continue;
        for (qsizetype k = i; k < i + 8; ++k) {
            if (!isSimple(s[k]))
                return false;
        }
    }
#endif
    for (; i < n; ++i) {
        if (!isSimple(s[i]))
            return false;
    }
    return true;
}

DisplayLine::Measure DisplayLine::measure(QStringView line, int rowWidth)
{
    if (isSimple(line))
        return {line.size(), true, false, rowsFor(line.size(), rowWidth)};
    rowWidth = std::max(1, rowWidth);
    if (line.contains(u'\r') || line.contains(u'\b')) {
        // The cursor goes back: without wide cells the line is as wide as the furthest
        // any write reached; with them, where rows end depends on the cells left.
        qsizetype cursor = 0, furthest = 0;
        bool wide = false;
        const auto take = [&](const Cluster &cluster) {
            if (moveCursor(cluster.firstCp, cursor))
                return;
            const int width = isInert(char32_t(cluster.firstCp)) ? 1 : cluster.columns();
            if (width == 0)
                return; // writes nothing
            wide = wide || width == 2;
            cursor += width;
            furthest = std::max(furthest, cursor);
        };
        ScanState scan;
        qsizetype at = 0;
        const Cluster last = scanClusters(line.utf16(), 0, line.size(), true, scan, at, take);
        if (last.firstCp >= 0)
            take(last);
        if (!wide)
            return {furthest, false, false, rowsFor(furthest, rowWidth)};
        thread_local DisplayLine scratch; // kept from line to line
        scratch.clear();
        scratch.extendTo(line, true);
        return {scratch.columns(), false, scratch.hasWide(), scratch.rowCount(rowWidth)};
    }
    // Otherwise the cursor only moves on: columns and rows are counted as they come, the
    // way rowStart() cuts them.
    Measure m;
    qsizetype used = 0;    // columns of the current row
    qsizetype pending = 0; // columns a tab moved past the end, blank once text follows
    const auto place = [&](int width) {
        if (used > 0 && used + width > rowWidth) {
            ++m.rows;
            used = 0;
        }
        used += width;
        m.columns += width;
        m.wide = m.wide || width == 2;
    };
    const auto take = [&](const Cluster &cluster) {
        if (cluster.firstCp == u'\t') {
            pending = ((m.columns + pending) / kTabWidth + 1) * kTabWidth - m.columns;
            return;
        }
        const int width = isInert(char32_t(cluster.firstCp)) ? 1 : cluster.columns();
        if (width == 0)
            return;
        for (; pending > 0; --pending)
            place(1);
        place(width);
    };
    ScanState scan;
    qsizetype at = 0;
    const Cluster last = scanClusters(line.utf16(), 0, line.size(), true, scan, at, take);
    if (last.firstCp >= 0)
        take(last);
    return m;
}

void DisplayLine::clear()
{
    m_cells.clear();
    m_cursor = m_laidOut = 0;
    m_wide = false;
    m_lastCp = -1;
    m_state = 0;
    m_provisional = m_logging = false;
    m_log.clear();
    ++m_generation;
}

void DisplayLine::log(qsizetype from, qsizetype to)
{
    // Columns past those the line had at the checkpoint go when it is restored anyway.
    to = std::min(to, m_checkpoint.columns);
    for (qsizetype c = std::max<qsizetype>(0, from); c < to; ++c)
        m_log.emplace_back(c, m_cells[size_t(c)]);
}

void DisplayLine::rollBack()
{
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
        m_cells[size_t(it->first)] = it->second;
    m_log.clear();
    m_cells.resize(size_t(m_checkpoint.columns));
    m_cursor = m_checkpoint.cursor;
    m_wide = m_checkpoint.wide;
    m_provisional = false;
    ++m_generation;
}

void DisplayLine::blankAt(qsizetype column)
{
    Cell &cell = m_cells[size_t(column)];
    cell.length = 0;
    cell.width = 1;
}

void DisplayLine::write(Cell cell)
{
    const qsizetype at = m_cursor, width = std::max<int>(1, cell.width), end = at + width;
    ++m_generation;
    if (at == columns()) { // most text: the line grows at its end
        m_cells.push_back(cell);
        if (width == 2) {
            m_cells.push_back(Cell{cell.from, cell.length, 0});
            m_wide = true;
        }
        m_cursor = end;
        return;
    }
    if (m_logging)
        log(at - 1, end + 1);
    const qsizetype size = columns();
    if (size < end)
        m_cells.resize(size_t(end), Cell{cell.from, 0, 1});
    // A wide cell that loses one half shows the other as a blank.
    if (at < size && m_cells[size_t(at)].width == 0)
        blankAt(at - 1);
    if (end < columns() && m_cells[size_t(end)].width == 0)
        blankAt(end);
    m_cells[size_t(at)] = cell;
    if (width == 2) {
        m_cells[size_t(at + 1)] = Cell{cell.from, cell.length, 0};
        m_wide = true;
    }
    m_cursor = end;
}

void DisplayLine::writeCluster(QStringView line, qsizetype from, qsizetype to, qint32 firstCp,
                               int width)
{
    if (moveCursor(firstCp, m_cursor))
        return;
    if (isInert(char32_t(firstCp))) {
        write(Cell{qint32(from), 0, 1});
        return;
    }
    if (width == 0)
        return; // nothing to show
    qsizetype length = std::min<qsizetype>(to - from, kMaxClusterUnits);
    if (length < to - from && QChar::isHighSurrogate(line[from + length - 1].unicode()))
        --length; // never half a pair
    write(Cell{qint32(from), quint8(length), quint8(width)});
}

void DisplayLine::extendTo(QStringView line, qsizetype settled, bool complete)
{
    qsizetype from = m_laidOut;
    ScanState scan{m_lastCp, m_state};
    if (m_provisional) {
        rollBack();
        from = m_checkpoint.at;
        scan = {m_checkpoint.prevCp, m_checkpoint.state};
    }
    const char16_t *s = line.utf16();
    const qsizetype n = line.size();
    const auto take = [&](const Cluster &cluster) {
        writeCluster(line, cluster.from, cluster.to, cluster.firstCp, cluster.columns());
    };
    // What can no longer change, up to the cluster that `settled` cuts off.
    const qsizetype stable = complete ? n : std::clamp(settled, from, n);
    qsizetype at = from;
    Cluster last = scanClusters(s, from, stable, complete, scan, at, take);
    if (complete) {
        if (last.firstCp >= 0)
            take(last);
    } else {
        // The rest, from that cluster on, is written so that it can be taken back.
        m_checkpoint = {last.firstCp >= 0 ? last.from : at,
                        last.firstCp >= 0 ? last.before.prevCp : scan.prevCp,
                        last.firstCp >= 0 ? last.before.state : scan.state,
                        columns(),
                        m_cursor,
                        m_wide};
        m_provisional = m_logging = true;
        scan = {m_checkpoint.prevCp, m_checkpoint.state};
        last = scanClusters(s, m_checkpoint.at, n, false, scan, at, take);
        if (last.firstCp >= 0)
            take(last);
        m_logging = false;
    }
    m_laidOut = at;
    m_lastCp = scan.prevCp;
    m_state = scan.state;
}

void DisplayLine::buildRowStarts(int rowWidth) const
{
    if (m_rowWidth == rowWidth && m_rowStartsFor == m_generation)
        return;
    m_rowWidth = rowWidth;
    m_rowStartsFor = m_generation;
    m_rowStarts.assign(1, 0);
    const qsizetype n = columns();
    for (qsizetype s = 0; s + rowWidth < n;) {
        qsizetype e = s + rowWidth;
        // A wide cell that would be cut moves to the next row whole (or, alone in a row
        // of one column, takes two).
        if (m_cells[size_t(e)].width == 0)
            e += e - 1 > s ? -1 : 1;
        if (e >= n)
            break;
        m_rowStarts.push_back(e);
        s = e;
    }
}

qint64 DisplayLine::rowCount(int rowWidth) const
{
    rowWidth = std::max(1, rowWidth);
    if (!m_wide)
        return rowsFor(columns(), rowWidth);
    buildRowStarts(rowWidth);
    return qint64(m_rowStarts.size());
}

qsizetype DisplayLine::rowStart(qint64 row, int rowWidth) const
{
    rowWidth = std::max(1, rowWidth);
    if (row <= 0)
        return 0;
    if (!m_wide)
        return std::min<qsizetype>(row * rowWidth, columns());
    buildRowStarts(rowWidth);
    return row < qint64(m_rowStarts.size()) ? m_rowStarts[size_t(row)] : columns();
}

qint64 DisplayLine::rowOfColumn(qsizetype column, int rowWidth) const
{
    rowWidth = std::max(1, rowWidth);
    const qint64 last = rowCount(rowWidth) - 1;
    if (!m_wide)
        return std::clamp<qint64>(column / rowWidth, 0, last);
    buildRowStarts(rowWidth);
    const auto after = std::upper_bound(m_rowStarts.begin(), m_rowStarts.end(), column);
    return std::clamp<qint64>(qint64(after - m_rowStarts.begin()) - 1, 0, last);
}

QString DisplayLine::shownText(QStringView line, qsizetype from, qsizetype to) const
{
    return shownText(line, from, to, 0, line.size() + 1);
}

QString DisplayLine::shownText(QStringView line, qsizetype from, qsizetype to, qsizetype a,
                               qsizetype b) const
{
    QString out;
    to = std::min(to, columns());
    for (qsizetype c = std::max<qsizetype>(0, from); c < to; ++c) {
        const Cell &cell = m_cells[size_t(c)];
        if (cell.width == 0 || cell.from < a || cell.from >= b)
            continue;
        if (cell.length == 0)
            out += u' ';
        else
            out += line.sliced(cell.from, cell.length);
    }
    return out;
}

qsizetype DisplayLine::columnOf(qsizetype offset) const
{
    for (qsizetype c = 0; c < columns(); ++c) {
        if (m_cells[size_t(c)].width != 0 && m_cells[size_t(c)].from >= offset)
            return c;
    }
    return columns();
}

qsizetype DisplayLine::offsetAt(qsizetype column, qsizetype lineLength) const
{
    if (column >= columns())
        return lineLength;
    if (column < 0)
        return 0;
    if (m_cells[size_t(column)].width == 0 && column > 0)
        --column;
    return m_cells[size_t(column)].from;
}

} // namespace sorrel
