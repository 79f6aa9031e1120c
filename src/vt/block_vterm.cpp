// The bridge to libvterm's state layer: handing the cursor over and back, and the
// callbacks that write into the shared grid.
#include "vt/block_screen_private.h"

#include <algorithm>

namespace sorrel {

void BlockScreen::Private::ensureVterm()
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

void BlockScreen::Private::flush()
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

std::string BlockScreen::Private::cup(int r, int c)
{
    return "\x1b[" + std::to_string(r + 1) + ';' + std::to_string(c + 1) + 'H';
}

// Hands the cursor to libvterm.
void BlockScreen::Private::enterVterm()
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
bool BlockScreen::Private::leaveVterm()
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
VTermPos BlockScreen::Private::vtermCursor()
{
    enterVterm();
    flush();
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    return pos;
}

void BlockScreen::Private::sendVterm(const std::string &bytes, bool deletes)
{
    enterVterm();
    flush();
    deletingLines = deletes;
    write(bytes);
    deletingLines = false;
}

int BlockScreen::Private::onPutGlyph(VTermGlyphInfo *info, VTermPos pos, void *user)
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

int BlockScreen::Private::onMoveCursor(VTermPos pos, VTermPos, int, void *user)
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

int BlockScreen::Private::onScrollRect(VTermRect rect, int downward, int rightward, void *user)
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

int BlockScreen::Private::onMoveRect(VTermRect dest, VTermRect src, void *user)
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
        // The row above goes on into other rows no more (lines inserted or deleted).
        d->endLineBefore(dest.start_row);
        for (int i = 0; i < height; ++i) {
            d->live(dest.start_row + i) = std::move(moved[size_t(i)]);
            d->damage(dest.start_row + i);
            // Scrolled down past the rows reached so far, a row with text still shows.
            if (!d->live(dest.start_row + i).isBlank())
                d->reach(dest.start_row + i);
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

int BlockScreen::Private::onErase(VTermRect rect, int, void *user)
{
    auto *d = static_cast<Private *>(user);
    if (d->ignoreCallbacks)
        return 1;
    d->settlePen();
    for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, d->rows); ++r)
        d->eraseInRow(r, std::max(rect.start_col, 0), std::min(rect.end_col, d->cols));
    return 1;
}

} // namespace sorrel
