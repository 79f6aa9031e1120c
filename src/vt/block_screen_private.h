// What lies behind BlockScreen: the cells of its grid, the frozen rows' storage, the
// clustering helpers and the state all of its parts share. Only BlockScreen's own sources
// include it.
#pragma once

#include "vt/block_screen.h"
#include "vt/grapheme_clusters.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <set>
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

namespace sorrel::block_detail {

constexpr quint32 kCodeMask = 0x1fffff;
constexpr int kWidthShift = 24;
constexpr quint32 kExtra = 1u << 28; // the cluster has more code points (see LiveRow::extras)
constexpr quint32 kBlank = quint32(' ') | (1u << kWidthShift);
constexpr quint32 kRightHalf = 0; // width 0, no text
using graphemes::kMaxClusterUnits;
constexpr int kMaxParams = 32;
constexpr int kMaxParam = 65535;
constexpr int kMaxOsc = 4096;

using graphemes::appendUtf16;
using graphemes::Clusterer;
using graphemes::ClusterWidth;
using graphemes::isInert;

inline int widthOf(quint32 cp)
{
    return int((cp >> kWidthShift) & 3);
}

struct Cell
{
    quint32 cp = kBlank;
    quint32 style = 0;
};
static_assert(sizeof(Cell) == 8 && std::is_trivially_copyable_v<Cell>);

// A cell as one word, for the loops that run over every cell of every row.
inline quint64 wordOf(const Cell &c)
{
    quint64 w;
    std::memcpy(&w, &c, sizeof w);
    return w;
}

// Fills n cells with c, a doubling copy at a time (a cell is two words to the compiler).
inline void fillCells(Cell *cells, size_t n, Cell c)
{
    if (n == 0)
        return;
    cells[0] = c;
    for (size_t done = 1; done < n; done *= 2)
        std::memcpy(cells + done, cells, std::min(done, n - done) * sizeof(Cell));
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

    // Room for a record of at most `most` bytes, written in place, then kept by commit().
    char *reserve(size_t most);
    void commit(size_t used);

    qint64 count() const { return m_count; }
    qint64 bytes() const
    {
        return qint64(m_chunks.size() - m_releasedChunks + (m_spare ? 1 : 0)) * qint64(kChunk) +
               qint64(m_index.capacity() * sizeof(quint64) + m_sizes.capacity() * sizeof(size_t));
    }
    // Rows before `row` are read no more: the chunks that hold only such rows go.
    void releaseBefore(qint64 row);
    qint64 released() const { return m_released; }

    // The record of row i. The rows after an indexed one may go on in the next chunk: a
    // record that did not fit where its group began starts a chunk of its own.
    const char *find(qint64 i) const;
    // Row i continues no line any more (what it went on into was erased whole).
    void clearWrap(qint64 i)
    {
        // The wrap flag is the lowest bit of the record's first byte.
        char *p = const_cast<char *>(find(i));
        *p = char(*p & ~1);
    }

    // Walks rows [0, count) in order: chunk after chunk, record after record.
    template <typename F> void forEach(F &&f) const
    {
        for (size_t c = 0; c < m_chunks.size(); ++c) {
            const char *p = m_chunks[c].get();
            if (!p)
                continue; // released
            const char *end = p + m_sizes[c];
            while (p < end) {
                const char *q = p;
                skip(q, p);
                f(q);
            }
        }
    }

    static void skip(const char *from, const char *&next);
    static BlockRow decode(const char *p);
    // The record's text when it is plain (ASCII, no runs), in place.
    static bool plain(const char *p, QLatin1StringView &text, bool &wrapped);

private:
    std::vector<std::unique_ptr<char[]>> m_chunks; // null once released
    std::unique_ptr<char[]> m_spare;               // a released chunk, for the next one
    std::set<size_t> m_large;                      // chunks larger than kChunk (one record each)
    size_t m_releasedChunks = 0;
    qint64 m_released = 0;       // rows before this one may be gone
    std::vector<size_t> m_sizes; // the bytes used in each chunk
    size_t m_used = 0;
    size_t m_capacity = 0;
    std::vector<quint64> m_index;
    qint64 m_count = 0;
    // The row found last: rows read in order (as the blocks' text takes them) step on
    // from it instead of walking from their index entry.
    mutable qint64 m_lastRow = -1;
    mutable size_t m_lastChunk = 0;
    mutable size_t m_lastOffset = 0;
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
        cells.resize(size_t(columns));
        fillCells(cells.data(), cells.size(), Cell{kBlank, style});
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

} // namespace sorrel::block_detail

namespace sorrel {

// The parts of BlockScreen speak of these unqualified.
using namespace block_detail;

struct BlockScreen::Private
{
    int rows;
    int cols;

