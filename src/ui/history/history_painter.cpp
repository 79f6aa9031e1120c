/*
 * Draws the visible part of a command history into a viewport, reading each block's place from the
 * layout and its contents from the terminal instance. setFonts must run first, because it stores
 * the fonts and ascents that painting uses and returns the metrics the layout needs. A paint then
 * walks the blocks that meet the clip, drawing mark, header, box, rows and divider in that order,
 * and puts the pinned header over the result. Painting is const: what varies between frames
 * arrives in the Scene, and content positions become viewport ones by subtracting its scroll.
 * Within a row, backgrounds go down before text, and text is placed by column number and not by
 * measured width.
 */
#include "ui/history/history_painter.h"

#include "core/workspace/terminal_state.h"
#include "ui/glyphs.h"
#include "ui/history/header_lines.h"
#include "ui/history/history_selection.h"
#include "ui/inert_text.h"
#include "ui/terminal_colours.h"
#include "ui/theme.h"
#include "ui/ui_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace sorrel::ui {

namespace {

// Compares addresses, not contents, so the block has to be the element inside instance.blocks; a
// copy of the running block would count as not running.
bool isRunning(const CommandBlock &block, const SorrelTerminalInstance &instance)
{
    return !block.isComplete() && !instance.blocks.isEmpty() &&
           &block == &instance.blocks.constLast() && instance.commandRunning();
}

} // namespace

HistoryMetrics HistoryPainter::setFonts(double scale, int dpi, const QPaintDevice *device)
{
    // Kept for later: headerLayout and paintHeader measure on the same device, so their widths
    // agree with the metrics returned here.
    m_device = device;
    m_headerFont = nerdFont(kHeaderPixels * scale, QFont::Medium, dpi);
    m_outputFont = nerdFont(kOutputPixels * scale, QFont::Normal, dpi);
    m_timeFont = nerdFont(kTimePixels * scale, QFont::Normal, dpi);
    const QFontMetricsF header(m_headerFont, device);
    const QFontMetricsF output(m_outputFont, device);
    const QFontMetricsF time(m_timeFont, device);
    HistoryMetrics metrics;
    // Heights are rounded up so that a row is never shorter than its font asks; ascents stay
    // exact, as they only place baselines inside the row.
    metrics.headerHeight = std::ceil(header.height());
    m_headerAscent = header.ascent();
    metrics.lineHeight = std::ceil(output.lineSpacing());
    m_outputAscent = output.ascent();
    // One column's width, taken from a single letter for the whole grid. The floor of 1 keeps
    // columns from falling onto the same x if the font reports no width.
    metrics.advance = std::max(1.0, output.horizontalAdvance(u'M'));
    m_timeHeight = time.height();
    m_timeAscent = time.ascent();
    return metrics;
}

int HistoryPainter::paint(QPainter &painter, const Scene &scene, const QRectF &clip) const
{
    painter.fillRect(clip, theme::page());
    const HistoryLayout &layout = scene.layout;
    // The clip in content coordinates, with one pixel more at the bottom. With scroll 1000 and a
    // clip from 0 to 600 this covers 1000 to 1601, and a block whose content top is 980 is painted
    // at viewport y -20.
    const double top = scene.scroll + clip.top(), bottom = scene.scroll + clip.bottom() + 1;
    if (layout.isEmpty() || !scene.instance)
        return 0;
    int painted = 0;
    // blockAt may give a negative index, which is raised to the first block. The walk stops at the
    // first block that starts at or below the bottom edge.
    for (int index = std::max(0, layout.blockAt(top));
         index < layout.count() && layout.top(index) < bottom; ++index) {
        paintBlock(painter, scene, index, layout.top(index) - scene.scroll, clip);
        ++painted;
    }
    // Comes last so that it covers the blocks scrolled beneath it; it is not counted in the
    // result.
    paintPinned(painter, scene, clip);
    return painted;
}

