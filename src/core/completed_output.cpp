#include "completed_output.h"

#include "prompt_rules.h"
#include "text_filters.h"

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

bool hasText(QStringView line)
{
    for (QChar c : line) {
        if (!isTrimSpace(c.unicode()))
            return true;
    }
    return false;
}

bool mentionsDirectory(QStringView line)
{
    for (qsizetype c = line.indexOf(u':'); c >= 0; c = line.indexOf(u':', c + 1)) {
        if (equalsFolded(line, c - 9, u"directory"))
            return true;
    }
    return false;
}

QStringView withoutLeadingSpace(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isTrimSpace(line[i].unicode()))
        ++i;
    return line.sliced(i);
}

// Whether cleaning treats the line break between `before` and `after` (two whole lines)
// as a wall, so that the text on each side cleans the same alone as together:
// - each line has text that the line rules leave, so neither the blank lines that a
//   prompt line takes along nor a run of line feeds reaches across, and the whole is
//   never trimmed into the other side;
// - no listing header can run from `before` into `after` (`before` does not end with one
//   of its first three words), and no prompt line or header starts `after`, which would
//   take `before`'s trailing white space along or uncover later lines.
// It may call a break unsafe that is not; that only keeps a little more unsettled.
bool isWall(QStringView before, QStringView after)
{
    if (!hasText(before) || !hasText(after) || mentionsDirectory(before) ||
        mentionsDirectory(after))
        return false;
    const QStringView end = trimmedView(before);
    for (QStringView word : {u"mode", u"lastwritetime", u"length"}) {
        if (equalsFolded(end, end.size() - word.size(), word))
            return false;
    }
    const QStringView start = withoutLeadingSpace(after);
    return !equalsFolded(start, 0, u"ps ") && !equalsFolded(start, 0, u"mode");
}

// The last line feed before `end`, or -1.
qsizetype lineFeedBefore(QStringView text, qsizetype end)
{
    return end > 0 ? text.first(end).lastIndexOf(u'\n') : -1;
}

// The clean-up substitutions of a finished command's output, without the final trim.
QString cleanUntrimmed(QString text)
{
    text = removeDirectoryHeaderLines(std::move(text));
    text = removeListingHeaderLines(std::move(text));
    text = removePromptLines(std::move(text));
    return collapseBlankLines(std::move(text));
}

QString trimStart(QString text)
{
    qsizetype i = 0;
    while (i < text.size() && isTrimSpace(text[i].unicode()))
        ++i;
    text.remove(0, i);
    return text;
}

QString trimEnd(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && isTrimSpace(text[end - 1].unicode()))
        --end;
    text.truncate(end);
    return text;
}

} // namespace

qsizetype settledEnd(QStringView stripped)
{
    // `after` runs from `split` to the line feed at `end`; `before` ends at split - 1.
    qsizetype end = stripped.lastIndexOf(u'\n');
    while (end > 0) {
        const qsizetype split = lineFeedBefore(stripped, end) + 1;
        if (split == 0)
            return 0;
        const qsizetype start = lineFeedBefore(stripped, split - 1) + 1;
        if (isWall(stripped.sliced(start, split - 1 - start), stripped.sliced(split, end - split)))
            return split;
        end = split - 1;
    }
    return 0;
}

CompletedOutput completeOutput(QString settled, QString stripped, QStringView held,
                               bool clearsScreen)
{
    CompletedOutput out;
    if (clearsScreen) {
        out.text = u"\n"_s;
        out.unsettled = std::move(stripped);
        return out;
    }
    // Cleaning is cut at a wall: the head ends with its line feed, the rest starts with
    // text, so the two cleaned halves meet as the whole would have them. Only the ends of
    // the whole are trimmed.
    const qsizetype split = settledEnd(stripped);
    out.unsettled = QStringView(stripped).sliced(split).toString();
    QString rest = out.unsettled;
    rest += held;
    stripped.truncate(split);
    QString head = cleanUntrimmed(std::move(stripped));
    const bool atStart = settled.isEmpty(); // nothing with text comes before the head
    if (atStart)
        head = trimStart(std::move(head));
    rest = cleanUntrimmed(std::move(rest));
    rest =
        atStart && head.isEmpty() ? trimStart(trimEnd(std::move(rest))) : trimEnd(std::move(rest));

    out.text = std::move(settled);
    if (out.text.isEmpty())
        out.text = decorateDirectoryListing(std::move(head));
    else
        out.text += decorateDirectoryListing(std::move(head));
    out.settled = out.text.size();
    out.text += decorateDirectoryListing(std::move(rest));
    return out;
}

CompletedOutput completeOutput(LiveOutput::StrippedParts parts, bool clearsScreen)
{
    QString settled = parts.settledText(); // before the text is taken: that lets go of it
    QString stripped = parts.takeText();
    return completeOutput(std::move(settled), std::move(stripped), parts.held, clearsScreen);
}

QString markedOutput(LiveOutput::StrippedParts parts, bool clearsScreen)
{
    if (clearsScreen)
        return u"\n"_s;
    QString text = parts.settledText();
    QString stripped = parts.takeText();
    stripped += parts.held;
    qsizetype end = stripped.size();
    while (end > 0 && (stripped[end - 1] == u'\n' || stripped[end - 1] == u'\r'))
        --end;
    stripped.truncate(end);
    if (text.isEmpty())
        return decorateDirectoryListing(std::move(stripped));
    text += decorateDirectoryListing(std::move(stripped));
    return text;
}

} // namespace sorrel
