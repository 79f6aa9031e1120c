/*
 * Turns blocks into geometry: m_tops holds each block's top plus the end of the last, and box and
 * hit questions are answered from it and the metrics. A block's rows come in three stretches, in
 * this order: those the index has read, an estimate for text it hasn't, and the tail; rowsOf() and
 * rowAt() must agree on that. After setMetrics(), append() or replace() the tops are stale until
 * relayoutFrom() runs.
 */
#include "ui/history/history_layout.h"

#include <algorithm>
#include <cmath>

namespace sorrel::ui {

int HistoryMetrics::columnsIn(double areaWidth) const
{
    const double textWidth = areaWidth - 2 * sideMargin - 2 * boxPadding;
    // An area 800 wide with the default margins leaves 800 - 32 - 20 = 748; at an advance of 8
    // that is 93.5, so 93 columns. The minimum of 1 keeps rowInLineOf() from dividing by zero in a
    // very narrow area.
    return std::max(1, int(std::floor(textWidth / advance)));
}

// m_tops is never empty, so contentHeight() can call back() on a layout without blocks.
HistoryLayout::HistoryLayout() : m_tops(1, m_metrics.topMargin) {}

void HistoryLayout::setMetrics(const HistoryMetrics &metrics)
{
    m_metrics = metrics;
    for (auto &entry : m_entries) {
        // Successors still being read are wrapped too, since one may later take the place of the
        // view before it.
        for (HistoryEntry *view = entry.get(); view; view = view->successor())
            view->index.setColumns(m_metrics.columns);
    }
}

void HistoryLayout::clear()
{
    m_entries.clear();
    m_tops.assign(1, m_metrics.topMargin);
}

void HistoryLayout::replace(int block, std::unique_ptr<HistoryEntry> entry)
{
    m_entries[block] = std::move(entry);
}

void HistoryLayout::relayoutFrom(int first)
{
    m_tops.resize(m_entries.size() + 1);
    m_tops[0] = m_metrics.topMargin;
    // Builds on m_tops[first], which must still be right; only the tops below it are recomputed.
    for (int i = std::max(0, first); i < int(m_entries.size()); ++i)
        m_tops[i + 1] = m_tops[i] + heightOf(*m_entries[i]);
}

double HistoryLayout::boxTop(int block) const
{
    return m_tops[block] + headerHeightOf(*m_entries[block]) + m_metrics.headerGap;
}

double HistoryLayout::textTop(int block) const
{
    return boxTop(block) + m_metrics.boxPadding;
}

QRectF HistoryLayout::blockRect(int block) const
{
    return QRectF(m_metrics.sideMargin, m_tops.at(block),
                  m_metrics.width - 2 * m_metrics.sideMargin,
                  m_tops.at(block + 1) - m_tops.at(block));
}

int HistoryLayout::blockAt(double y) const
{
    // The end of the last block is left out of the search: with tops 12 and 112 and an end of 200,
    // y = 112 and y = 500 both give block 1, and y = 5 gives -1.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return int(after - m_tops.begin()) - 1;
}

bool HistoryLayout::meets(int block, double top, double bottom) const
{
    return m_tops[block] < bottom && m_tops[block + 1] > top;
}

qint64 HistoryLayout::unreadRows(const HistoryEntry &entry) const
{
    if (entry.caughtUp())
        return 0;
    const qsizetype unread = entry.text().size() - entry.index.end();
    // The average of what has been read predicts the rest: 8000 characters in 100 rows make 80 a
    // row, so 2000 unread ones count as 25 rows. Before the first row is read, the entry's own
    // charsPerRow serves.
    const double perRow = entry.index.rows() > 0
                              ? std::max(1.0, double(entry.index.end()) / entry.index.rows())
                              : entry.charsPerRow;
    return std::max<qint64>(1, std::llround(unread / perRow));
}

qint64 HistoryLayout::rowsOf(const HistoryEntry &entry) const
{
    // An empty tail takes no row: the text then ends with its last LF.
    qint64 rows = entry.index.rows() + unreadRows(entry);
    const std::vector<HistoryLine> tail = entry.tailLines();
    for (size_t i = 0; i < tail.size(); ++i)
        rows += i + 1 == tail.size() && tail[i].cells.isEmpty() ? 0 : rowsOfLine(tail[i]);
    return std::max<qint64>(rows, 1);
}

double HistoryLayout::heightOf(const HistoryEntry &entry) const
{
    double height = headerHeightOf(entry) + m_metrics.headerGap;
    // Three rows of 16 under a header of 20 come to 20 + 6 + 20 + 48 + 16 + 1 = 111 with the
    // default gaps; without a box it is 43.
    if (entry.hasBox())
        height += 2 * m_metrics.boxPadding + rowsOf(entry) * m_metrics.lineHeight;
    return height + 2 * m_metrics.dividerGap + 1;
}

HistoryRow HistoryLayout::rowAt(const HistoryEntry &entry, qint64 row) const
{
    const qint64 indexed = entry.index.rows();
    if (row < indexed) {
        const LineIndex::Position at = entry.index.locate(entry.text(), row);
        return {false, entry.lineAt(at.lineStart), at.rowInLine};
    }
    const qint64 tailFrom = indexed + unreadRows(entry);
    if (row < tailFrom)
        return {};
    const std::vector<HistoryLine> tail = entry.tailLines();
    qint64 inTail = row - tailFrom;
    // The last tail line is left to the return below, so a row past the end lands there too;
    // tailLines() must hold at least one line.
    for (size_t i = 0; i + 1 < tail.size(); ++i) {
        const qint64 n = rowsOfLine(tail[i]);
        if (inTail < n)
            return {false, tail[i], inTail};
        inTail -= n;
    }
    return {false, tail.back(), inTail};
}

HistoryHit HistoryLayout::hitTest(const QPointF &pos, int onlyBlock) const
{
    if (m_entries.empty())
        return {};
    const double y = pos.y();
    int index = onlyBlock;
    if (index < 0) {
        index = blockAt(y);
        if (index < 0 || index >= int(m_entries.size()))
            return {};
    }
    const HistoryEntry &entry = *m_entries[index];
    if (!entry.hasBox())
        return {};
    const HistoryMetrics &m = m_metrics;
    const double top = boxTop(index);
    const qint64 rows = rowsOf(entry);
    const double bottom = top + 2 * m.boxPadding + rows * m.lineHeight;
    const double left = m.sideMargin, right = m.width - m.sideMargin;
    // With `onlyBlock` given, points above or below the box go to the text's start or end instead
    // of missing, and x isn't tested.
    if (onlyBlock < 0 && (y < top || y >= bottom || pos.x() < left || pos.x() >= right))
        return {};

    if (y < top)
        return {index, 0};
    if (y >= bottom)
        return {index, entry.length()};
    const auto row = qint64(
        std::clamp(std::floor((y - top - m.boxPadding) / m.lineHeight), 0.0, double(rows - 1)));
    const HistoryRow at = rowAt(entry, row);
    if (at.blank)
        return {index, entry.index.end()}; // text not read yet
    // Rounds to the nearest cell edge: 3.6 cells in gives column 4, the gap after the fourth cell.
    const auto column = qsizetype(std::lround((pos.x() - left - m.boxPadding) / m.advance));
    return {index, offsetAtColumn(at.line, at.rowInLine, column)};
}

qint64 HistoryLayout::rowsOfLine(const HistoryLine &line) const
{
    const int width = m_metrics.columns;
    return line.display ? line.display->rowCount(width)
                        : DisplayLine::rowsFor(line.cells.size(), width);
}

HistoryLayout::Span HistoryLayout::rowSpan(const HistoryLine &line, qint64 rowInLine) const
{
    const int width = m_metrics.columns;
    if (line.display)
        return {line.display->rowStart(rowInLine, width),
                line.display->rowStart(rowInLine + 1, width)};
    const qsizetype size = line.cells.size();
    // At width 80, a line of 100 cells gives 80 to 100 for row 1 and an empty 100 to 100 for row
    // 2, which continuesAfter() relies on to see the line's end.
    const qsizetype from = std::min<qsizetype>(rowInLine * width, size);
    return {from, std::min<qsizetype>(from + width, size)};
}

bool HistoryLayout::continuesAfter(const HistoryLine &line, qint64 rowInLine) const
{
    const Span next = rowSpan(line, rowInLine + 1);
    return next.from < next.to;
}

qsizetype HistoryLayout::offsetAtColumn(const HistoryLine &line, qint64 rowInLine,
                                        qsizetype column) const
{
    const Span span = rowSpan(line, rowInLine);
    const qsizetype at = span.from + std::clamp<qsizetype>(column, 0, span.to - span.from);
    if (!line.display)
        return line.start + at;
    return line.start + line.display->offsetAt(at, line.cells.size());
}

qint64 HistoryLayout::rowInLineOf(const HistoryLine &line, qsizetype inLine) const
{
    const int width = m_metrics.columns;
    if (!line.display)
        return inLine / width;
    return line.display->rowOfColumn(line.display->columnOf(inLine), width);
}

QString HistoryLayout::shownText(const HistoryEntry &entry, qsizetype from, qsizetype to) const
{
    const QString whole = entry.fullText();
    const QStringView text(whole);
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    QString out;
    // Line by line from the start of the line that holds `from`.
    qsizetype start = from > 0 ? text.first(from).lastIndexOf(u'\n') + 1 : 0;
    while (start < to) {
        qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0)
            lf = text.size();
        const QStringView line = LineIndex::lineText(text, start, lf);
        const qsizetype a = std::max(from, start) - start, b = std::min(to, lf) - start;
        if (DisplayLine::isSimple(line)) {
            const qsizetype la = std::min(a, line.size());
            out += line.sliced(la, std::clamp(b, la, line.size()) - la);
        } else {
            const DisplayLine display(line);
            out += display.shownText(line, 0, display.columns(), a, b);
        }
        // An LF is copied only if it lies inside the range: for "ab", LF, "cd" and [1, 4), the
        // result is "b", LF, "c".
        if (lf < to)
            out += u'\n';
        start = lf + 1;
    }
    return out;
}

} // namespace sorrel::ui
