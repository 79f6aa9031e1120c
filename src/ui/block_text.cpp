/*
 * Turns a directory and a command into coloured runs of text for a block's header, and a timestamp
 * into a clock string. Neither function keeps state or calls the other.
 */
#include "block_text.h"

#include "glyphs.h"
#include "ui_style.h"

namespace sorrel::ui {

QList<TextRun> _buildHeaderRuns(const QString &cwd, const QString &command)
{
    const QString path = cwd.isEmpty() ? QStringLiteral("/") : cwd;
    QList<QStringView> segments;
    qsizetype start = 0;
    // Each separator closes the segment before it, so "/home/me" gives "" and "home" here.
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == u'/' || path[i] == u'\\') {
            segments.append(QStringView(path).sliced(start, i - start));
            start = i + 1;
        }
    }
    // The tail after the last separator, "me" for "/home/me". It is appended even when empty, so
    // the list has at least one segment and last() below is valid.
    segments.append(QStringView(path).sliced(start));

    const QString separator = QStringLiteral(" ") + QChar(glyphs::kAngleRight) + u' ';
    QList<TextRun> runs;
    runs.append({QString(QChar(glyphs::kFolder)) + u' ', cyan()});
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        runs.append({segments[i].toString() + separator, lightBlue()});
    runs.append({segments.last().toString() + u' ', white()});
    runs.append({QString(QChar(glyphs::kHeavyArrow)) + u' ', lightBlue()});
    runs.append({command, white()});
    return runs;
}

QString _formatTime(const QDateTime &timestamp)
{
    const QTime time = timestamp.toLocalTime().time();
    return QStringLiteral("%1:%2:%3")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

} // namespace sorrel::ui
