// BlockScreen itself: its state made and finished, its rows read back, and the clusters
// of a row as the views lay them out.
#include "vt/block_screen.h"

#include "vt/block_screen_private.h"

#include <algorithm>

namespace sorrel {

// Rows share one index sequence, the frozen ones first and then the used rows of the live grid, so
// readers pick their source by comparing an index with frozen.count(). A frozen row is decoded
// from its record and a live one is built from its cells at each call. finish() freezes what the
// grid still holds and leaves it blank for later text. The cursor is libvterm's while inVterm is
// set, and row and col otherwise.
BlockScreen::Private::Private(int r, int c) : rows(std::max(r, 1)), cols(std::max(c, 2))
{
    screen.resize(size_t(rows));
    for (auto &lr : screen)
        lr.blank(cols, 0);
    // Logical rows start mapped to themselves; scrolling rotates this list instead of moving
    // cells.
    order.resize(size_t(rows));
    for (int i = 0; i < rows; ++i)
        order[size_t(i)] = i;
}

BlockScreen::Private::~Private()
{
    // The state belongs to the VTerm and goes with it.
    if (vt)
        vterm_free(vt);
}

void BlockScreen::Private::finish()
{
    breakClusters();
    // Text still waiting for libvterm must reach the grid before its rows are judged and frozen.
    flush();
    // Blank rows below the last non-blank one are dropped, those between are kept: with text in
    // rows 0 and 3, rows 0 to 3 are frozen. On a blank screen last stays -1 and nothing is.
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
        // Resets the scroll region, turns autowrap on and homes the cursor, so libvterm's own
        // state agrees with the fields reset here.
        sendVterm("\x1b[r\x1b[?7h\x1b[H");
        inVterm = !fastEnabled;
    }
    // Rows just frozen keep their indices, so new damage starts at the fresh screen's first row.
    damageFrom = std::min(damageFrom, frozen.count());
    ++changes;
}

QList<BlockRow::Cell> BlockRow::cells() const
{
    QList<Cell> out;
    Clusterer clusterer;
    ClusterWidth width;
    int column = 0;
    qsizetype start = -1;
    size_t run = 0;
    // The run index only moves forward, so columns must be asked for in ascending order. A run at
    // column 4 of 3 columns covers 4 to 6: column 3 gets style 0, and column 7 passes the run.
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
        // A cluster of no width yields no cell and leaves the column where it was.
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
        // The first character opens a cluster whatever the clusterer answers.
        if (clusterer.breaksBefore(cp, w) || start < 0) {
            close(at);
            start = at;
            width = ClusterWidth{};
            width.first = w;
            width.inert = isInert(cp);
        } else {
            width.widest = std::max(width.widest, w);
            // U+FE0F asks for emoji presentation, which can change a cluster's width after its
            // first character.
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
        // The answer is dropped because the whole string counts as one cluster; the call is made
        // for the width.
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
    // Must come before find(), since a released row's chunk may be gone.
    if (index < d->frozen.released())
        return {};
    if (index < d->frozen.count())
        return FrozenRows::decode(d->frozen.find(index));
    return d->liveRowValue(d->live(int(index - d->frozen.count())));
}

bool BlockScreen::rowWrapped(qint64 index) const
{
    if (index < 0 || index >= rowCount() || index < d->frozen.released())
        return false;
    // Varints store their low bits first, so the wrap flag is in the first byte however long the
    // head is.
    if (index < d->frozen.count())
        return *d->frozen.find(index) & 1;
    return d->live(int(index - d->frozen.count())).wrapped;
}

bool BlockScreen::plainRow(qint64 index, QLatin1StringView &text, bool &wrapped) const
{
    // released() is never negative, so this turns away negative indices too.
    if (index < d->frozen.released() || index >= d->frozen.count())
        return false;
    return FrozenRows::plain(d->frozen.find(index), text, wrapped);
}

void BlockScreen::releaseRowsBefore(qint64 index)
{
    d->frozen.releaseBefore(std::min(index, d->frozen.count()));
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
    // A cursor waiting to wrap has col == cols: at 80 columns it is reported as 79.
    return std::min(d->col, d->cols - 1);
}

const BlockStyle &BlockScreen::style(quint32 id) const
{
    // The reference points into a vector that may reallocate when a style is added, so don't hold
    // it across a feed.
    return id < d->styles.size() ? d->styles[id] : d->styles[0];
}

QString BlockScreen::linkTarget(quint32 link) const
{
    return link < d->links.size() ? d->links[link] : QString();
}

quint32 BlockScreen::styleCount() const
{
    return quint32(d->styles.size());
}

quint32 BlockScreen::linkCount() const
{
    return quint32(d->links.size());
}

quint64 BlockScreen::changeCount() const
{
    return d->changes;
}

qint64 BlockScreen::takeDamage()
{
    const qint64 from = std::min(d->damageFrom, rowCount());
    // Taking the damage clears it, so a second reader would miss these changes.
    d->damageFrom = rowCount();
    return from;
}

QString BlockScreen::plainText() const
{
    QString out;
    qsizetype keep = 0; // where the last line with text ends
    bool open = false;  // a wrapped row left its line open
    // A wrapped "abc" followed by "de " gives "abcde" and a newline, with keep at 5; blank rows
    // after it add newlines that the final truncate removes.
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
    // An estimate from the grid's dimensions and fixed factors, not a measurement.
    bytes += qint64(d->screen.size()) * (d->cols * qint64(sizeof(Cell)) + qint64(sizeof(LiveRow)));
    bytes += qint64(d->styles.capacity() * sizeof(BlockStyle)) * 3;
    for (const QString &l : d->links)
        bytes += l.size() * 2 * 2;
    return bytes;
}

void BlockScreen::setFastRoadEnabled(bool enabled)
{
    d->fastEnabled = enabled;
    // Disabling hands over at once; enabling only sets the flag.
    if (!enabled)
        d->enterVterm();
}

} // namespace sorrel