void HistoryPainter::paintBlock(QPainter &painter, const Scene &scene, int index, double top,
                                const QRectF &clip) const
{
    // The layout can hold more entries than the instance has blocks, and such an entry is left
    // undrawn. paint still counts it.
    if (index >= scene.instance->blocks.size())
        return;
    const HistoryMetrics &m = scene.layout.metrics();
    const bool selected = index == scene.selectedBlock;
    // The tint has to go under the header and box, and the outline over them, hence two calls
    // around the rest of the block.
    if (selected)
        paintBlockMark(painter, scene, index, top, false);
    // Only what meets the clip is drawn: a block can be billions of pixels tall, and
    // painting takes coordinates that fit in int.
    const double headerHeight = scene.layout.headerHeightOf(scene.layout.entry(index));
    if (top <= clip.bottom() + 1 && top + headerHeight >= clip.top())
        paintHeader(painter, scene, index, scene.instance->blocks[index], top);

    // Without a box this stays the block's lower edge, and the divider is placed from it; with
    // one, paintBox moves it to the box's bottom.
    double y = top + headerHeight + m.headerGap;
    if (scene.layout.entry(index).hasBox())
        y = paintBox(painter, scene, index, y, clip);
    paintDivider(painter, m, y + m.dividerGap, clip);
    if (selected)
        paintBlockMark(painter, scene, index, top, true);
}

double HistoryPainter::paintBox(QPainter &painter, const Scene &scene, int index, double top,
                                const QRectF &clip) const
{
    const HistoryMetrics &m = scene.layout.metrics();
    const double left = m.sideMargin;
    const double width = m.width - 2 * m.sideMargin;
    const qint64 rows = scene.layout.rowsOf(scene.layout.entry(index));
    const QRectF box(left, top, width, 2 * m.boxPadding + rows * m.lineHeight);
    // The cut edges of a box taller than the screen lie outside it.
    const double margin = 16;
    // Limits the filled path to the viewport plus 16 pixels on either side. A box from -50000 to
    // 150000 in a view 600 high is filled from -16 to 616. The margin exceeds the corner radius of
    // 6, so the rounded corners of a cut edge stay out of sight.
    const QRectF shown = box.intersected(QRectF(left, -margin, width, scene.height + 2 * margin));
    QPainterPath path;
    path.addRoundedRect(shown, 6, 6);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, theme::outputBox());
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Rows are placed from the uncut box, since row 0 belongs at its real top even when that is
    // far above the screen. The returned bottom is uncut for the same reason.
    paintRows(painter, scene, index, box.top() + m.boxPadding, rows, clip);
    return box.bottom();
}

void HistoryPainter::paintRows(QPainter &painter, const Scene &scene, int index, double textTop,
                               qint64 rows, const QRectF &clip) const
{
    const HistoryLayout &layout = scene.layout;
    const HistoryEntry &entry = layout.entry(index);
    const HistoryMetrics &m = layout.metrics();
    // Only the rows inside the clip are drawn.
    const auto rowAt = [&](double at) {
        // With rows 20 high and text starting at 100, y 145 gives floor(2.25), row 2. Clamping
        // happens in double, before the conversion to an integer, so a distant y cannot overflow
        // it. A box wholly outside the clip gives its nearest row twice, and that one row is drawn
        // out of view. There must be at least one row, or the clamp's bounds would be reversed.
        return qint64(std::clamp(std::floor((at - textTop) / m.lineHeight), 0.0, double(rows - 1)));
    };
    const qint64 firstRow = rowAt(clip.top());
    const qint64 lastRow = rowAt(clip.bottom());
    // Looked up once; the loop then steps from row to row where it can, instead of searching the
    // layout for each.
    HistoryRow at = layout.rowAt(entry, firstRow);
    const bool selected = scene.selection.covers(index);
    const double textLeft = m.sideMargin + m.boxPadding;
    painter.setFont(m_outputFont);
    painter.setPen(theme::secondaryText());
    // A running integrated block's look is its output's, which may start anew.
    const BlockLook *look = entry.look.get();
    // This applies to the last entry alone, and only until it shows its completed text. Either
    // look may be null, and then the rows are drawn plain.
    if (!entry.showsCompleted() && scene.instance && scene.instance->blockOutput &&
        index + 1 == layout.count())
        look = scene.instance->blockOutput->look().get();
    // The step at the end of the body also runs after the last row, so the layout may be asked for
    // a row one past the end.
    for (qint64 row = firstRow; row <= lastRow; ++row) {
        const double rowTop = textTop + row * m.lineHeight;
        // A blank row keeps its height but gets no selection, matches or text.
        if (!at.blank) {
            const HistoryLayout::Span span = layout.rowSpan(at.line, at.rowInLine);
            // Selection first, then matches, then text, each over the one before. A styled piece
            // with a background of its own is filled over both highlights.
            if (selected)
                paintSelection(painter, scene, index, at, span, textLeft, rowTop);
            if (scene.search)
                paintMatches(painter, scene, index, at, span, textLeft, rowTop);
            if (span.from < span.to) {
                if (look && !look->runsOf(at.line.start).empty())
                    paintStyled(painter, at, span, *look, textLeft, rowTop, m.advance,
                                m.lineHeight);
                else
                    paintText(painter, at, span, textLeft, rowTop + m_outputAscent, m.advance);
            }
        }
        // Next row: further along this line, the start of the next indexed one, or
        // (past the indexed lines) whatever that row shows.
        if (!at.blank && layout.continuesAfter(at.line, at.rowInLine))
            ++at.rowInLine;
        else if (!at.blank && at.line.next >= 0 && at.line.next < entry.index.end())
            at = {false, entry.lineAt(at.line.next), 0};
        else
            at = layout.rowAt(entry, row + 1);
    }
}

