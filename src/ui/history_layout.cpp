/*
 * Stacks the blocks in a column and maps between content positions, rows and text offsets. m_tops
 * holds the blocks' tops and then the end of the last one, so a height is the difference of two
 * neighbours. New metrics or a replaced entry leave these tops stale until relayoutFrom() runs,
 * and lookups by position rely on them. Heights and hit tests share one row count: indexed lines,
 * an estimate for unread text, then the tail.
 */
#include "history_layout.h"

#include <algorithm>
#include <cmath>

namespace sorrel::ui {

int HistoryMetrics::columnsIn(double areaWidth) const
{
    const double textWidth = areaWidth - 2 * sideMargin - 2 * boxPadding;
    // At least one column, since rows are found by dividing by it.
    return std::max(1, int(std::floor(textWidth / advance)));
}

HistoryLayout::HistoryLayout() : m_tops(1, m_metrics.topMargin) {}

void HistoryLayout::setMetrics(const HistoryMetrics &metrics)
{
    m_metrics = metrics;
    for (auto &entry : m_entries) {
        // A waiting successor is wrapped to the same width, ready to take over.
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

// The top of `first` itself is kept and built upon, so `first` must not lie below the earliest
// block whose height changed.
void HistoryLayout::relayoutFrom(int first)
{
    m_tops.resize(m_entries.size() + 1);
    m_tops[0] = m_metrics.topMargin;
    for (int i = std::max(0, first); i < int(m_entries.size()); ++i)
        m_tops[i + 1] = m_tops[i] + heightOf(*m_entries[i]);
}

double HistoryLayout::boxTop(int block) const
{
    return m_tops[block] + m_metrics.headerHeight + m_metrics.headerGap;
}

double HistoryLayout::textTop(int block) const
{
    return m_tops[block] + m_metrics.headerHeight + m_metrics.headerGap + m_metrics.boxPadding;
}

QRectF HistoryLayout::blockRect(int block) const
{
    return QRectF(m_metrics.sideMargin, m_tops.at(block),
                  m_metrics.width - 2 * m_metrics.sideMargin,
                  m_tops.at(block + 1) - m_tops.at(block));
}

int HistoryLayout::blockAt(double y) const
{
    // The end value is left out of the search, so a y below the last block still gives that block.
    // With tops 8 and 100 and end 250, y 5 gives -1, while 100 and 900 both give 1.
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
    const double perRow = entry.index.rows() > 0
                              ? std::max(1.0, double(entry.index.end()) / entry.index.rows())
                              : entry.charsPerRow;
    // 1000 characters in 20 rows make 50 per row, so 5000 unread ones take 100 rows; a short rest
    // still takes one.
    return std::max<qint64>(1, std::llround(unread / perRow));
}

qint64 HistoryLayout::rowsOf(const HistoryEntry &entry) const
{
    // An empty tail takes no row: the text then ends with its last LF.
    const QStringView tail = entry.tailLine().cells;
    const qint64 rows =
        entry.index.rows() + unreadRows(entry) + (tail.isEmpty() ? 0 : rowsOfLine(tail));
    // A box without text still shows one empty row.
    return std::max<qint64>(rows, 1);
}

double HistoryLayout::heightOf(const HistoryEntry &entry) const
{
    double height = m_metrics.headerHeight + m_metrics.headerGap;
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
    // With 10 indexed and 4 estimated rows, row 12 is blank and row 15 is the tail's second.
    const qint64 tailFrom = indexed + unreadRows(entry);
    if (row < tailFrom)
        return {};
    return {false, entry.tailLine(), row - tailFrom};
}

// Takes content coordinates. With onlyBlock set, as in a drag, a point outside the box is clamped
// to its text instead of missing; a block without a box still gives no hit.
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
    // Rounds to the nearest edge between cells: 27 px into the text at 10 px each is column 3.
    const auto column = qsizetype(std::lround((pos.x() - left - m.boxPadding) / m.advance));
    return {index, offsetAtColumn(at.line, at.rowInLine, column)};
}

qint64 HistoryLayout::rowsOfLine(QStringView cells) const
{
    return LineIndex::rowsFor(cells.size(), m_metrics.columns);
}

QStringView HistoryLayout::rowPiece(const HistoryLine &line, qint64 rowInLine) const
{
    const QStringView text = line.cells;
    const qsizetype start = rowInLine * m_metrics.columns;
    if (start >= text.size())
        return {};
    return text.sliced(start, std::min<qsizetype>(m_metrics.columns, text.size() - start));
}

bool HistoryLayout::continuesAfter(const HistoryLine &line, qint64 rowInLine) const
{
    // A line of exactly 160 cells in 80 columns ends with row 1; no empty row follows.
    return (rowInLine + 1) * m_metrics.columns < line.cells.size();
}

qsizetype HistoryLayout::offsetAtColumn(const HistoryLine &line, qint64 rowInLine,
                                        qsizetype column) const
{
    const qsizetype lineLength = line.cells.size();
    const qsizetype rowStart = std::min<qsizetype>(rowInLine * m_metrics.columns, lineLength);
    const qsizetype rowLength = std::min<qsizetype>(m_metrics.columns, lineLength - rowStart);
    // A point right of a short row gives the end of its cells, before any CR or LF.
    return line.start + rowStart + std::clamp<qsizetype>(column, 0, rowLength);
}

qsizetype HistoryLayout::columnOfOffset(const HistoryLine &line, qint64 rowInLine,
                                        qsizetype offset) const
{
    return offset - offsetAtColumn(line, rowInLine, 0);
}

qint64 HistoryLayout::rowInLineOf(const HistoryLine &, qsizetype inLine) const
{
    // An offset at a row break belongs to the row below: 80 in 80 columns is row 1.
    return inLine / m_metrics.columns;
}

} // namespace sorrel::ui
