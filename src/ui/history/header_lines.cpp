/*
 * Cuts a command into header rows, and counts those rows without building them. Both functions use
 * the same trimmed end and the same cap, which keeps count and list in agreement; change them
 * together.
 */
#include "ui/history/header_lines.h"

namespace sorrel::ui {
namespace {

// The end of the command without its trailing blank lines (a pasted command often ends
// with the line break that ran it).
qsizetype contentEnd(const QString &command)
{
    qsizetype end = command.size();
    while (end > 0 && (command[end - 1] == u'\n' || command[end - 1] == u'\r' ||
                       command[end - 1] == u' ' || command[end - 1] == u'\t'))
        --end;
    return end;
}

} // namespace

HeaderLines headerLinesOf(const QString &command)
{
    HeaderLines out;
    const qsizetype end = contentEnd(command);
    qsizetype start = 0;
    while (true) {
        qsizetype lf = command.indexOf(u'\n', start);
        if (lf < 0 || lf >= end)
            lf = end;
        // Tested before a line is added, so `more` needs a fifth line: "a\nb\nc\nd" gives four
        // lines and false, "a\nb\nc\nd\ne" the same four and true.
        if (out.lines.size() == kMaxHeaderRows) {
            out.more = true;
            break;
        }
        qsizetype stop = lf;
        if (stop > start && command[stop - 1] == u'\r')
            --stop;
        out.lines.append(command.sliced(start, stop - start));
        if (lf >= end)
            break;
        start = lf + 1;
    }
    return out;
}

int headerRowsOf(const QString &command)
{
    const qsizetype end = contentEnd(command);
    int rows = 1;
    // For "a\nb\n" the end is 3: the LF at 1 counts, the one at 3 doesn't, giving 2 rows.
    for (qsizetype i = command.indexOf(u'\n'); i >= 0 && i < end && rows < kMaxHeaderRows;
         i = command.indexOf(u'\n', i + 1))
        ++rows;
    return rows;
}

} // namespace sorrel::ui