    // The screen: logical row r is screen[order[r]].
    std::vector<LiveRow> screen;
    std::vector<int> order;
    int used = 1; // rows of the screen reached so far
    FrozenRows frozen;
    std::string scratchText;
    std::string scratchRuns;
    qint64 lastClear = -1;

    // Styles and links, each kept once.
    std::vector<BlockStyle> styles{BlockStyle{}};
    std::unordered_map<BlockStyle, quint32, StyleHash> styleIds{{BlockStyle{}, 0}};
    // The styles interned last: output switches among a few (a listing's colours), and a
    // look here costs less than a hash.
    struct RecentStyle
    {
        BlockStyle style;
        quint32 id = 0;
    };
    std::array<RecentStyle, 8> recentStyles{};
    size_t nextRecent = 0;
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
    int regionTop = 0; // the scroll region's rows, first and last, while regionSet
    int regionBottom = 0;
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

    Private(int r, int c);
    ~Private();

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

    quint32 intern(const BlockStyle &s);
    // Text waiting for libvterm goes first: the rows it scrolls in take the background it
    // was printed on, and styles are interned in the stream's order however it is cut.
    void beforePenChange()
    {
        if (!batch.empty())
            flush();
    }
    void settlePen()
    {
        if (!penDirty)
            return;
        penDirty = false;
        penId = intern(pen);
        BlockStyle erase;
        erase.background = pen.background;
        eraseId = erase.isDefault() ? 0 : intern(erase);
    }

    // Row r of the screen continues no line, nor does the row above it (a frozen one, for
    // the first row): what went on into it was erased or moved.
    void endLineBefore(int r)
    {
        if (r > 0)
            live(r - 1).wrapped = false;
        else if (frozen.count() > frozen.released())
            frozen.clearWrap(frozen.count() - 1);
    }

    // Frozen rows and the grid.
    int usedColumns(const LiveRow &lr) const;
    quint64 encodeRow(const LiveRow &lr, int n);
    void freezeRow(const LiveRow &lr);
    BlockRow liveRowValue(const LiveRow &lr) const;
    void scrollUp(int top, int bottom, int n);
    void eraseInRow(int r, int from, int to);
    void clearScreen();
    // Whether a row holds text, or cells styled beyond what an erase leaves.
    bool isWritten(const LiveRow &row) const;
    bool liveHasText();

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

    // The fast road and the parser.
    void newlineFast();
    void putFast(quint32 cp, int width);
    void queueCluster(quint32 cp, int width, const QString *extra);
    void startCluster(char32_t cp, int cpWidth);
    void extendCluster(char32_t cp, int cpWidth);
    void codePoint(char32_t cp);
    void text(const char16_t *s, qsizetype from, qsizetype to);
    void breakClusters();
    void control(char16_t c);
    void feed(QStringView input);
    void finish();

    // libvterm.
    void ensureVterm();
    void write(const char *bytes, size_t n) { vterm_input_write(vt, bytes, n); }
    void write(const std::string &s) { write(s.data(), s.size()); }
    void flush();
    static std::string cup(int r, int c);
    void enterVterm();
    bool leaveVterm();
    void sendVterm(const std::string &bytes, bool deletes = false);
    // The cursor, once libvterm has it and the text queued for it is written.
    VTermPos vtermCursor();
    static int onPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user);
    static int onMoveCursor(VTermPos pos, VTermPos, int, void *user);
    static int onScrollRect(VTermRect rect, int downward, int rightward, void *user);
    static int onMoveRect(VTermRect dest, VTermRect src, void *user);
    static int onErase(VTermRect rect, int, void *user);

    // Styles, links and sequences.
    int param(int i, int fallback) const
    {
        if (i >= paramCount || params[size_t(i)] < 0)
            return fallback;
        return params[size_t(i)];
    }
    std::string reencode(char final, int count, int fallback) const;
    void sgr();
    void saveCursor();
    void restoreCursor();
    void oscEnd();
    void repeat(int n);
    void alternateScreen(bool on, bool withCursor);
    void csi(char16_t final);
    void reset();
    void escape(char16_t c);
    void escapeWithIntermediate(char16_t intermediate, char16_t c);
};

} // namespace sorrel