void HistoryPainter::paintText(QPainter &painter, const HistoryRow &row,
                               const HistoryLayout::Span &span, double textLeft, double baseline,
                               double advance) const
{
    const QStringView text = row.line.cells;
    const DisplayLine *display = row.line.display.get();
    if (!display) {
        // Without a display line, columns and characters coincide, so the span indexes the text
        // directly and one call draws it.
        painter.drawText(QPointF(textLeft, baseline),
                         printable(text.sliced(span.from, span.to - span.from)));
        return;
    }
    const auto &cells = display->cells();
    QString run;
    qsizetype runStart = span.from;
    // Draws the gathered run at the column where it began. With textLeft 20, an advance of 8, a
    // span from column 80 and a run begun at 85, x is 20 + 5 * 8 = 60.
    const auto flush = [&](qsizetype next) {
        if (!run.isEmpty())
            painter.drawText(QPointF(textLeft + (runStart - span.from) * advance, baseline), run);
        run.clear();
        runStart = next;
    };
    for (qsizetype c = span.from; c < span.to; ++c) {
        const DisplayLine::Cell &cell = cells[size_t(c)];
        if (cell.width == 0)
            continue; // the right half of the cell before
        // An empty or wide cell ends the run. For a narrow a, a wide character and a narrow b, a
        // is drawn at column 0, the wide one at 1, column 2 is skipped and b starts afresh at 3.
        // An empty cell needs no drawing, as the next run finds its own x.
        if (cell.length == 0 || cell.width == 2) {
            flush(c + 1);
            if (cell.length > 0)
                painter.drawText(QPointF(textLeft + (c - span.from) * advance, baseline),
                                 text.sliced(cell.from, cell.length).toString());
            continue;
        }
        // The start is taken from the column and not from the text gathered so far, because a cell
        // may hold more than one QChar.
        if (run.isEmpty())
            runStart = c;
        run += text.sliced(cell.from, cell.length);
    }
    // The last run has no cell after it to end it, so it is drawn here.
    flush(span.to);
}

