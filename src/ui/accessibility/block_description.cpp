/*
 * Turns a command block's state into the phrases a screen reader speaks. The status words feed
 * both the description and the completion announcement, which adds the last line found in the
 * output its caller passes. Nothing is kept between calls.
 */
#include "ui/accessibility/block_description.h"

#include "core/workspace/command_block.h"
#include "ui/history/block_text.h"

#include <QCoreApplication>

namespace sorrel::ui {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("sorrel::ui::BlockDescription", text);
}

} // namespace

QString spokenStatus(std::optional<int> exitStatus, bool running)
{
    // Running wins over an exit status, so a stale or early status is not spoken for it.
    if (running)
        return tr("running");
    if (!exitStatus)
        return tr("finished");
    if (*exitStatus == 0)
        return tr("succeeded");
    return tr("failed with status %1").arg(*exitStatus);
}

QString spokenName(const CommandBlock &block)
{
    return block.command().isEmpty() ? tr("output at the prompt") : block.command();
}

QString spokenDescription(const CommandBlock &block, bool running, const QString &directory)
{
    QStringList parts{spokenStatus(block.exitStatus(), running)};
    // A negative duration counts as unknown and is left out.
    if (!running && block.durationMs() >= 0)
        parts << _formatDuration(block.durationMs());
    if (!directory.isEmpty())
        parts << tr("in %1").arg(directory);
    return parts.join(QStringLiteral(", "));
}

QString lastShownLine(const QString &output, int limit)
{
    qsizetype end = output.size();
    while (end > 0) {
        // Walks back line by line: "ab\n \n" gives an empty line, then a blank one, then "ab". At
        // the first line start is 0, so end becomes -1 and the loop stops.
        const qsizetype start = output.lastIndexOf(u'\n', end - 1) + 1;
        const QString line = output.sliced(start, end - start).trimmed();
        if (!line.isEmpty())
            return line.size() > limit ? line.first(limit - 1) + QChar(0x2026) : line;
        end = start - 1;
    }
    return {};
}

QString completionAnnouncement(const CommandBlock &block, const QString &shownOutput)
{
    // Both arguments go in with one call, so a "%2" inside the command is kept as typed.
    const QString head =
        QStringLiteral("%1 %2").arg(spokenName(block), spokenStatus(block.exitStatus(), false));
    const QString last = lastShownLine(shownOutput);
    return last.isEmpty() ? head : head + QStringLiteral(": ") + last;
}

} // namespace sorrel::ui
