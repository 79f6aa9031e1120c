#include "vt/block_screen.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utf8proc.h>
#include <vterm.h>

// How the work is shared. One grid of cells holds the screen's rows, whoever writes them.
// Printable text, SGR, CR, LF, BS, HT and EL are handled here directly (the fast road):
// most output is nothing else, and libvterm costs several times more per byte. A sequence
// that addresses the cursor, erases, scrolls a region or saves the cursor goes to libvterm's
// state layer, whose callbacks write into the same grid; nothing has to be replayed, since
// the grid is shared: only the cursor is handed over. Text goes on through libvterm while
// a scroll region is set, autowrap is off, or the cursor waits at a row's end.
//
// Text reaches libvterm as stand-ins: one 'x' or one U+4E00 per cluster, for one or two
// columns, while the clusters themselves wait in a queue for its callbacks. So the widths
// are utf8proc's (as the display line counts them) and not libvterm's own table, and
// libvterm never sees a combining mark on its own. Colours, styles and links never reach
// it either: the pen is kept here. Only a fixed list of sequences, re-encoded with capped
// parameters, is passed on; the rest (titles, queries, modes, the alternate screen) is
// inert, and libvterm's answers are never read.

namespace sorrel {

namespace {

constexpr quint32 kCodeMask = 0x1fffff;
constexpr int kWidthShift = 24;
constexpr quint32 kExtra = 1u << 28; // the cluster has more code points (see LiveRow::extras)
constexpr quint32 kBlank = quint32(' ') | (1u << kWidthShift);
constexpr quint32 kRightHalf = 0; // width 0, no text
constexpr int kMaxClusterUnits = 32;
constexpr int kMaxParams = 32;
constexpr int kMaxParam = 65535;
constexpr int kMaxOsc = 4096;

inline int widthOf(quint32 cp)
{
    return int((cp >> kWidthShift) & 3);
}

struct Cell
{
    quint32 cp = kBlank;
    quint32 style = 0;
};

// Characters that show as a blank and stand alone, as the display line has them.
inline bool isInert(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    if (c < 0x061c)
        return false;
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Grapheme clustering, step by step, with the display line's shortcuts (which decide as
// utf8proc would, but for controls, which always stand alone).
struct Clusterer
{
    qint32 prevCp = -1;
    qint32 state = 0;
    int prevClass = UTF8PROC_BOUNDCLASS_START;
    bool prevAlone = false;

    void reset() { *this = Clusterer{}; }

    // Whether a new cluster begins at cp; `width` gets cp's own width.
    bool breaksBefore(char32_t cp, int &width)
    {
        int cls = UTF8PROC_BOUNDCLASS_OTHER;
        width = 1;
        bool alone = false;
        if (cp < 0x20 || cp >= 0x7f) {
            alone = isInert(cp);
            if (!alone) {
                const utf8proc_property_t *p = utf8proc_get_property(utf8proc_int32_t(cp));
                cls = p->boundclass;
                width = p->charwidth;
            }
        }
        bool breaks = true;
        if (prevCp >= 0) {
            if (alone || prevAlone ||
                (prevClass == UTF8PROC_BOUNDCLASS_OTHER && cls == UTF8PROC_BOUNDCLASS_OTHER))
                state = 0;
            else
                breaks = utf8proc_grapheme_break_stateful(prevCp, qint32(cp), &state);
        }
        prevCp = qint32(cp);
        prevClass = cls;
        prevAlone = alone;
        return breaks;
    }
};

// Columns of a cluster from what is known of it: its first code point's width, or the
// widest of the others when that is 0, two for an emoji presentation selector, at most two.
struct ClusterWidth
{
    int first = -1;
    int widest = 0;
    bool presentation = false;
    bool inert = false;
    int columns() const
    {
        if (inert)
            return 1;
        int w = first > 0 ? first : widest;
        if (presentation && w == 1)
            w = 2;
        return std::min(w, 2);
    }
};

// DEC special graphics for 0x5f-0x7e, as xterm maps them.
constexpr char16_t kLineDrawing[32] = {
    0x00a0, 0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1, 0x2424, 0x240b,
    0x2518, 0x2510, 0x250c, 0x2514, 0x253c, 0x23ba, 0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c,
    0x2524, 0x2534, 0x252c, 0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7};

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

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xc0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(char(0xe0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    }
}

void appendUtf16(QString &out, char32_t c)
{
    if (c < 0x10000) {
        out.append(QChar(char16_t(c)));
    } else {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    }
}

struct StyleHash
{
    size_t operator()(const BlockStyle &s) const
    {
        auto colour = [](const BlockColour &c) {
            return quint64(c.kind) << 32 | quint64(c.index) << 24 | quint64(c.red) << 16 |
                   quint64(c.green) << 8 | c.blue;
        };
        quint64 h = colour(s.foreground) * 0x9e3779b97f4a7c15ull;
        h ^= colour(s.background) + 0x7f4a7c15ull + (h << 6) + (h >> 2);
        h ^= (quint64(s.flags) << 40 | quint64(s.underline) << 32 | s.link) * 0xff51afd7ed558ccdull;
        return size_t(h ^ (h >> 29));
    }
};

// Final rows, one record after another in chunks that never move: the text as UTF-8,
// the style runs and the wrap flag, with an index to every 64th row.
class FrozenRows
{
public:
    static constexpr size_t kChunk = size_t(1) << 18;
    static constexpr int kIndexStep = 64;

    void append(const std::string &record)
    {
        if (m_chunks.empty() || m_used + record.size() > m_capacity) {
            m_capacity = std::max(kChunk, record.size());
            m_chunks.push_back(std::make_unique<char[]>(m_capacity));
            m_sizes.push_back(0);
            m_used = 0;
        }
        if (m_count % kIndexStep == 0)
            m_index.push_back(quint64(m_chunks.size() - 1) << 32 | m_used);
        std::memcpy(m_chunks.back().get() + m_used, record.data(), record.size());
        m_used += record.size();
        m_sizes.back() = m_used;
        ++m_count;
    }

    qint64 count() const { return m_count; }
    qint64 bytes() const
    {
        return qint64(m_chunks.size()) * qint64(kChunk) +
               qint64(m_index.capacity() * sizeof(quint64) + m_sizes.capacity() * sizeof(size_t));
    }

    // The record of row i. The rows after an indexed one may go on in the next chunk: a
    // record that did not fit where its group began starts a chunk of its own.
    const char *find(qint64 i) const
    {
        const quint64 at = m_index[size_t(i / kIndexStep)];
        size_t chunk = size_t(at >> 32);
        size_t offset = size_t(at & 0xffffffffu);
        for (qint64 k = i % kIndexStep; k > 0; --k) {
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
        return m_chunks[chunk].get() + offset;
    }

    // Walks rows [0, count) in order: chunk after chunk, record after record.
    template <typename F> void forEach(F &&f) const
    {
        for (size_t c = 0; c < m_chunks.size(); ++c) {
            const char *p = m_chunks[c].get();
            const char *end = p + m_sizes[c];
            while (p < end) {
                const char *q = p;
                skip(q, p);
                f(q);
            }
        }
    }

    static void skip(const char *from, const char *&next)
    {
        const char *p = from;
        const quint64 head = readVarint(p);
        const quint64 runs = readVarint(p);
        p += head >> 1;
        for (quint64 r = 0; r < runs * 3; ++r)
            readVarint(p);
        next = p;
    }

    static BlockRow decode(const char *p)
    {
        BlockRow row;
        const quint64 head = readVarint(p);
        const quint64 runs = readVarint(p);
        row.wrapped = head & 1;
        row.text = QString::fromUtf8(p, qsizetype(head >> 1));
        p += head >> 1;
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

private:
    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::vector<size_t> m_sizes; // the bytes used in each chunk
    size_t m_used = 0;
    size_t m_capacity = 0;
    std::vector<quint64> m_index;
    qint64 m_count = 0;
};

struct LiveRow
{
    std::vector<Cell> cells;
    std::vector<std::pair<int, QString>> extras; // clusters of more than one code point
    bool wrapped = false;
    bool touched = false; // written since it was last blank: a clear keeps it
    int pad = 0;          // columns at the end a wide character wrapped past, never written

    void blank(int columns, quint32 style)
    {
        cells.assign(size_t(columns), Cell{kBlank, style});
        extras.clear();
        wrapped = false;
        pad = 0;
        touched = style != 0;
    }
    const QString *extraAt(int column) const
    {
        for (const auto &e : extras)
            if (e.first == column)
                return &e.second;
        return nullptr;
    }
    QString &setExtra(int column)
    {
        for (auto &e : extras)
            if (e.first == column)
                return e.second;
        extras.emplace_back(column, QString());
        return extras.back().second;
    }
    bool isBlank() const
    {
        if (touched)
            return false;
        for (const Cell &c : cells)
            if (c.cp != kBlank || c.style != 0)
                return false;
        return true;
    }
};

} // namespace

struct BlockScreen::Private
{
    int rows;
    int cols;

    // The screen: logical row r is screen[order[r]].
    std::vector<LiveRow> screen;
    std::vector<int> order;
    int used = 1; // rows of the screen reached so far
    FrozenRows frozen;
    std::string scratch;
    std::string scratchText;
    std::string scratchRuns;
    qint64 lastClear = -1;

    // Styles and links, each kept once.
    std::vector<BlockStyle> styles{BlockStyle{}};
    std::unordered_map<BlockStyle, quint32, StyleHash> styleIds{{BlockStyle{}, 0}};
    std::vector<QString> links{QString()};
    QHash<QString, quint32> linkIds;
    BlockStyle pen;
    quint32 penId = 0;
    quint32 eraseId = 0; // the pen's background alone: what erased cells take
    bool penDirty = false;

    // Saved by DECSC, restored by DECRC (the position is libvterm's).
    BlockStyle savedPen;
    bool savedLineDrawing[2] = {false, false};
    int savedShift = 0;

    // The fast road's cursor; column == cols: past a row's last cell, wrapping on the next.
    int row = 0;
    int col = 0;
    int lastWidth = 1;

    // Clusters: the state before the next character, and the cell to extend.
    Clusterer clusterer;
    ClusterWidth lastCluster;
    bool lastCellValid = false;
    int lastRow = 0;
    int lastCol = 0;
    bool lastQueued = false; // still waiting in the queue for libvterm
    quint32 lastSingle = 0;  // the last cluster when it is one code point (for REP)
    char16_t pendingHigh = 0;

    // Charsets: G0 and G1, each ASCII or line drawing, and which is shifted in.
    bool lineDrawing[2] = {false, false};
    int shift = 0;

    // libvterm, made on first need.
    VTerm *vt = nullptr;
    VTermState *state = nullptr;
    bool inVterm = false;
    bool fastEnabled = true;
    bool regionSet = false;
    bool autowrap = true;
    bool ignoreCallbacks = false;
    bool deletingLines = false;
    bool inText = false;
    bool altScreen = false; // a full-screen program's screen: not this block's
    int altRow = 0;
    int altCol = 0;
    bool vtPhantom = false;
    bool vtChain = false;
    VTermPos vtExpected{-1, -1};
    int vtLastEnd = 0;
    std::string batch;
    struct Queued
    {
        quint32 cp;
        qint32 extra; // index into queuedExtras, or -1
        quint32 style;
    };
    std::vector<Queued> queue;
    size_t queueAt = 0;
    std::vector<QString> queuedExtras;

    // The parser.
    enum class Parse
    {
        Ground,
        Escape,
        EscapeIntermediate,
        Csi,
        Osc,
        OscEscape,
        String,
        StringEscape,
    };
    Parse parse = Parse::Ground;
    char16_t escIntermediate = 0;
    char16_t csiLeader = 0;
    char16_t csiIntermediate = 0;
    bool csiBroken = false;
    int paramCount = 0;
    std::array<int, kMaxParams> params{};
    std::array<bool, kMaxParams> subParam{}; // introduced by ':'
    bool paramDigits = false;
    QString osc;
    bool oscOverflow = false;

    qint64 damageFrom = 0;
    quint64 changes = 0;
    bool dirty = false;

    Private(int r, int c) : rows(std::max(r, 1)), cols(std::max(c, 2))
    {
        screen.resize(size_t(rows));
        for (auto &lr : screen)
            lr.blank(cols, 0);
        order.resize(size_t(rows));
        for (int i = 0; i < rows; ++i)
            order[size_t(i)] = i;
    }
    ~Private()
    {
        if (vt)
            vterm_free(vt);
    }

    LiveRow &live(int r) { return screen[size_t(order[size_t(r)])]; }
    const LiveRow &live(int r) const { return screen[size_t(order[size_t(r)])]; }
    qint64 absolute(int r) const { return frozen.count() + r; }

    void damage(int r)
    {
        damageFrom = std::min(damageFrom, absolute(r));
        dirty = true;
    }
    void reach(int r)
    {
        if (r + 1 > used) {
            damageFrom = std::min(damageFrom, absolute(used));
            used = r + 1;
            dirty = true;
        }
    }

    quint32 intern(const BlockStyle &s)
    {
        auto it = styleIds.find(s);
        if (it != styleIds.end())
            return it->second;
        const auto id = quint32(styles.size());
        styles.push_back(s);
        styleIds.emplace(s, id);
        return id;
    }
    void settlePen()
    {
        if (!penDirty)
            return;
        penDirty = false;
        penId = intern(pen);
        BlockStyle erase;
        erase.background = pen.background;
        eraseId = intern(erase);
    }

    // ---- freezing ----

    // A row's cells up to its last written one: a wrapped row keeps its trailing blanks
    // (they were printed) but for those a wide character wrapped past.
    int usedColumns(const LiveRow &lr) const
    {
        int n = cols;
        const int keep = lr.wrapped ? cols - lr.pad : 0;
        while (n > keep && lr.cells[size_t(n - 1)].cp == kBlank &&
               lr.cells[size_t(n - 1)].style == 0)
            --n;
        return n;
    }

    void encodeRow(const LiveRow &lr)
    {
        scratch.clear();
        const int n = usedColumns(lr);
        // Most rows: ASCII in the default style, a byte per cell.
        {
            int i = 0;
            const Cell *cells = lr.cells.data();
            scratchText.resize(size_t(n));
            char *out = scratchText.data();
            for (; i < n; ++i) {
                const quint32 cp = cells[i].cp;
                if (cells[i].style != 0 || (cp & ~quint32(0x7f | 1u << kWidthShift)) != 0)
                    break;
                out[i] = char(cp);
            }
            if (i == n) {
                appendVarint(scratch, quint64(n) << 1 | (lr.wrapped ? 1 : 0));
                scratch.push_back(0);
                scratch += scratchText;
                return;
            }
        }
        std::string &text = scratchText;
        std::string &runs = scratchRuns;
        text.clear();
        runs.clear();
        quint64 runCount = 0;
        quint32 style = 0;
        int runStart = 0;
        for (int i = 0; i < n; ++i) {
            const Cell &c = lr.cells[size_t(i)];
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
                    text += e->toStdString();
                    continue;
                }
            }
            if (cp < 0x80)
                text.push_back(char(cp));
            else
                appendUtf8(text, cp);
        }
        if (style != 0) {
            appendVarint(runs, quint64(runStart));
            appendVarint(runs, quint64(n - runStart));
            appendVarint(runs, style);
            ++runCount;
        }
        appendVarint(scratch, quint64(text.size()) << 1 | (lr.wrapped ? 1 : 0));
        appendVarint(scratch, runCount);
        scratch += text;
        scratch += runs;
    }

    void freezeRow(const LiveRow &lr)
    {
        encodeRow(lr);
        frozen.append(scratch);
    }

    BlockRow liveRowValue(const LiveRow &lr) const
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
    void scrollUp(int top, int bottom, int n)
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

    // ---- the fast road ----

    void newlineFast()
    {
        if (row + 1 < rows) {
            ++row;
            reach(row);
        } else {
            scrollUp(0, rows, 1);
        }
    }

    // Writes one cell of `width` at (r, c), mending the wide cells it cuts.
    void writeCell(int r, int c, quint32 cp, int width, quint32 style)
    {
        LiveRow &lr = live(r);
        Cell *cells = lr.cells.data();
        if (widthOf(cells[c].cp) == 0 && c > 0)
            cells[c - 1].cp = kBlank;
        if (c + width < cols && widthOf(cells[c + width].cp) == 0)
            cells[c + width].cp = kBlank;
        cells[c] = Cell{cp | quint32(width) << kWidthShift, style};
        if (width == 2)
            cells[c + 1] = Cell{kRightHalf, style};
        lr.touched = true;
        damage(r);
    }

    void putFast(quint32 cp, int width)
    {
        if (col + width > cols) {
            live(row).wrapped = true;
            live(row).pad = cols - std::min(col, cols);
            newlineFast();
            col = 0;
        }
        writeCell(row, col, cp, width, penId);
        lastRow = row;
        lastCol = col;
        lastWidth = width;
        col += width;
    }

    void eraseInRow(int r, int from, int to)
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
        }
        damage(r);
    }

