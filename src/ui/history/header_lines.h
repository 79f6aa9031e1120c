// The rows of a block's header: a multi-line command shows its lines, one a row, up to a
// few; the last row shown says when more lines follow. Plain text, no widget.
#pragma once

#include <QString>
#include <QStringList>

namespace sorrel::ui {

// More lines than this are cut: the header stays a header, not a second output box.
inline constexpr int kMaxHeaderRows = 4;

struct HeaderLines
{
    QStringList lines; // one a row, at least one (empty for an empty command)
    bool more = false; // lines after the last one shown were cut
};

// The command's lines (split at LF, a CR before it dropped, blank lines at its end left
// out), at most kMaxHeaderRows.
HeaderLines headerLinesOf(const QString &command);
// How many rows the command's header takes: headerLinesOf(command).lines.size().
int headerRowsOf(const QString &command);

} // namespace sorrel::ui