void HistoryPainter::paintStyled(QPainter &painter, const HistoryRow &row,
                                 const HistoryLayout::Span &span, const BlockLook &look,
                                 double textLeft, double rowTop, double advance,
                                 double lineHeight) const
{
    const double cell = advance;
    const double height = lineHeight;
    const std::span<const StyleRun> runs = look.runsOf(row.line.start);
    const QPen plainPen = painter.pen();
    // Columns [from, to) of the span, in one style.
    const auto paintPiece = [&](qsizetype from, qsizetype to, const BlockStyle &style) {
        if (from >= to)
            return;
        QColor fg = colourOf(style.foreground, theme::secondaryText());
        QColor bg = colourOf(style.background, QColor());
        // Swapped after defaults are resolved: with neither colour set, the text takes the box's
        // colour on a ground of the normal text colour. It precedes Dim, so dimming fades the
        // swapped text and leaves its background at full strength.
        if (style.flags & BlockStyle::Reverse) {
            const QColor was = fg;
            fg = bg.isValid() ? bg : theme::outputBox();
            bg = style.foreground.kind == BlockColour::Default ? theme::secondaryText() : was;
        }
        if (style.flags & BlockStyle::Dim)
            fg.setAlphaF(fg.alphaF() * 0.6f);
        const double x = textLeft + (from - span.from) * cell;
        if (bg.isValid())
            painter.fillRect(QRectF(x, rowTop, (to - from) * cell, height), bg);
        // Leaves after the background is filled, so hidden text still shows its coloured cells.
        // The font and pen are untouched at this point and need no restoring.
        if (style.flags & BlockStyle::Invisible)
            return;
        QFont font = m_outputFont;
        font.setBold(style.flags & BlockStyle::Bold);
        font.setItalic(style.flags & BlockStyle::Italic);
        font.setUnderline(style.underline != Underline::None);
        font.setStrikeOut(style.flags & BlockStyle::Strike);
        font.setOverline(style.flags & BlockStyle::Overline);
        painter.setFont(font);
        painter.setPen(fg);
        HistoryRow piece = row;
        // paintText measures columns from the start of the span it is given, so it gets the
        // piece's own x; with the row's textLeft, all pieces would pile up at the left edge.
        paintText(painter, piece, {from, to}, x, rowTop + m_outputAscent, cell);
        // paintRows sets font and pen once for all its rows, so both must be put back or this
        // style would leak into the next plain text.
        painter.setFont(m_outputFont);
        painter.setPen(plainPen);
    };
    static const BlockStyle plain;
    qsizetype at = span.from;
    // Relies on runs being in column order, since the position only moves forward. For a span of
    // 80 to 160 and runs at 70 (20 columns) and 100 (10 columns), the pieces are 80 to 90 styled,
    // 90 to 100 plain, 100 to 110 styled and 110 to 160 plain.
    for (const StyleRun &run : runs) {
        const qsizetype from = std::max<qsizetype>(run.column, span.from);
        const qsizetype to = std::min<qsizetype>(run.column + run.columns, span.to);
        // The runs belong to the whole line, so a wrapped row skips those that lie on its other
        // rows.
        if (to <= from)
            continue;
        paintPiece(at, from, plain);
        paintPiece(from, to, look.style(run.style));
        at = to;
    }
    paintPiece(at, span.to, plain);
}

void HistoryPainter::paintSelection(QPainter &painter, const Scene &scene, int index,
                                    const HistoryRow &row, const HistoryLayout::Span &span,
                                    double textLeft, double rowTop) const
{
    const HistoryMetrics &m = scene.layout.metrics();
    const QColor color = theme::selection();
    const qsizetype start = row.line.start;
    // Offsets in the block become offsets in this line, and may be negative or past its end. For a
    // line starting at 100 and a selection of 90 to 130 they are -10 and 30.
    const qsizetype selFrom = scene.selection.from(index) - start;
    const qsizetype selTo = scene.selection.to(index) - start;
    const auto fill = [&](qsizetype from, qsizetype to) {
        if (from < to)
            painter.fillRect(QRectF(textLeft + (from - span.from) * m.advance, rowTop,
                                    (to - from) * m.advance, m.lineHeight),
                             color);
    };
    const DisplayLine *display = row.line.display.get();
    if (!display) {
        // Clamped to a span of 0 to 80, -10 and 30 fill columns 0 to 30. A selection that misses
        // the row clamps to two equal ends, which fill nothing.
        fill(std::clamp(selFrom, span.from, span.to), std::clamp(selTo, span.from, span.to));
        return;
    }
    // A cell is selected with the character it shows; after overwrites those need not
    // lie in order, so runs of selected cells are filled one by one.
    const auto &cells = display->cells();
    qsizetype runFrom = -1;
    // Runs one step past the span on purpose: that step counts as unselected and closes a run
    // reaching the row's end. The bound is tested before the cell is read, so the extra step never
    // indexes it.
    for (qsizetype c = span.from; c <= span.to; ++c) {
        const bool in =
            c < span.to && cells[size_t(c)].from >= selFrom && cells[size_t(c)].from < selTo;
        if (in && runFrom < 0)
            runFrom = c;
        if (!in && runFrom >= 0) {
            fill(runFrom, c);
            runFrom = -1;
        }
    }
}

