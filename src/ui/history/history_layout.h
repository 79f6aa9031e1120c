// The geometry of the command history, without a widget: the views of the blocks, where
// each one lies (header, output box, divider), how its text wraps to rows, what each row
// shows and which text offset a point of the content lands on. Painting, selection and
// scrolling all read it; its metrics are plain numbers.
#pragma once

#include "pty/terminal_defaults.h"
#include "ui/history/history_entry.h"

#include <QPointF>
#include <QRectF>
#include <memory>
#include <vector>

namespace sorrel::ui {

struct HistoryMetrics
{
    // Logical pixels of the block layout.
    static constexpr double kSideMargin = 16;
    static constexpr double kTopMargin = 12;
    static constexpr double kHeaderGap = 6;
    static constexpr double kBoxPadding = 10;
    static constexpr double kDividerGap = 8;

    double lineHeight = 1;   // of a row of output
    double advance = 1;      // of a cell of output
    double headerHeight = 0; // of a row of a block's header
    // Cells of a row of output: the terminal's until the area's width is known.
    int columns = kDefaultTerminalSize.columns;
    double width = 0; // of the area the blocks are laid out across
    double sideMargin = kSideMargin;
    double topMargin = kTopMargin;
    double headerGap = kHeaderGap;
    double boxPadding = kBoxPadding;
    double dividerGap = kDividerGap;

    // The columns a row of output has in an area `width` wide.
    int columnsIn(double areaWidth) const;
};

// What one row of an output box shows: a piece of a line, or nothing for text the index
// has not read yet.
struct HistoryRow
{
    bool blank = true;
    HistoryLine line;
    qint64 rowInLine = 0;
};

// A text offset in a block's output.
struct HistoryHit
{
    int block = -1;
    qsizetype offset = 0;
};

class HistoryLayout
{
public:
    HistoryLayout();

    // Wraps every view at the new columns, without reading its text (see LineIndex);
    // the tops are put right by relayoutFrom().
    void setMetrics(const HistoryMetrics &metrics);
    const HistoryMetrics &metrics() const { return m_metrics; }
    int columns() const { return m_metrics.columns; }

    // The views, one per block.
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    HistoryEntry &entry(int block) { return *m_entries[block]; }
    const HistoryEntry &entry(int block) const { return *m_entries[block]; }
    const std::vector<std::unique_ptr<HistoryEntry>> &entries() const { return m_entries; }
    void clear();
    void append(std::unique_ptr<HistoryEntry> entry) { m_entries.push_back(std::move(entry)); }
    void replace(int block, std::unique_ptr<HistoryEntry> entry);

    // Tops from block `first` on, after its view or one above it changed height.
    void relayoutFrom(int first);
    // In content coordinates; top(count()) is the end of the last block.
    double top(int block) const { return m_tops[block]; }
    // A header takes a row for each line of its command it shows.
    double headerHeightOf(const HistoryEntry &entry) const
    {
        return m_metrics.headerHeight * entry.headerRows;
    }
    double boxTop(int block) const;
    double textTop(int block) const;
    double contentHeight() const { return m_tops.back() + m_metrics.dividerGap; }
    QRectF blockRect(int block) const;
    // The last block whose top is at or above `y`; -1 above the first one.
    int blockAt(double y) const;
    // Whether the block reaches into [top, bottom).
    bool meets(int block, double top, double bottom) const;

    qint64 rowsOf(const HistoryEntry &entry) const;
    // Rows estimated for text the index has not read yet.
    qint64 unreadRows(const HistoryEntry &entry) const;
    double heightOf(const HistoryEntry &entry) const;
    // What row `row` of the output shows.
    HistoryRow rowAt(const HistoryEntry &entry, qint64 row) const;
    // The offset in a block's output at a content point: in the output box of any block,
    // or anywhere for `onlyBlock` (above its text: its start; below: its end).
    HistoryHit hitTest(const QPointF &contentPos, int onlyBlock = -1) const;

    // How a line's characters take the columns of its rows: one each (most lines), or as
    // its display line lays them out (tabs, wide characters, overwrites). Only these
    // read a line's columns.
    // The rows a line wraps to, one at least.
    qint64 rowsOfLine(const HistoryLine &line) const;
    // The columns [from, to) of the line that row `rowInLine` shows (empty past its end).
    struct Span
    {
        qsizetype from = 0;
        qsizetype to = 0;
    };
    Span rowSpan(const HistoryLine &line, qint64 rowInLine) const;
    // Whether the line goes on in the row after `rowInLine`.
    bool continuesAfter(const HistoryLine &line, qint64 rowInLine) const;
    // The offset in the text that the cell at `column` of the row stands for, or the
    // row's end when the column lies past it.
    qsizetype offsetAtColumn(const HistoryLine &line, qint64 rowInLine, qsizetype column) const;
    // The row of the line that shows the character `inLine` characters into it.
    qint64 rowInLineOf(const HistoryLine &line, qsizetype inLine) const;
    // The text of a block's output in [from, to) as it shows: each line's cells, a blank
    // as a space, lines joined by LF. What a selection and the copy button copy.
    QString shownText(const HistoryEntry &entry, qsizetype from, qsizetype to) const;

private:
    HistoryMetrics m_metrics;
    std::vector<std::unique_ptr<HistoryEntry>> m_entries;
    std::vector<double> m_tops; // top of each entry in content coordinates; one past the end
};

} // namespace sorrel::ui