    // ---- libvterm ----

    void ensureVterm()
    {
        if (vt)
            return;
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        state = vterm_obtain_state(vt);
        static const VTermStateCallbacks callbacks = {
            &Private::onPutGlyph,
            &Private::onMoveCursor,
            &Private::onScrollRect,
            &Private::onMoveRect,
            &Private::onErase,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
        };
        ignoreCallbacks = true;
        vterm_state_set_callbacks(state, &callbacks, this);
        vterm_state_reset(state, 1);
        ignoreCallbacks = false;
    }

    void write(const char *bytes, size_t n) { vterm_input_write(vt, bytes, n); }
    void write(const std::string &s) { write(s.data(), s.size()); }

    void flush()
    {
        if (batch.empty())
            return;
        // The batch is text only: where libvterm moves the cursor meanwhile, text moved it.
        inText = true;
        write(batch);
        inText = false;
        batch.clear();
        queue.clear();
        queueAt = 0;
        queuedExtras.clear();
        lastQueued = false;
    }

    static std::string cup(int r, int c)
    {
        return "\x1b[" + std::to_string(r + 1) + ';' + std::to_string(c + 1) + 'H';
    }

    // Hands the cursor to libvterm.
    void enterVterm()
    {
        if (inVterm)
            return;
        ensureVterm();
        inVterm = true;
        vtChain = false;
        if (col >= cols) {
            // Waiting at the row's end: libvterm gets there by writing the last cell again,
            // which the callbacks ignore.
            write(cup(row, cols - lastWidth));
            ignoreCallbacks = true;
            write(lastWidth == 2 ? "\xe4\xb8\x80" : "x");
            ignoreCallbacks = false;
            vtPhantom = true;
            vtChain = true;
            vtLastEnd = cols;
            vtExpected = VTermPos{row, cols - lastWidth};
        } else {
            write(cup(row, col));
            vtPhantom = false;
        }
    }

