// Rows leaving the screen: encoded once into the frozen store, read back on demand.
#include "vt/block_screen_private.h"

#include <algorithm>
#include <cstring>

namespace sorrel {

namespace block_detail {

namespace {

char *writeVarint(char *out, quint64 v)
{
    while (v >= 0x80) {
        *out++ = char(v | 0x80);
        v >>= 7;
    }
    *out++ = char(v);
    return out;
}

void appendVarint(std::string &out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(char(v | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

quint64 readVarint(const char *&p)
{
    quint64 v = 0;
    int shift = 0;
    while (true) {
        const auto b = quint8(*p++);
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
        shift += 7;
    }
}

} // namespace

char *FrozenRows::reserve(size_t most)
{
    if (m_chunks.empty() || m_used + most > m_capacity) {
        m_capacity = std::max(kChunk, most);
        // A chunk let go of is taken again: its pages are already the process's.
        if (m_capacity == kChunk && m_spare)
            m_chunks.push_back(std::move(m_spare));
        else
            m_chunks.push_back(std::make_unique<char[]>(m_capacity));
        if (m_capacity > kChunk)
            m_large.insert(m_chunks.size() - 1);
        m_sizes.push_back(0);
        m_used = 0;
    }
    return m_chunks.back().get() + m_used;
}

void FrozenRows::commit(size_t used)
{
    if (m_count % kIndexStep == 0)
        m_index.push_back(quint64(m_chunks.size() - 1) << 32 | m_used);
    m_used += used;
    m_sizes.back() = m_used;
    ++m_count;
}

void FrozenRows::releaseBefore(qint64 row)
{
    row = std::min(row, m_count);
    if (row <= m_released)
        return;
    m_released = row;
    // A row is found from the start of its index group: that group's chunk stays.
    const size_t group = size_t(row / kIndexStep);
    const size_t keep = group < m_index.size() ? size_t(m_index[group] >> 32) : m_chunks.size() - 1;
    for (size_t c = 0; c < keep; ++c) {
        if (m_chunks[c]) {
            if (!m_spare && m_large.count(c) == 0)
                m_spare = std::move(m_chunks[c]);
            m_chunks[c].reset();
            ++m_releasedChunks;
        }
    }
}

const char *FrozenRows::find(qint64 i) const
{
    const quint64 at = m_index[size_t(i / kIndexStep)];
    size_t chunk = size_t(at >> 32);
    size_t offset = size_t(at & 0xffffffffu);
    qint64 steps = i % kIndexStep;
    const qint64 fromLast = i - m_lastRow;
    if (m_lastRow >= m_released && fromLast >= 0 && fromLast < steps && m_chunks[m_lastChunk]) {
        chunk = m_lastChunk;
        offset = m_lastOffset;
        steps = fromLast;
    }
    for (qint64 k = steps; k > 0; --k) {
        if (offset >= m_sizes[chunk]) {
            ++chunk;
            offset = 0;
        }
        const char *base = m_chunks[chunk].get();
        const char *p = base + offset;
        const char *from = p;
        skip(from, p);
        offset = size_t(p - base);
    }
    if (offset >= m_sizes[chunk]) {
        ++chunk;
        offset = 0;
    }
    m_lastRow = i;
    m_lastChunk = chunk;
    m_lastOffset = offset;
    return m_chunks[chunk].get() + offset;
}

void FrozenRows::skip(const char *from, const char *&next)
{
    const char *p = from;
    const quint64 head = readVarint(p);
    const quint64 runs = readVarint(p);
    p += head >> 2;
    for (quint64 r = 0; r < runs * 3; ++r)
        readVarint(p);
    next = p;
}

bool FrozenRows::plain(const char *p, QLatin1StringView &text, bool &wrapped)
{
    const quint64 head = readVarint(p);
    if (!(head & 2))
        return false;
    ++p; // no runs
    text = QLatin1StringView(p, qsizetype(head >> 2));
    wrapped = head & 1;
    return true;
}

BlockRow FrozenRows::decode(const char *p)
{
    BlockRow row;
    const quint64 head = readVarint(p);
    const quint64 runs = readVarint(p);
    row.wrapped = head & 1;
    row.text = QString::fromUtf8(p, qsizetype(head >> 2));
    p += head >> 2;
    row.runs.reserve(qsizetype(runs));
    for (quint64 r = 0; r < runs; ++r) {
        StyleRun run;
        run.column = int(readVarint(p));
        run.columns = int(readVarint(p));
        run.style = quint32(readVarint(p));
        row.runs.append(run);
    }
    return row;
}

} // namespace block_detail

// A row's cells up to its last written one: a wrapped row keeps its trailing blanks
// (they were printed) but for those a wide character wrapped past.
int BlockScreen::Private::usedColumns(const LiveRow &lr) const
{
    int n = cols;
    const int keep = lr.wrapped ? cols - lr.pad : 0;
    const quint64 blank = wordOf(Cell{kBlank, 0});
    const Cell *cells = lr.cells.data();
    while (n > keep && wordOf(cells[n - 1]) == blank)
        --n;
    return n;
}

// Rows other than plain ASCII in the default style: their text as UTF-8 and their style
// runs, into scratchText and scratchRuns; returns the count of runs.
quint64 BlockScreen::Private::encodeRow(const LiveRow &lr, int n)
{
    std::string &text = scratchText;
    std::string &runs = scratchRuns;
    text.resize(size_t(n) * 4); // written in place: at most four bytes a cell, but extras
    runs.clear();
    size_t used = 0;
    quint64 runCount = 0;
    quint32 style = 0;
    int runStart = 0;
    const Cell *cells = lr.cells.data();
    for (int i = 0; i < n; ++i) {
        const Cell &c = cells[i];
        if (c.style != style) {
            if (style != 0) {
                appendVarint(runs, quint64(runStart));
                appendVarint(runs, quint64(i - runStart));
                appendVarint(runs, style);
                ++runCount;
            }
            style = c.style;
            runStart = i;
        }
        const quint32 cp = c.cp & kCodeMask;
        if (widthOf(c.cp) == 0 && !(c.cp & kExtra))
            continue;
        if (c.cp & kExtra) {
            if (const QString *e = lr.extraAt(i)) {
                const QByteArray utf8 = e->toUtf8();
                text.resize(std::max(text.size(), used + size_t(utf8.size()) + size_t(n - i) * 4));
                std::memcpy(text.data() + used, utf8.constData(), size_t(utf8.size()));
                used += size_t(utf8.size());
                continue;
            }
        }
        char *out = text.data() + used;
        if (cp < 0x80) {
            *out = char(cp);
            ++used;
        } else if (cp < 0x800) {
            out[0] = char(0xc0 | (cp >> 6));
            out[1] = char(0x80 | (cp & 0x3f));
            used += 2;
        } else if (cp < 0x10000) {
            out[0] = char(0xe0 | (cp >> 12));
            out[1] = char(0x80 | ((cp >> 6) & 0x3f));
            out[2] = char(0x80 | (cp & 0x3f));
            used += 3;
        } else {
            out[0] = char(0xf0 | (cp >> 18));
            out[1] = char(0x80 | ((cp >> 12) & 0x3f));
            out[2] = char(0x80 | ((cp >> 6) & 0x3f));
            out[3] = char(0x80 | (cp & 0x3f));
            used += 4;
        }
    }
    text.resize(used);
    if (style != 0) {
        appendVarint(runs, quint64(runStart));
        appendVarint(runs, quint64(n - runStart));
        appendVarint(runs, style);
        ++runCount;
    }
    return runCount;
}

// A record: its head (the text's bytes, whether it is plain, whether it wrapped), the count
// of runs, the text, the runs.
void BlockScreen::Private::freezeRow(const LiveRow &lr)
{
    const int n = usedColumns(lr);
    // Most rows: ASCII in the default style, a byte per cell, written in place.
    char *const record = frozen.reserve(size_t(n) + 11);
    char *out = writeVarint(record, quint64(n) << 2 | 2 | (lr.wrapped ? 1 : 0));
    *out++ = 0;
    const Cell *cells = lr.cells.data();
    int i = 0;
    // Style 0 and a code point below 0x80 of width 1: no bit outside these in the word.
    const quint64 others = ~wordOf(Cell{0x7f | 1u << kWidthShift, 0});
    for (; i < n; ++i) {
        const quint64 w = wordOf(cells[i]);
        if (w & others)
            break;
        out[i] = char(cells[i].cp);
    }
    if (i == n) {
        frozen.commit(size_t(out + n - record));
        return;
    }
    const quint64 runCount = encodeRow(lr, n);
    char *const general = frozen.reserve(scratchText.size() + scratchRuns.size() + 20);
    out = writeVarint(general, quint64(scratchText.size()) << 2 | (lr.wrapped ? 1 : 0));
    out = writeVarint(out, runCount);
    std::memcpy(out, scratchText.data(), scratchText.size());
    out += scratchText.size();
    std::memcpy(out, scratchRuns.data(), scratchRuns.size());
    out += scratchRuns.size();
    frozen.commit(size_t(out - general));
}

BlockRow BlockScreen::Private::liveRowValue(const LiveRow &lr) const
{
    BlockRow out;
    out.wrapped = lr.wrapped;
    const int n = usedColumns(lr);
    out.text.reserve(n);
    quint32 style = 0;
    int runStart = 0;
    for (int i = 0; i < n; ++i) {
        const Cell &c = lr.cells[size_t(i)];
        if (c.style != style) {
            if (style != 0)
                out.runs.append(StyleRun{runStart, i - runStart, style});
            style = c.style;
            runStart = i;
        }
        if (c.cp & kExtra) {
            if (const QString *e = lr.extraAt(i)) {
                out.text += *e;
                continue;
            }
        }
        if (widthOf(c.cp) == 0)
            continue;
        appendUtf16(out.text, c.cp & kCodeMask);
    }
    if (style != 0)
        out.runs.append(StyleRun{runStart, n - runStart, style});
    return out;
}

// Rows [top, bottom) move up by n; the top n are final. The rows coming in are blank.
void BlockScreen::Private::scrollUp(int top, int bottom, int n)
{
    n = std::min(n, bottom - top);
    settlePen();
    for (int i = 0; i < n; ++i)
        freezeRow(live(top + i));
    std::rotate(order.begin() + top, order.begin() + top + n, order.begin() + bottom);
    // Rows scrolled in take the pen's background, as erased cells do.
    for (int i = bottom - n; i < bottom; ++i)
        live(i).blank(cols, eraseId);
    // The rows above the region now follow the frozen ones: they moved.
    damageFrom = std::min(damageFrom, top > 0 ? absolute(0) : absolute(bottom - n));
    dirty = true;
}

void BlockScreen::Private::eraseInRow(int r, int from, int to)
{
    LiveRow &lr = live(r);
    if (from > 0 && widthOf(lr.cells[size_t(from)].cp) == 0)
        lr.cells[size_t(from - 1)].cp = kBlank;
    if (to < cols && widthOf(lr.cells[size_t(to)].cp) == 0)
        lr.cells[size_t(to)].cp = kBlank;
    for (int i = from; i < to; ++i)
        lr.cells[size_t(i)] = Cell{kBlank, eraseId};
    if (from == 0 && to == cols) {
        lr.extras.clear();
        lr.touched = eraseId != 0;
        // A row erased whole continues no line, and none goes on into it.
        lr.wrapped = false;
        endLineBefore(r);
    }
    damage(r);
}

namespace {

// What an erase leaves in a cell of style `s`: its background alone.
BlockStyle erasedStyle(const BlockStyle &s)
{
    BlockStyle e;
    e.background = s.background;
    return e;
}

} // namespace

bool BlockScreen::Private::isWritten(const LiveRow &lr) const
{
    for (const Cell &c : lr.cells)
        if (c.cp != kBlank || !(styles[c.style] == erasedStyle(styles[c.style])))
            return true;
    return false;
}

bool BlockScreen::Private::liveHasText()
{
    flush();
    // What shows, not what was written: spaces written over a mark leave nothing.
    for (int r = 0; r < used; ++r)
        if (isWritten(live(r)))
            return true;
    return false;
}

void BlockScreen::Private::clearScreen()
{
    flush();
    // Rows holding only erased cells stay behind, coloured or not, as in tmux: a second
    // clear in a coloured pen adds no empty rows.
    int last = -1;
    for (int r = 0; r < used; ++r)
        if (!live(r).isBlank() && isWritten(live(r)))
            last = r;
    settlePen();
    for (int r = 0; r <= last; ++r)
        freezeRow(live(r));
    for (int r = 0; r < rows; ++r)
        live(r).blank(cols, eraseId);
    lastClear = frozen.count();
    int cursor = row;
    if (inVterm) {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        cursor = pos.row;
    }
    used = std::clamp(cursor + 1, 1, rows);
    damageFrom = std::min(damageFrom, lastClear);
    dirty = true;
}

} // namespace sorrel
