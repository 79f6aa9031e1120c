// Where the rows of a text wrapped at a fixed number of columns begin. A view must find
// the row under the pointer or at the top of the screen in millions of lines, but one
// entry per line would cost more memory than short lines themselves. So the index is
// sparse: one mark per span of lines (up to kSpanLines lines or kSpanChars characters; a
// longer line has a span of its own), and a lookup walks from the nearest mark. Lines end
// with LF; a CR before it takes no cell. Rows count display columns (display_line.h):
// tabs, wide characters and overwrites. The text itself is not kept: every call gets the
// same text, which may only have grown since the last call.
//
// A change of width must not read the whole text at once: spans whose rows cannot be
// told from their marks are estimated, and counted later a few at a time (the ones on
// screen first). Rows of an estimated span are still found by walking its lines, so a
// view sees every line, only the span's total is not yet right.
#pragma once

#include "core/output/display_line.h"
#include "pty/terminal_defaults.h"

#include <QList>
#include <QStringView>

namespace sorrel::ui {

class LineIndex
{
public:
    static constexpr qsizetype kSpanLines = 64;
    static constexpr qsizetype kSpanChars = 4096;

    explicit LineIndex(int columns = kDefaultTerminalSize.columns);

    // Forgets every line (a new text begins).
    void reset();
    // Scans text[scanned(), limit) for line ends; a line cut by `limit` is finished by a
    // later call. The text may have grown since the last call, never changed.
    void extend(QStringView text, qsizetype limit);
    void extend(QStringView text) { extend(text, text.size()); }

    // Wraps at another column count without reading the text: a span of one line without
    // wide characters, or whose lines all fit in a row, is counted from its mark; any other
    // is estimated from how many of its lines have each width, in steps of a power of two,
    // until refine() or refineAround() counts it.
    void setColumns(int columns);
    // Whether no span's rows are estimated.
    bool isExact() const { return m_estimated == 0; }
    // Counts estimated spans in order until about `characters` have been read; true when
    // none is left.
    bool refine(QStringView text, qsizetype characters);
    // Counts the estimated spans that hold the line starting at `lineStart` and at least
    // `above` rows before it and `below` rows after it: what a view is about to show.
    // True when any was estimated.
    bool refineAround(QStringView text, qsizetype lineStart, qint64 above, qint64 below);

    int columns() const { return m_columns; }
    qsizetype scanned() const { return m_scanned; }
    // Where the first line that has not ended begins.
    qsizetype end() const { return m_end; }
    qint64 lineCount() const { return m_lines; }
    // Rows of all ended lines (some of them estimated while !isExact()).
    qint64 rows() const { return m_rows; }

    struct Position
    {
        qsizetype lineStart = 0;
        qint64 rowInLine = 0;
    };
    // The line holding `row` (0 <= row < rows()); rows past the end fall in the line
    // that has not ended. In an estimated span, rows past its real ones fall in its last
    // line.
    Position locate(QStringView text, qint64 row) const;
    // The first row of the line that starts at `lineStart` (at most end()).
    qint64 rowOfLine(QStringView text, qsizetype lineStart) const;
    // Whether the line starting at `lineStart` is surely one column per character
    // (DisplayLine::isSimple()), known without reading it; false: it may not be.
    bool isSimpleLine(qsizetype lineStart) const;
    // The LF that ends the line starting at `lineStart` (before end()); a line long
    // enough to have a span of its own is not read for it.
    qsizetype lineEnd(QStringView text, qsizetype lineStart) const;

    // The characters of a line: without its LF, or a CR before it.
    static QStringView lineText(QStringView text, qsizetype lineStart, qsizetype lf);

private:
    // Lines of up to 16 columns, of 17 to 32, ..., of 2049 to 4096 and longer.
    static constexpr int kLengthSteps = 9;
    static int lengthStep(qsizetype cells);

    struct Mark
    {
        qsizetype start = 0;   // the span's first line
        qint64 line = 0;       // its number
        qint64 rowsBefore = 0; // rows of all lines before it
        qint64 rows = 0;       // rows of its own lines
        qsizetype longest = 0; // columns of its widest line
        bool wide = false;     // a line has wide characters: rows are not columns / width
        bool simple = true;    // every line takes one column per character
        bool estimated = false;
        quint8 lengths[kLengthSteps] = {}; // its lines of each length step
    };

    void openSpan();
    qint64 estimateRows(const Mark &span, qint64 lines) const;
    void addLine(const DisplayLine::Measure &line, qsizetype next);
    void addEmptyLines(qsizetype count); // each one LF, from end() on
    qsizetype spanEnd(qsizetype k) const;
    qint64 spanLines(qsizetype k) const;
    qsizetype spanAt(qsizetype offset) const;
    qint64 spanRows(QStringView text, qsizetype from, qsizetype to) const;
    // The rows a line wraps to at the present width (an empty line still takes one).
    qint64 lineRows(QStringView text, qsizetype lineStart, qsizetype lf) const;
    // Counts span k exactly; its rowsBefore and those after it are put right by sumRows().
    void count(QStringView text, qsizetype k);
    void sumRows(qsizetype from);

    QList<Mark> m_marks;            // never empty; the last span is still open
    qsizetype m_openChars = 0;      // characters of the open span's lines, LFs included
    qsizetype m_estimated = 0;      // spans whose rows are estimated
    qsizetype m_firstEstimated = 0; // none before it
    int m_columns;
    qsizetype m_scanned = 0;
    qsizetype m_end = 0;
    qint64 m_lines = 0;
    qint64 m_rows = 0;
};

} // namespace sorrel::ui