    // Takes the cursor back where the fast road can go on.
    bool leaveVterm()
    {
        if (!inVterm)
            return true;
        if (!fastEnabled || regionSet || !autowrap)
            return false;
        flush();
        if (vtPhantom)
            return false;
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        row = std::clamp(pos.row, 0, rows - 1);
        col = std::clamp(pos.col, 0, cols - 1);
        inVterm = false;
        return true;
    }

    // A control or sequence for libvterm, fed on its own so its callbacks can tell it apart
    // from text.
    void sendVterm(const std::string &bytes, bool deletes = false)
    {
        enterVterm();
        flush();
        deletingLines = deletes;
        write(bytes);
        deletingLines = false;
    }

    static int onPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user)
    {
        auto *d = static_cast<Private *>(user);
        if (d->ignoreCallbacks || d->queueAt >= d->queue.size())
            return 1;
        const Queued q = d->queue[d->queueAt++];
        const int width = widthOf(q.cp);
        if (pos.row < 0 || pos.row >= d->rows || pos.col < 0 || pos.col + width > d->cols)
            return 1;
        if (d->vtChain && pos.col == 0 && pos.row > 0 && d->vtLastEnd + width > d->cols) {
            d->live(pos.row - 1).wrapped = true;
            d->live(pos.row - 1).pad = d->cols - std::min(d->vtLastEnd, d->cols);
        }
        d->writeCell(pos.row, pos.col, q.cp, width, q.style);
        if (q.extra >= 0)
            d->live(pos.row).setExtra(pos.col) = d->queuedExtras[size_t(q.extra)];
        d->reach(pos.row);
        d->vtChain = true;
        d->vtLastEnd = pos.col + width;
        d->vtPhantom = d->autowrap && pos.col + width >= d->cols;
        d->vtExpected = d->vtPhantom ? pos : VTermPos{pos.row, pos.col + width};
        d->lastRow = pos.row;
        d->lastCol = pos.col;
        d->lastWidth = width;
        (void)info;
        return 1;
    }

    static int onMoveCursor(VTermPos pos, VTermPos, int, void *user)
    {
        auto *d = static_cast<Private *>(user);
        if (d->ignoreCallbacks)
            return 1;
        if (!d->inText && (pos.row != d->vtExpected.row || pos.col != d->vtExpected.col)) {
            d->vtPhantom = false;
            d->vtChain = false;
            d->vtExpected = VTermPos{-1, -1};
        }
        if (pos.row >= 0 && pos.row < d->rows)
            d->reach(pos.row);
        return 1;
    }

    static int onScrollRect(VTermRect rect, int downward, int rightward, void *user)
    {
        auto *d = static_cast<Private *>(user);
        if (d->ignoreCallbacks)
            return 1;
        // Scrolling up a band of whole rows keeps the rows that leave it, as a terminal's
        // history does; deleting lines does not. Anything else libvterm does by moving and
        // erasing.
        if (d->deletingLines || rightward != 0 || downward <= 0 || rect.start_col != 0 ||
            rect.end_col != d->cols)
            return 0;
        d->scrollUp(rect.start_row, rect.end_row, downward);
        return 1;
    }

    static int onMoveRect(VTermRect dest, VTermRect src, void *user)
    {
        auto *d = static_cast<Private *>(user);
        if (d->ignoreCallbacks)
            return 1;
        const int height = src.end_row - src.start_row;
        const int width = src.end_col - src.start_col;
        if (src.start_col == 0 && width == d->cols) {
            // Whole rows: they move with their flags.
            std::vector<LiveRow> moved;
            moved.reserve(size_t(height));
            for (int i = 0; i < height; ++i)
                moved.push_back(d->live(src.start_row + i));
            for (int i = 0; i < height; ++i) {
                d->live(dest.start_row + i) = std::move(moved[size_t(i)]);
                d->damage(dest.start_row + i);
            }
            return 1;
        }
        for (int i = 0; i < height; ++i) {
            LiveRow &from = d->live(src.start_row + i);
            std::vector<Cell> part(from.cells.begin() + src.start_col,
                                   from.cells.begin() + src.end_col);
            std::vector<std::pair<int, QString>> extras;
            for (const auto &e : from.extras)
                if (e.first >= src.start_col && e.first < src.end_col)
                    extras.emplace_back(e.first - src.start_col, e.second);
            LiveRow &to = d->live(dest.start_row + i);
            std::copy(part.begin(), part.end(), to.cells.begin() + dest.start_col);
            for (auto &e : extras)
                to.setExtra(e.first + dest.start_col) = e.second;
            // A wide cell cut at either edge shows its other half as a blank.
            Cell *cells = to.cells.data();
            const int first = dest.start_col;
            const int last = dest.start_col + width - 1;
            if (widthOf(cells[first].cp) == 0)
                cells[first].cp = kBlank;
            if (first > 0 && widthOf(cells[first - 1].cp) == 2)
                cells[first - 1].cp = kBlank;
            if (widthOf(cells[last].cp) == 2)
                cells[last].cp = kBlank;
            if (last + 1 < d->cols && widthOf(cells[last + 1].cp) == 0)
                cells[last + 1].cp = kBlank;
            to.touched = true;
            d->damage(dest.start_row + i);
        }
        return 1;
    }

    static int onErase(VTermRect rect, int, void *user)
    {
        auto *d = static_cast<Private *>(user);
        if (d->ignoreCallbacks)
            return 1;
        d->settlePen();
        for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, d->rows); ++r)
            d->eraseInRow(r, std::max(rect.start_col, 0), std::min(rect.end_col, d->cols));
        return 1;
    }

    // ---- text ----

    void queueCluster(quint32 cp, int width, const QString *extra)
    {
        queue.push_back(Queued{cp | quint32(width) << kWidthShift | (extra ? kExtra : 0),
                               extra ? qint32(queuedExtras.size()) : -1, penId});
        if (extra)
            queuedExtras.push_back(*extra);
        if (width == 2)
            batch += "\xe4\xb8\x80";
        else
            batch.push_back('x');
        lastQueued = true;
    }

    // A code point that starts a cluster.
    void startCluster(char32_t cp, int cpWidth)
    {
        lastCluster = ClusterWidth{};
        lastCluster.first = cpWidth;
        lastCluster.inert = isInert(cp);
        const int width = lastCluster.columns();
        lastSingle = 0;
        if (width == 0) {
            lastCellValid = false; // a mark with nothing to sit on shows nothing
            return;
        }
        settlePen();
        if (inVterm && !leaveVterm()) {
            queueCluster(quint32(cp), width, nullptr);
        } else {
            putFast(quint32(cp), width);
            lastQueued = false;
        }
        lastCellValid = true;
        lastSingle = quint32(cp);
    }

    // A code point that joins the cluster before it.
    void extendCluster(char32_t cp, int cpWidth)
    {
        lastCluster.widest = std::max(lastCluster.widest, cpWidth);
        lastCluster.presentation = lastCluster.presentation || cp == 0xfe0f;
        lastSingle = 0;
        if (!lastCellValid)
            return;
        QString *text = nullptr;
        quint32 *cell = nullptr;
        if (lastQueued) {
            Queued &q = queue.back();
            if (q.extra < 0) {
                q.extra = qint32(queuedExtras.size());
                queuedExtras.emplace_back();
                appendUtf16(queuedExtras.back(), q.cp & kCodeMask);
                q.cp |= kExtra;
            }
            text = &queuedExtras[size_t(q.extra)];
        } else {
            LiveRow &lr = live(lastRow);
            cell = &lr.cells[size_t(lastCol)].cp;
            QString &e = lr.setExtra(lastCol);
            if (!(*cell & kExtra)) {
                e.clear();
                appendUtf16(e, *cell & kCodeMask);
                *cell |= kExtra;
            }
            text = &e;
            damage(lastRow);
        }
        if (text->size() + (cp >= 0x10000 ? 2 : 1) > kMaxClusterUnits)
            return; // a hostile pile of marks on one letter is cut short
        appendUtf16(*text, cp);
        // An emoji selector widens its cluster where the next cell is free to take it.
        if (cell && lastCluster.columns() == 2 && widthOf(*cell) == 1 && !inVterm &&
            col == lastCol + 1 && col < cols) {
            LiveRow &lr = live(lastRow);
            if (lastCol + 2 < cols && widthOf(lr.cells[size_t(lastCol + 2)].cp) == 0)
                lr.cells[size_t(lastCol + 2)].cp = kBlank;
            *cell = (*cell & ~(3u << kWidthShift)) | (2u << kWidthShift);
            lr.cells[size_t(lastCol + 1)] = Cell{kRightHalf, lr.cells[size_t(lastCol)].style};
            col = lastCol + 2;
            lastWidth = 2;
        }
    }

    void codePoint(char32_t cp)
    {
        if (lineDrawing[shift] && cp >= 0x5f && cp <= 0x7e)
            cp = kLineDrawing[cp - 0x5f];
        int width = 1;
        if (clusterer.breaksBefore(cp, width))
            startCluster(cp, width);
        else
            extendCluster(cp, width);
    }

    // Printable text [from, to) of s, no controls in it.
    void text(const char16_t *s, qsizetype from, qsizetype to)
    {
        if (altScreen)
            return;
        qsizetype i = from;
        if (pendingHigh) {
            const char16_t high = pendingHigh;
            pendingHigh = 0;
            if (QChar::isLowSurrogate(s[i])) {
                codePoint(QChar::surrogateToUcs4(high, s[i]));
                ++i;
            } else {
                codePoint(0xfffd);
            }
        }
        while (i < to) {
            // Plain ASCII on the fast road, a cell at a time.
            if (!inVterm && !lineDrawing[shift] && s[i] >= 0x20 && s[i] < 0x7f &&
                (clusterer.prevCp < 0 || (clusterer.prevCp >= 0x20 && clusterer.prevCp < 0x7f))) {
                settlePen();
                qsizetype j = i;
                while (j < to && s[j] >= 0x20 && s[j] < 0x7f) {
                    if (col >= cols) {
                        live(row).wrapped = true;
                        newlineFast();
                        col = 0;
                    }
                    // As many as fit in the row, straight in.
                    LiveRow &lr = live(row);
                    const qsizetype n = std::min<qsizetype>(to - j, cols - col);
                    qsizetype k = 0;
                    Cell *cells = lr.cells.data();
                    if (widthOf(cells[col].cp) == 0 && col > 0)
                        cells[col - 1].cp = kBlank;
                    for (; k < n && s[j + k] >= 0x20 && s[j + k] < 0x7f; ++k)
                        cells[col + k] = Cell{quint32(s[j + k]) | (1u << kWidthShift), penId};
                    if (col + k < cols && widthOf(cells[col + k].cp) == 0)
                        cells[col + k].cp = kBlank;
                    lr.touched = true;
                    damage(row);
                    col += int(k);
                    j += k;
                }
                lastRow = row;
                lastCol = col - 1;
                lastWidth = 1;
                lastCellValid = true;
                lastQueued = false;
                lastSingle = s[j - 1];
                lastCluster = ClusterWidth{1, 0, false, false};
                clusterer.prevCp = s[j - 1];
                clusterer.state = 0;
                clusterer.prevClass = UTF8PROC_BOUNDCLASS_OTHER;
                clusterer.prevAlone = false;
                i = j;
                continue;
            }
            char32_t cp = s[i];
            if (QChar::isHighSurrogate(cp)) {
                if (i + 1 >= to) {
                    pendingHigh = char16_t(cp);
                    return;
                }
                if (QChar::isLowSurrogate(s[i + 1])) {
                    cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
                    ++i;
                } else {
                    cp = 0xfffd;
                }
            } else if (QChar::isLowSurrogate(cp)) {
                cp = 0xfffd;
            }
            codePoint(cp);
            ++i;
        }
    }

    // Something other than text came: the next mark has nothing to join.
    void breakClusters()
    {
        if (pendingHigh) {
            pendingHigh = 0;
            codePoint(0xfffd);
        }
        clusterer.reset();
        lastCellValid = false;
        lastSingle = 0;
    }

    // ---- controls ----

    void control(char16_t c)
    {
        if (altScreen)
            return;
        switch (c) {
        case u'\r':
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\b':
        case u'\t':
            break;
        case 0x0e: // SO
            shift = 1;
            return;
        case 0x0f: // SI
            shift = 0;
            return;
        default:
            return; // BEL, NUL and the rest do nothing visible
        }
        breakClusters();
        // What libvterm does with a cursor waiting at a row's end is libvterm's to say.
        if ((inVterm && !leaveVterm()) || (col >= cols && c != u'\r')) {
            enterVterm();
            sendVterm(std::string(1, char(c)));
            return;
        }
        switch (c) {
        case u'\r':
            col = 0;
            break;
        case u'\n':
        case u'\v':
        case u'\f':
            newlineFast();
            break;
        case u'\b':
            if (col > 0)
                --col;
            break;
        case u'\t':
            col = std::min((col / 8 + 1) * 8, cols - 1);
            break;
        }
    }

    // ---- sequences ----

    int param(int i, int fallback) const
    {
        if (i >= paramCount || params[size_t(i)] < 0)
            return fallback;
        return params[size_t(i)];
    }

    std::string reencode(char final, int count, int fallback) const
    {
        std::string s = "\x1b[";
        for (int i = 0; i < count; ++i) {
            if (i)
                s.push_back(';');
            s += std::to_string(param(i, fallback));
        }
        s.push_back(final);
        return s;
    }

    void clearScreen()
    {
        flush();
        int last = -1;
        for (int r = 0; r < used; ++r)
            if (!live(r).isBlank())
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

    void sgr()
    {
        if (inVterm)
            flush(); // text waiting for libvterm keeps the pen it was printed with
        if (paramCount == 0) {
            pen = BlockStyle{BlockColour{}, BlockColour{}, 0, Underline::None, pen.link};
            penDirty = true;
            return;
        }
        for (int i = 0; i < paramCount; ++i) {
            const int p = std::max(params[size_t(i)], 0);
            // Sub-parameters after a colon belong to the one before.
            int subs = 0;
            while (i + 1 + subs < paramCount && subParam[size_t(i + 1 + subs)])
                ++subs;
            switch (p) {
            case 0:
                pen = BlockStyle{BlockColour{}, BlockColour{}, 0, Underline::None, pen.link};
                break;
            case 1:
                pen.flags |= BlockStyle::Bold;
                break;
            case 2:
                pen.flags |= BlockStyle::Dim;
                break;
            case 3:
                pen.flags |= BlockStyle::Italic;
                break;
            case 4:
                if (subs > 0) {
                    const int style = std::max(params[size_t(i + 1)], 0);
                    pen.underline = style <= 5 ? Underline(style) : Underline::Single;
                } else {
                    pen.underline = Underline::Single;
                }
                break;
            case 5:
            case 6:
                pen.flags |= BlockStyle::Blink;
                break;
            case 7:
                pen.flags |= BlockStyle::Reverse;
                break;
            case 8:
                pen.flags |= BlockStyle::Invisible;
                break;
            case 9:
                pen.flags |= BlockStyle::Strike;
                break;
            case 21:
                pen.underline = Underline::Double;
                break;
            case 22:
                pen.flags &= ~(BlockStyle::Bold | BlockStyle::Dim);
                break;
            case 23:
                pen.flags &= ~BlockStyle::Italic;
                break;
            case 24:
                pen.underline = Underline::None;
                break;
            case 25:
                pen.flags &= ~BlockStyle::Blink;
                break;
            case 27:
                pen.flags &= ~BlockStyle::Reverse;
                break;
            case 28:
                pen.flags &= ~BlockStyle::Invisible;
                break;
            case 29:
                pen.flags &= ~BlockStyle::Strike;
                break;
            case 39:
                pen.foreground = BlockColour{};
                break;
            case 49:
                pen.background = BlockColour{};
                break;
            case 53:
                pen.flags |= BlockStyle::Overline;
                break;
            case 55:
                pen.flags &= ~BlockStyle::Overline;
                break;
            case 38:
            case 48:
            case 58: {
                BlockColour colour;
                int used = 0;
                bool ok = false;
                if (subs > 0) {
                    // 38:5:n, 38:2:r:g:b, 38:2:colourspace:r:g:b
                    const int kind = param(i + 1, -1);
                    if (kind == 5 && subs >= 2) {
                        ok = param(i + 2, 0) <= 255;
                        colour = BlockColour::palette(param(i + 2, 0));
                    } else if (kind == 2 && subs >= 4) {
                        const int at = subs >= 5 ? i + 3 : i + 2;
                        ok = param(at, 0) <= 255 && param(at + 1, 0) <= 255 &&
                             param(at + 2, 0) <= 255;
                        colour = BlockColour::rgb(param(at, 0), param(at + 1, 0), param(at + 2, 0));
                    }
                    used = subs;
                } else {
                    const int kind = param(i + 1, -1);
                    if (kind == 5 && i + 2 < paramCount) {
                        ok = param(i + 2, 0) <= 255;
                        colour = BlockColour::palette(param(i + 2, 0));
                        used = 2;
                    } else if (kind == 2 && i + 4 < paramCount) {
                        ok = param(i + 2, 0) <= 255 && param(i + 3, 0) <= 255 &&
                             param(i + 4, 0) <= 255;
                        colour =
                            BlockColour::rgb(param(i + 2, 0), param(i + 3, 0), param(i + 4, 0));
                        used = 4;
                    } else {
                        used = paramCount - i - 1; // unreadable: the rest goes with it
                    }
                }
                if (ok && p == 38)
                    pen.foreground = colour;
                else if (ok && p == 48)
                    pen.background = colour;
                i += used;
                subs = 0;
                break;
            }
            case 59:
                break;
            default:
                if (p >= 30 && p <= 37)
                    pen.foreground = BlockColour::palette(p - 30);
                else if (p >= 40 && p <= 47)
                    pen.background = BlockColour::palette(p - 40);
                else if (p >= 90 && p <= 97)
                    pen.foreground = BlockColour::palette(p - 90 + 8);
                else if (p >= 100 && p <= 107)
                    pen.background = BlockColour::palette(p - 100 + 8);
                break;
            }
            i += subs;
        }
        penDirty = true;
    }

    void saveCursor()
    {
        savedPen = pen;
        savedLineDrawing[0] = lineDrawing[0];
        savedLineDrawing[1] = lineDrawing[1];
        savedShift = shift;
        sendVterm("\x1b"
                  "7");
    }

    void restoreCursor()
    {
        pen = savedPen;
        penDirty = true;
        lineDrawing[0] = savedLineDrawing[0];
        lineDrawing[1] = savedLineDrawing[1];
        shift = savedShift;
        sendVterm("\x1b"
                  "8");
    }

    void repeat(int n)
    {
        if (!lastCellValid || lastSingle == 0)
            return;
        n = std::min(n, rows * cols);
        QString unit;
        appendUtf16(unit, lastSingle);
        for (int k = 0; k < n; ++k)
            text(reinterpret_cast<const char16_t *>(unit.utf16()), 0, unit.size());
    }

    // What a program draws on the alternate screen is not the block's output: it is left
    // out, and with 1049 the cursor comes back where it was.
    void alternateScreen(bool on, bool withCursor)
    {
        if (on == altScreen)
            return;
        breakClusters();
        flush();
        if (on && withCursor) {
            altRow = row;
            altCol = col;
            if (inVterm) {
                VTermPos pos;
                vterm_state_get_cursorpos(state, &pos);
                altRow = pos.row;
                altCol = pos.col;
            }
        }
        altScreen = on;
        if (!on && withCursor) {
            if (inVterm) {
                sendVterm(cup(altRow, std::min(altCol, cols - 1)));
            } else {
                row = altRow;
                col = altCol;
            }
        }
    }

    void csi(char16_t final)
    {
        if (csiBroken)
            return;
        if (altScreen && !(csiLeader == u'?' && (final == u'h' || final == u'l')))
            return;
        if (csiLeader == 0 && csiIntermediate == 0 && final == u'm') {
            sgr();
            return;
        }
        if (csiLeader == u'?' && csiIntermediate == 0 && (final == u'h' || final == u'l')) {
            for (int i = 0; i < paramCount; ++i)
                if (params[size_t(i)] == 47 || params[size_t(i)] == 1047 ||
                    params[size_t(i)] == 1049)
                    alternateScreen(final == u'h', params[size_t(i)] == 1049);
            if (altScreen)
                return;
            for (int i = 0; i < paramCount; ++i)
                if (params[size_t(i)] == 7) {
                    breakClusters();
                    autowrap = final == u'h';
                    sendVterm(final == u'h' ? "\x1b[?7h" : "\x1b[?7l");
                }
            return;
        }
        if (csiLeader != 0 || csiIntermediate != 0)
            return;
        switch (final) {
        case u'K':
            breakClusters();
            if (param(0, 0) <= 2) {
                if (!inVterm || leaveVterm()) {
                    if (col < cols) {
                        settlePen();
                        const int mode = param(0, 0);
                        eraseInRow(row, mode == 0 ? col : 0, mode == 1 ? col + 1 : cols);
                        return;
                    }
                }
                sendVterm(reencode('K', 1, 0));
            }
            return;
        case u'J': {
            breakClusters();
            const int mode = param(0, 0);
            int r = row, c = col;
            if (inVterm) {
                flush();
                VTermPos pos;
                vterm_state_get_cursorpos(state, &pos);
                r = pos.row;
                c = pos.col;
            }
            if (mode == 2 || (mode == 0 && r == 0 && c == 0)) {
                clearScreen();
                return;
            }
            if (mode <= 1)
                sendVterm(reencode('J', 1, 0));
            return; // ED 3 would drop the history: rows are kept
        }
        case u'A':
        case u'B':
        case u'C':
        case u'D':
        case u'E':
        case u'F':
        case u'G':
        case u'`':
        case u'a':
        case u'd':
        case u'e':
        case u'X':
        case u'@':
        case u'P':
        case u'L':
        case u'S':
        case u'T':
        case u'I':
        case u'Z':
            breakClusters();
            sendVterm(reencode(char(final), 1, 1));
            return;
        case u'M':
            breakClusters();
            sendVterm(reencode('M', 1, 1), true);
            return;
        case u'H':
        case u'f':
            breakClusters();
            sendVterm(reencode('H', 2, 1));
            return;
        case u'r': {
            breakClusters();
            const int top = param(0, 1);
            const int bottom = param(1, rows);
            regionSet = !(top <= 1 && (bottom == 0 || bottom >= rows));
            // The cursor goes home, as xterm has it (libvterm 0.1 leaves it).
            if (paramCount == 0)
                sendVterm("\x1b[r\x1b[H");
            else
                sendVterm("\x1b[" + std::to_string(param(0, 1)) + ';' +
                          std::to_string(param(1, rows)) + "r\x1b[H");
            return;
        }
        case u's':
            breakClusters();
            saveCursor();
            return;
        case u'u':
            breakClusters();
            restoreCursor();
            return;
        case u'b':
            repeat(std::max(param(0, 1), 1));
            return;
        default:
            return;
        }
    }

    void reset()
    {
        breakClusters();
        pen = BlockStyle{};
        penDirty = true;
        lineDrawing[0] = lineDrawing[1] = false;
        shift = 0;
        clearScreen();
        regionSet = false;
        autowrap = true;
        if (vt)
            sendVterm("\x1b[r\x1b[?7h\x1b[H");
        row = col = 0;
    }

    void escape(char16_t c)
    {
        if (altScreen)
            return;
        switch (c) {
        case u'7':
            breakClusters();
            saveCursor();
            break;
        case u'8':
            breakClusters();
            restoreCursor();
            break;
        case u'D':
        case u'E':
        case u'M':
            breakClusters();
            sendVterm(std::string("\x1b") + char(c));
            break;
        case u'c':
            reset();
            break;
        default:
            break;
        }
    }

    void escapeWithIntermediate(char16_t intermediate, char16_t c)
    {
        if (intermediate == u'(' || intermediate == u')')
            lineDrawing[intermediate == u'(' ? 0 : 1] = c == u'0';
    }

    void oscEnd()
    {
        if (oscOverflow || !osc.startsWith(QLatin1String("8;")))
            return;
        const qsizetype semi = osc.indexOf(QLatin1Char(';'), 2);
        if (semi < 0)
            return;
        const QString uri = osc.mid(semi + 1);
        quint32 id = 0;
        if (!uri.isEmpty()) {
            auto it = linkIds.find(uri);
            if (it == linkIds.end()) {
                id = quint32(links.size());
                links.push_back(uri);
                linkIds.insert(uri, id);
            } else {
                id = *it;
            }
        }
        if (pen.link != id) {
            pen.link = id;
            penDirty = true;
        }
    }

    void feed(QStringView input)
    {
        const auto *s = reinterpret_cast<const char16_t *>(input.utf16());
        const qsizetype n = input.size();
        qsizetype i = 0;
        while (i < n) {
            const char16_t c = s[i];
            switch (parse) {
            case Parse::Ground: {
                if (c >= 0x20 && c != 0x7f && c != 0x1b) {
                    qsizetype j = i + 1;
                    while (j < n && s[j] >= 0x20 && s[j] != 0x7f && s[j] != 0x1b)
                        ++j;
                    text(s, i, j);
                    i = j;
                    continue;
                }
                if (c == 0x1b)
                    parse = Parse::Escape;
                else if (c != 0x7f)
                    control(c);
                break;
            }
            case Parse::Escape:
                if (c == u'[') {
                    parse = Parse::Csi;
                    csiLeader = csiIntermediate = 0;
                    csiBroken = false;
                    paramCount = 0;
                    paramDigits = false;
                } else if (c == u']') {
                    parse = Parse::Osc;
                    osc.clear();
                    oscOverflow = false;
                } else if (c == u'P' || c == u'_' || c == u'^' || c == u'X') {
                    parse = Parse::String;
                } else if (c >= 0x20 && c <= 0x2f) {
                    escIntermediate = c;
                    parse = Parse::EscapeIntermediate;
                } else if (c == 0x1b) {
                    // ESC ESC: the first one is dropped
                } else if (c < 0x20) {
                    if (c == 0x18 || c == 0x1a)
                        parse = Parse::Ground;
                    else
                        control(c);
                } else {
                    parse = Parse::Ground;
                    escape(c);
                }
                break;
            case Parse::EscapeIntermediate:
                if (c >= 0x30 && c <= 0x7e) {
                    parse = Parse::Ground;
                    escapeWithIntermediate(escIntermediate, c);
                } else if (c == 0x1b) {
                    parse = Parse::Escape;
                } else if (c < 0x20) {
                    if (c == 0x18 || c == 0x1a)
                        parse = Parse::Ground;
                    else
                        control(c);
                } else if (c > 0x7e) {
                    parse = Parse::Ground;
                }
                break;
            case Parse::Csi:
                if (c >= u'0' && c <= u'9') {
                    if (csiIntermediate)
                        csiBroken = true;
                    if (paramCount == 0) {
                        paramCount = 1;
                        params[0] = -1;
                        subParam[0] = false;
                    }
                    int &p = params[size_t(paramCount - 1)];
                    p = std::min((p < 0 ? 0 : p) * 10 + (c - u'0'), kMaxParam);
                } else if (c == u';' || c == u':') {
                    if (csiIntermediate)
                        csiBroken = true;
                    if (paramCount == 0) {
                        paramCount = 1;
                        params[0] = -1;
                        subParam[0] = false;
                    }
                    if (paramCount < kMaxParams) {
                        params[size_t(paramCount)] = -1;
                        subParam[size_t(paramCount)] = c == u':';
                        ++paramCount;
                    }
                } else if (c >= 0x3c && c <= 0x3f) {
                    if (paramCount == 0 && csiLeader == 0)
                        csiLeader = c;
                    else
                        csiBroken = true;
                } else if (c >= 0x20 && c <= 0x2f) {
                    csiIntermediate = c;
                } else if (c >= 0x40 && c <= 0x7e) {
                    parse = Parse::Ground;
                    csi(c);
                } else if (c == 0x1b) {
                    parse = Parse::Escape;
                } else if (c == 0x18 || c == 0x1a) {
                    parse = Parse::Ground;
                } else if (c < 0x20) {
                    control(c); // controls act inside a sequence
                } else {
                    parse = Parse::Ground; // not a sequence after all: dropped
                }
                break;
            case Parse::Osc:
                if (c == 0x07) {
                    parse = Parse::Ground;
                    oscEnd();
                } else if (c == 0x1b) {
                    parse = Parse::OscEscape;
                } else if (c == 0x18 || c == 0x1a) {
                    parse = Parse::Ground;
                } else if (osc.size() < kMaxOsc) {
                    osc.append(QChar(c));
                } else {
                    oscOverflow = true;
                }
                break;
            case Parse::OscEscape:
                if (c == u'\\') {
                    parse = Parse::Ground;
                    oscEnd();
                } else {
                    parse = Parse::Escape;
                    continue; // the ESC began the next sequence
                }
                break;
            case Parse::String:
                if (c == 0x1b)
                    parse = Parse::StringEscape;
                else if (c == 0x18 || c == 0x1a)
                    parse = Parse::Ground;
                break;
            case Parse::StringEscape:
                if (c == u'\\') {
                    parse = Parse::Ground;
                } else if (c != 0x1b) {
                    parse = Parse::String;
                }
                break;
            }
            ++i;
        }
        flush();
        if (dirty) {
            ++changes;
            dirty = false;
        }
    }

    void finish()
    {
        breakClusters();
        flush();
        int last = -1;
        for (int r = 0; r < used; ++r)
            if (!live(r).isBlank())
                last = r;
        for (int r = 0; r <= last; ++r)
            freezeRow(live(r));
        for (int r = 0; r < rows; ++r)
            live(r).blank(cols, 0);
        used = 1;
        row = col = 0;
        if (vt) {
            regionSet = false;
            autowrap = true;
            inVterm = true;
            sendVterm("\x1b[r\x1b[?7h\x1b[H");
            inVterm = !fastEnabled;
        }
        damageFrom = std::min(damageFrom, frozen.count());
        ++changes;
    }
};

