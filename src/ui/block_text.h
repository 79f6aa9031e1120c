// The texts of a command block's header: the breadcrumb of the instance's directory with
// the command as runs of coloured plain text, and the time of submission.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

namespace sorrel::ui {

struct TextRun
{
    QString text;
    QColor color;
    bool operator==(const TextRun &) const = default;
};

// Folder glyph, the directory's segments split at "/" and "\" (empty ones kept), then the
// arrow and the command. An empty directory counts as "/".
QList<TextRun> _buildHeaderRuns(const QString &cwd, const QString &command);

// HH:MM:SS of the local time, 24-hour.
QString _formatTime(const QDateTime &timestamp);

} // namespace sorrel::ui