void HistoryPainter::paintBlockMark(QPainter &painter, const Scene &scene, int index, double top,
                                    bool outline) const
{
    const HistoryMetrics &m = scene.layout.metrics();
    const double inset = m.sideMargin / 2;
    // Height comes from the next block's top, so the layout must also answer for the index just
    // past the last block.
    const double bottom = top + scene.layout.top(index + 1) - scene.layout.top(index);
    // Cut to the screen, as the box is: the block may be far taller than painting reaches.
    const double margin = 16;
    const QRectF mark =
        QRectF(inset, top - m.headerGap / 2, m.width - 2 * inset, bottom - top - m.dividerGap / 2)
            .intersected(QRectF(0, -margin, m.width, scene.height + 2 * margin));
    if (mark.isEmpty())
        return;
    QPainterPath path;
    path.addRoundedRect(mark, 8, 8);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (outline)
        painter.strokePath(path, QPen(theme::selectedBlockOutline(), 1.5));
    else
        painter.fillPath(path, theme::selectedBlock());
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void HistoryPainter::paintPinned(QPainter &painter, const Scene &scene, const QRectF &clip) const
{
    const PinnedHeader &pinned = scene.pinned;
    const HistoryMetrics &m = scene.layout.metrics();
    // A negative block means nothing is pinned. The comparison with the clip is strict, so a clip
    // beginning exactly at the band's bottom still repaints the divider there.
    if (pinned.block < 0 || pinned.block >= scene.layout.count() ||
        pinned.block >= scene.instance->blocks.size() || pinned.top + pinned.height < clip.top())
        return;
    const QRectF band(0, pinned.top, m.width, pinned.height);
    // The page colour goes first to hide the blocks below; the selection tint alone replaces the
    // mark that this fill has covered.
    painter.fillRect(band, theme::page());
    if (pinned.block == scene.selectedBlock)
        painter.fillRect(band, theme::selectedBlock());
    paintHeader(painter, scene, pinned.block, scene.instance->blocks[pinned.block], pinned.top);
    painter.fillRect(QRectF(0, band.bottom(), m.width, 1), theme::divider());
}

void HistoryPainter::paintDivider(QPainter &painter, const HistoryMetrics &m, double y,
                                  const QRectF &clip) const
{
    if (y >= clip.top() - 1 && y <= clip.bottom() + 1)
        painter.fillRect(QRectF(m.sideMargin, y, m.width - 2 * m.sideMargin, 1), theme::divider());
}

HistoryPainter::HeaderLayout HistoryPainter::headerLayout(const CommandBlock &block,
                                                          const SorrelTerminalInstance &instance,
                                                          const HistoryMetrics &m) const
{
    const double left = m.sideMargin;
    const double right = m.width - m.sideMargin;
    const QFontMetricsF timeMetrics(m_timeFont, m_device);
    HeaderLayout layout;
    // Worked out from the right edge. With a width of 800, margins of 16, a time 40 wide, a result
    // 60 wide and a header 20 high: the time is at 744, the result at 672, the copy button at 644
    // and the text ends at 638.
    layout.timeX = right - timeMetrics.horizontalAdvance(_formatTime(block.timestamp()));
    double resultWidth = 0;
    for (const TextRun &run : resultRuns(block, instance))
        resultWidth += timeMetrics.horizontalAdvance(run.text);
    // The gap of 12 is dropped along with an empty result, so the button then moves up to the
    // time.
    layout.resultX = layout.timeX - (resultWidth > 0 ? resultWidth + 12 : 0);
    const double button = m.headerHeight;
    layout.copy = QRectF(layout.resultX - 8 - button, 0, button, m.headerHeight);
    // In a very narrow view the limit stops at the left margin instead of going below it.
    layout.textLimit = std::max(left, layout.copy.left() - 6);
    return layout;
}

QList<TextRun> HistoryPainter::resultRuns(const CommandBlock &block,
                                          const SorrelTerminalInstance &instance) const
{
    if (!isRunning(block, instance))
        return _buildResultRuns(block.exitStatus(), block.durationMs());
    // Whole seconds, so that it changes at most once a second.
    const qint64 seconds =
        std::max<qint64>(0, block.timestamp().secsTo(QDateTime::currentDateTime()));
    return {{QString(QChar(glyphs::kCircle)), theme::accent()},
            {seconds < 60 ? QStringLiteral("  %1 s").arg(seconds)
                          : QStringLiteral("  ") + _formatDuration(seconds * 1000),
             theme::mutedText()}};
}

void HistoryPainter::paintHeader(QPainter &painter, const Scene &scene, int index,
                                 const CommandBlock &block, double top) const
{
    // The time at the right, then the command's result and the copy button; breadcrumb
    // and the command's first line in the rest of the row. Its other lines follow below,
    // under the first one, across the whole width.
    const SorrelTerminalInstance &instance = *scene.instance;
    const HistoryMetrics &m = scene.layout.metrics();
    const HeaderLayout layout = headerLayout(block, instance, m);
    // Centres the smaller time font in the first row: with a header 20 high, a time font 14 high
    // and an ascent of 11, the baseline is 3 + 11 = 14 below the top.
    const double timeTop = top + (m.headerHeight - m_timeHeight) / 2 + m_timeAscent;
    painter.setFont(m_timeFont);
    painter.setPen(theme::mutedText());
    painter.drawText(QPointF(layout.timeX, timeTop), _formatTime(block.timestamp()));
    const QFontMetricsF timeMetrics(m_timeFont, m_device);
    double x = layout.resultX;
    for (const TextRun &run : resultRuns(block, instance)) {
        painter.setPen(run.color);
        painter.drawText(QPointF(x, timeTop), run.text);
        x += timeMetrics.horizontalAdvance(run.text);
    }
    painter.setPen(theme::mutedText());
    painter.drawText(layout.copy.translated(0, top), Qt::AlignCenter,
                     QString(QChar(glyphs::kCopy)));

    painter.setFont(m_headerFont);
    const QFontMetricsF header(m_headerFont, m_device);
    const double limit = layout.textLimit;
    x = m.sideMargin;
    // A block that has no directory of its own shows the instance's current one.
    const QString &directory = block.directory() ? *block.directory() : instance.cwd;
    const HeaderLines lines = headerLinesOf(block.command());
    // Draws at the shared x, which the caller sets beforehand. Returns the width drawn, or -1 if
    // the text had to be cut, which tells the caller that nothing more fits. The ellipsis for
    // further lines is added before measuring, so it counts towards the width.
    const auto paintRow = [&](QString text, double rowTop, double rowLimit, bool more) {
        if (more)
            text += QStringLiteral(" \u2026");
        const double advance = header.horizontalAdvance(text);
        if (x + advance <= rowLimit) {
            painter.drawText(QPointF(x, rowTop + m_headerAscent), text);
            return advance;
        }
        QString cut = header.elidedText(text, Qt::ElideRight, rowLimit - x);
        painter.drawText(QPointF(x, rowTop + m_headerAscent), cut);
        return -1.0;
    };
    const QList<TextRun> runs = _buildHeaderRuns(directory, lines.lines.constFirst());
    double commandX = x;
    for (const TextRun &run : runs) {
        // If the breadcrumb itself is cut, the loop ends early and this stays at the start of the
        // cut run, so the command's further lines begin there.
        commandX = x; // the last run is the command's first line
        // The last run is recognised by its address, which works because the loop takes references
        // into the list. Matches are painted before the text so that they lie under it.
        if (scene.search && !block.command().isEmpty() && &run == &runs.constLast())
            paintCommandMatches(painter, scene, index, printable(run.text), x, limit, top);
        painter.setPen(run.color);
        const double advance = paintRow(printable(run.text), top, limit, false);
        if (advance < 0)
            break;
        x += advance;
    }
    painter.setPen(runs.constLast().color);
    // These rows reach to the right margin and not just to the text limit, as the time, result and
    // button occupy the first row alone. Only the last one can carry the ellipsis.
    for (qsizetype row = 1; row < lines.lines.size(); ++row) {
        x = commandX;
        const bool last = row + 1 == lines.lines.size();
        paintRow(printable(lines.lines[row]), top + row * m.headerHeight, m.width - m.sideMargin,
                 last && lines.more);
    }
}

} // namespace sorrel::ui