QList<BlockRow::Cell> BlockRow::cells() const
{
    QList<Cell> out;
    Clusterer clusterer;
    ClusterWidth width;
    int column = 0;
    qsizetype start = -1;
    size_t run = 0;
    auto styleAt = [&](int c) -> quint32 {
        while (run < size_t(runs.size()) &&
               runs[qsizetype(run)].column + runs[qsizetype(run)].columns <= c)
            ++run;
        if (run < size_t(runs.size()) && runs[qsizetype(run)].column <= c)
            return runs[qsizetype(run)].style;
        return 0;
    };
    auto close = [&](qsizetype end) {
        if (start < 0)
            return;
        const int w = width.columns();
        if (w > 0) {
            out.append(Cell{text.mid(start, end - start), column, w, styleAt(column)});
            column += w;
        }
        start = -1;
    };
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t cp = s[i];
        const qsizetype at = i;
        if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && QChar::isLowSurrogate(s[i + 1])) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        int w = 1;
        if (clusterer.breaksBefore(cp, w) || start < 0) {
            close(at);
            start = at;
            width = ClusterWidth{};
            width.first = w;
            width.inert = isInert(cp);
        } else {
            width.widest = std::max(width.widest, w);
            width.presentation = width.presentation || cp == 0xfe0f;
        }
    }
    close(text.size());
    return out;
}

