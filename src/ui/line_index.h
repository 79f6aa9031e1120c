// Where the rows of a text wrapped at a fixed number of columns begin. A view must find
// the row under the pointer or at the top of the screen in millions of lines, but one
// entry per line would cost more memory than short lines themselves. So the index is
// sparse: one mark per span of lines (up to kSpanLines lines or kSpanChars characters),
// and a lookup walks from the nearest mark. Lines end with LF; a CR before it takes no
// cell. The text itself is not kept: every call gets the same text, which may only have
// grown since the last call.
#pragma once

#include <QList>
#include <QStringView>

namespace sorrel::ui {

class LineIndex
{
public:
    static constexpr qsizetype kSpanLines = 64;
    static constexpr qsizetype kSpanChars = 4096;

    explicit LineIndex(int columns = 80);

    // Forgets every line (a new text begins).
    void reset();
    // Scans text[scanned(), limit) for line ends; a line cut by `limit` is finished by a
    // later call. The text may have grown since the last call, never changed.
    void extend(QStringView text, qsizetype limit);
    void extend(QStringView text) { extend(text, text.size()); }
    // Re-wraps at another column count, rescanning only spans with a line that wraps.
    void setColumns(int columns, QStringView text);

    int columns() const { return m_columns; }
    qsizetype scanned() const { return m_scanned; }
    // Where the first line that has not ended begins.
    qsizetype end() const { return m_end; }
    qint64 lineCount() const { return m_lines; }
    // Rows of all ended lines.
    qint64 rows() const { return m_rows; }

    struct Position
    {
        qsizetype lineStart = 0;
        qint64 rowInLine = 0;
    };
    // The line holding `row` (0 <= row < rows()); rows past the end fall in the line
    // that has not ended.
    Position locate(QStringView text, qint64 row) const;

    // Cells a line takes, and how many rows it wraps to (an empty line still takes one).
    static qsizetype cellCount(QStringView text, qsizetype lineStart, qsizetype lf);
    static qint64 rowsFor(qsizetype cells, int columns)
    {
        return cells <= columns ? 1 : (cells + columns - 1) / columns;
    }

private:
    struct Mark
    {
        qsizetype start = 0;   // the span's first line
        qint64 line = 0;       // its number
        qint64 rowsBefore = 0; // rows of all lines before it
        qsizetype longest = 0; // cells of its longest line
        qsizetype chars = 0;   // characters of its lines, LFs included
    };

    void addLine(qsizetype cells, qsizetype next);
    void addEmptyLines(qsizetype count); // each one LF, from end() on
    qint64 spanRows(QStringView text, qsizetype from, qsizetype to) const;

    QList<Mark> m_marks; // never empty; the last span is still open
    int m_columns;
    qsizetype m_scanned = 0;
    qsizetype m_end = 0;
    qint64 m_lines = 0;
    qint64 m_rows = 0;
};

} // namespace sorrel::ui
