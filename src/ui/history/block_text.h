// The texts of a command block's header: the breadcrumb of the instance's directory with
// the command as runs of coloured plain text, and the time of submission.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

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

// How a finished command ended, when its shell said: a check mark for status 0, else a
// cross and the status; then how long it ran. Empty when nothing is known.
QList<TextRun> _buildResultRuns(std::optional<int> exitStatus, qint64 durationMs);

// A duration as people read it: "85 ms", "4.2 s", "3 m 07 s", "2 h 05 m".
QString _formatDuration(qint64 ms);

// HH:MM:SS of the local time, 24-hour.
QString _formatTime(const QDateTime &timestamp);

} // namespace sorrel::ui
