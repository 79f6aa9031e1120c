/*
 * Builds the texts of a block's header: the directory with its command, the result, and the time.
 * Each builder returns runs that pair a text with a theme colour, in the order they are to be
 * read. The result's runs take their duration from _formatDuration(), and nothing is kept between
 * calls.
 */
#include "ui/history/block_text.h"

#include "ui/glyphs.h"
#include "ui/theme.h"
#include "ui/ui_style.h"

namespace sorrel::ui {

QList<TextRun> _buildHeaderRuns(const QString &cwd, const QString &command)
{
    // The segments below are views into this string, so it must outlive them and stay unchanged.
    const QString path = cwd.isEmpty() ? QStringLiteral("/") : cwd;
    QList<QStringView> segments;
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == u'/' || path[i] == u'\\') {
            segments.append(QStringView(path).sliced(start, i - start));
            start = i + 1;
        }
    }
    // Runs even for a path without separators, so last() below has a segment to take: "srv" alone
    // gives one segment, "/srv" gives "" and "srv".
    segments.append(QStringView(path).sliced(start));

    const QString separator = QStringLiteral(" ") + QChar(glyphs::kAngleRight) + u' ';
    QList<TextRun> runs;
    runs.append({QString(QChar(glyphs::kFolder)) + u' ', theme::folderIcon()});
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        runs.append({segments[i].toString() + separator, theme::prompt()});
    runs.append({segments.last().toString() + u' ', theme::text()});
    // Output printed at the prompt has no command to show.
    if (command.isEmpty()) {
        runs.append({QStringLiteral("at the prompt"), theme::mutedText()});
        return runs;
    }
    runs.append({QString(QChar(glyphs::kHeavyArrow)) + u' ', theme::prompt()});
    runs.append({command, theme::text()});
    return runs;
}

// Either part may be absent: no exit status means no mark, and a negative duration means no time,
// so the list can come back empty. Status 2 after 1500 ms gives the cross with "2", then "1.5 s"
// set off by two spaces.
QList<TextRun> _buildResultRuns(std::optional<int> exitStatus, qint64 durationMs)
{
    QList<TextRun> runs;
    if (exitStatus) {
        if (*exitStatus == 0)
            runs.append({QString(QChar(glyphs::kCheck)), theme::success()});
        else
            runs.append({QString(QChar(glyphs::kCross)) + u' ' + QString::number(*exitStatus),
                         theme::failure()});
    }
    if (durationMs >= 0)
        runs.append(
            {(runs.isEmpty() ? QString() : QStringLiteral("  ")) + _formatDuration(durationMs),
             theme::mutedText()});
    return runs;
}

// The unit grows with the length, and whole minutes or hours drop the remainder: 850 gives "850
// ms", 12300 "12.3 s", 125000 "2 m 05 s", and 3725000 "1 h 02 m", its last 5 seconds left out.
QString _formatDuration(qint64 ms)
{
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    if (ms < 60 * 1000)
        return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', 1);
    const qint64 seconds = ms / 1000;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (seconds < 3600)
        return QStringLiteral("%1 m %2 s").arg(seconds / 60).arg(two(seconds % 60));
    // The total minutes are reduced modulo 60, as the hours are already shown: 3725 s is 62
    // minutes, so 2 remain.
    return QStringLiteral("%1 h %2 m").arg(seconds / 3600).arg(two(seconds / 60 % 60));
}

QString _formatTime(const QDateTime &timestamp)
{
    // Converted first, so a timestamp stored in UTC shows the user's own hour. Each field is
    // padded to two digits, as in "09:05:03".
    const QTime time = timestamp.toLocalTime().time();
    return QStringLiteral("%1:%2:%3")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

} // namespace sorrel::ui
