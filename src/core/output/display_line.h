// How one line of output shows in a terminal's columns: a tab moves to the next multiple
// of eight, wide and fullwidth characters take two columns, combining marks and joiners
// none (a grapheme cluster is one cell, never split across rows), CR returns to the
// line's start so that later text overwrites earlier text cell by cell, backspace steps
// one column back, and any other control shows as one blank column. The stored output
// keeps every character; layout, hit-testing, selection and copying count in these
// columns. Widths and clusters are utf8proc's.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace sorrel {

class DisplayLine
{
public:
    static constexpr int kTabWidth = 8;
    // A cluster shows at most this many code units; a hostile run of thousands of
    // combining marks on one letter is not handed to the font whole.
    static constexpr int kMaxClusterUnits = 32;

    // One column. `length` 0: a blank, made by the character at `from` (a control, or the
    // first one written past a tab or the line's end); `width` 0: the right half of the
    // wide cell before it.
    struct Cell
    {
        qint32 from = 0;
        quint8 length = 0;
        quint8 width = 1;
    };

    // Whether each character of the line takes one column of its own, in order, so that
    // the line is its own display: most output. (A control that shows as a blank counts.)
    static bool isSimple(QStringView line);
    static bool isSimple(char16_t c);

    // What the index of a large output needs of a line, without keeping its cells.
    struct Measure
    {
        qsizetype columns = 0; // the line's width
        bool simple = false;   // one column per character (see isSimple())
        bool wide = false;     // it has a wide cell: its rows depend on where rows end
        qint64 rows = 1;       // rows at the width asked for
    };
    static Measure measure(QStringView line, int rowWidth);
    // Rows a line of `columns` without wide cells takes (an empty line still takes one).
    static qint64 rowsFor(qsizetype columns, int rowWidth)
    {
        return columns <= rowWidth ? 1 : (columns + rowWidth - 1) / rowWidth;
    }

    DisplayLine() = default;
    explicit DisplayLine(QStringView line) { extendTo(line, true); }
    // Forgets the line but keeps the memory, for laying out many lines one after another.
    void clear();

    // Lays out what `line` holds past what was laid out before: the line may only have
    // grown since, but for what was provisional. What follows `settled` may still change
    // (the next call takes it back first), and so, unless `complete`, may the last
    // cluster, which can take more characters.
    void extendTo(QStringView line, qsizetype settled, bool complete);
    void extendTo(QStringView line, bool complete = false)
    {
        extendTo(line, line.size(), complete);
    }
    qsizetype laidOut() const { return m_laidOut; }

    const std::vector<Cell> &cells() const { return m_cells; }
    qsizetype columns() const { return qsizetype(m_cells.size()); }
    bool hasWide() const { return m_wide; }

    // Rows at `rowWidth` columns: a wide cell that would cross a row's end begins the
    // next row instead.
    qint64 rowCount(int rowWidth) const;
    // The first column of `row` (rowCount(rowWidth) for the end).
    qsizetype rowStart(qint64 row, int rowWidth) const;
    // The row holding `column`.
    qint64 rowOfColumn(qsizetype column, int rowWidth) const;

    // The text shown in columns [from, to): clusters as written, blanks as spaces.
    QString shownText(QStringView line, qsizetype from, qsizetype to) const;
    // The text of the cells in columns [from, to) whose characters lie in [a, b): what a
    // selection of those characters copies from this line.
    QString shownText(QStringView line, qsizetype from, qsizetype to, qsizetype a,
                      qsizetype b) const;
    // The first column that shows the character at `offset` or one after it (columns() if
    // none does).
    qsizetype columnOf(qsizetype offset) const;
    // The offset in the line that a click on `column` stands for (the end past the cells).
    qsizetype offsetAt(qsizetype column, qsizetype lineLength) const;

private:
    // Writes at the cursor; while provisional, what it overwrites is logged.
    void write(Cell cell);
    void blankAt(qsizetype column);
    void writeCluster(QStringView line, qsizetype from, qsizetype to, qint32 firstCp, int width);
    void log(qsizetype from, qsizetype to);
    void rollBack();
    void buildRowStarts(int rowWidth) const;

    std::vector<Cell> m_cells;
    qsizetype m_cursor = 0;
    qsizetype m_laidOut = 0;
    bool m_wide = false;

    qint32 m_lastCp = -1; // the code point before m_laidOut, and the grapheme state there
    qint32 m_state = 0;

    // Where the provisional part begins, and how to take it back: the cells it
    // overwrote, newest last, and what the line was before it.
    struct Checkpoint
    {
        qsizetype at = 0;
        qint32 prevCp = -1;
        qint32 state = 0;
        qsizetype columns = 0;
        qsizetype cursor = 0;
        bool wide = false;
    };
    bool m_provisional = false; // the cells after m_checkpoint may be taken back
    bool m_logging = false;     // writes now are provisional
    Checkpoint m_checkpoint;
    std::vector<std::pair<qsizetype, Cell>> m_log;

    // Where rows begin at one width, for lines with wide cells.
    mutable std::vector<qsizetype> m_rowStarts;
    mutable int m_rowWidth = 0;
    mutable quint64 m_rowStartsFor = 0; // m_generation when they were built
    quint64 m_generation = 1;           // counts changes of the cells
};

} // namespace sorrel