int clusterColumns(QStringView cluster)
{
    Clusterer clusterer;
    ClusterWidth width;
    const auto *s = reinterpret_cast<const char16_t *>(cluster.utf16());
    for (qsizetype i = 0; i < cluster.size(); ++i) {
        char32_t cp = s[i];
        if (QChar::isHighSurrogate(cp) && i + 1 < cluster.size() &&
            QChar::isLowSurrogate(s[i + 1])) {
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        int w = 1;
        clusterer.breaksBefore(cp, w);
        if (width.first < 0) {
            width.first = w;
            width.inert = isInert(cp);
        } else {
            width.widest = std::max(width.widest, w);
            width.presentation = width.presentation || cp == 0xfe0f;
        }
    }
    return width.first < 0 ? 0 : width.columns();
}

BlockScreen::BlockScreen(int rows, int columns) : d(std::make_unique<Private>(rows, columns)) {}

BlockScreen::~BlockScreen() = default;

void BlockScreen::feed(QStringView text)
{
    d->feed(text);
}

void BlockScreen::finish()
{
    d->finish();
}

int BlockScreen::columns() const
{
    return d->cols;
}

int BlockScreen::screenRows() const
{
    return d->rows;
}

qint64 BlockScreen::rowCount() const
{
    return d->frozen.count() + d->used;
}

qint64 BlockScreen::frozenRowCount() const
{
    return d->frozen.count();
}

BlockRow BlockScreen::row(qint64 index) const
{
    if (index < 0 || index >= rowCount())
        return {};
    if (index < d->frozen.count())
        return FrozenRows::decode(d->frozen.find(index));
    return d->liveRowValue(d->live(int(index - d->frozen.count())));
}

qint64 BlockScreen::lastClearRow() const
{
    return d->lastClear;
}

qint64 BlockScreen::cursorRow() const
{
    if (d->inVterm) {
        VTermPos pos;
        vterm_state_get_cursorpos(d->state, &pos);
        return d->frozen.count() + pos.row;
    }
    return d->frozen.count() + d->row;
}

int BlockScreen::cursorColumn() const
{
    if (d->inVterm) {
        VTermPos pos;
        vterm_state_get_cursorpos(d->state, &pos);
        return pos.col;
    }
    return std::min(d->col, d->cols - 1);
}

const BlockStyle &BlockScreen::style(quint32 id) const
{
    return id < d->styles.size() ? d->styles[id] : d->styles[0];
}

QString BlockScreen::linkTarget(quint32 link) const
{
    return link < d->links.size() ? d->links[link] : QString();
}

quint64 BlockScreen::changeCount() const
{
    return d->changes;
}

qint64 BlockScreen::takeDamage()
{
    const qint64 from = std::min(d->damageFrom, rowCount());
    d->damageFrom = rowCount();
    return from;
}

QString BlockScreen::plainText() const
{
    QString out;
    qsizetype keep = 0; // where the last line with text ends
    bool open = false;  // a wrapped row left its line open
    auto add = [&](const QString &text, bool wrapped) {
        if (wrapped) {
            out += text;
            open = true;
            return;
        }
        qsizetype n = text.size();
        while (n > 0 && text[n - 1] == QLatin1Char(' '))
            --n;
        out += QStringView(text).left(n);
        if (n > 0 || open)
            keep = out.size();
        open = false;
        out += QLatin1Char('\n');
    };
    d->frozen.forEach([&](const char *p) {
        const BlockRow r = FrozenRows::decode(p);
        add(r.text, r.wrapped);
    });
    for (int r = 0; r < d->used; ++r) {
        const BlockRow row = d->liveRowValue(d->live(r));
        add(row.text, row.wrapped);
    }
    if (open)
        keep = out.size();
    out.truncate(keep);
    return out;
}

qint64 BlockScreen::bytesHeld() const
{
    qint64 bytes = d->frozen.bytes();
    bytes += qint64(d->screen.size()) * (d->cols * qint64(sizeof(Cell)) + qint64(sizeof(LiveRow)));
    bytes += qint64(d->styles.capacity() * sizeof(BlockStyle)) * 3;
    for (const QString &l : d->links)
        bytes += l.size() * 2 * 2;
    return bytes;
}

void BlockScreen::setFastRoadEnabled(bool enabled)
{
    d->fastEnabled = enabled;
    if (!enabled)
        d->enterVterm();
}

} // namespace sorrel
