#include "core/output/completed_output.h"

#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"

#include <initializer_list>
#include <optional>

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

// What cleaning can do at one line (of stripped text, without its LF).
struct LineFacts
{
    bool text = false;       // it has text that trimming leaves
    bool directory = false;  // it mentions "directory:", which empties it
    bool headerEnd = false;  // it ends with one of a listing header's first three words
    bool headerOrPs = false; // after leading white space it starts with "mode" or "ps "
};

LineFacts factsOf(QStringView line)
{
    LineFacts facts;
    facts.text = hasText(line);
    if (!facts.text)
        return facts;
    facts.directory = mentionsDirectory(line);
    const QStringView end = trimmedView(line);
    for (QStringView word : {u"mode", u"lastwritetime", u"length"})
        facts.headerEnd = facts.headerEnd || equalsFolded(end, end.size() - word.size(), word);
    const QStringView start = withoutLeadingSpace(line);
    facts.headerOrPs = equalsFolded(start, 0, u"ps ") || equalsFolded(start, 0, u"mode");
    return facts;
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
bool isWall(const LineFacts &before, const LineFacts &after)
{
    return before.text && after.text && !before.directory && !after.directory &&
           !before.headerEnd && !after.headerOrPs;
}

bool isWall(QStringView before, QStringView after)
{
    return isWall(factsOf(before), factsOf(after));
}

// Whether a clean-up substitution can begin at, or take, this line (which holds no LF):
// one that mentions "directory:" is emptied; a listing header may begin where a line
// start ("^": the line's own, and after a CR, U+2028 or U+2029) is followed by "mode",
// and a prompt line where one is followed by white space and "ps ". An empty line after
// the first makes a doubled LF, which the caller tells. A text of which no line is
// reached comes out of the substitutions as it went in: nothing there for them to match.
// A CR that ends the line changes none of this (nor the facts), so it may be left off.
bool cleaningReaches(QStringView line, const LineFacts &facts)
{
    if (facts.directory)
        return true;
    const qsizetype n = line.size();
    for (qsizetype start = 0;;) {
        if (equalsFolded(line, start, u"mode"))
            return true;
        qsizetype q = start;
        while (q < n && isRegexSpace(line[q].unicode()))
            ++q;
        if (equalsFolded(line, q, u"ps "))
            return true;
        // The run may end in a CR or another terminator, whose line starts right there.
        if (q > start && isLineTerminator(line[q - 1].unicode()) && equalsFolded(line, q, u"mode"))
            return true;
        // Other line starts inside the white space just skipped lead to the same place.
        while (q < n && !isLineTerminator(line[q].unicode()))
            ++q;
        if (q >= n)
            return false;
        start = q + 1;
    }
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

namespace {

// The completed output of the parts as their document's own text with an end added, when
// cleaning leaves every line before the last wall as it was (see CompletedOutput).
std::optional<CompletedOutput> completeInDocument(const LiveOutput::StrippedParts &parts)
{
    if (!parts.doc || !parts.doc->retired)
        return std::nullopt; // a buffer still writes there
    // Nothing before the settled text is trimmed; without one, the first line must keep
    // the document's start.
    const bool atStart = parts.settled == 0;
    LiveOutput::StrippedParts::Lines lines(parts);
    LiveOutput::StrippedParts::Lines::Position split; // the last wall: where the rest begins
    qsizetype reached = -1;                           // the first line cleaning may change
    LineFacts before;
    while (lines.next()) {
        const qsizetype i = lines.lineStart().index;
        const QStringView line = lines.line(); // a CR at its end is left off
        const LineFacts facts = factsOf(line);
        if (i == 0 && atStart && !facts.text)
            return std::nullopt;
        if (i > 0 && isWall(before, facts)) {
            if (reached >= 0)
                return std::nullopt; // cleaning changes what would be settled
            split = lines.lineStart();
        }
        const bool empty = line.isEmpty() && !lines.endsWithCr();
        if (reached < 0 && ((i > 0 && empty) || cleaningReaches(line, facts)))
            reached = i;
        before = facts;
    }
    if (split.index == 0)
        return std::nullopt;

    // What follows the last wall is cleaned as completeOutput() cleans it; the document
    // already shows its lines but the current one.
    CompletedOutput out;
    out.settled = split.at;
    lines.seek(split);
    while (lines.next()) {
        out.unsettled += lines.line();
        out.unsettled += lines.endsWithCr() ? u"\r\n" : u"\n";
    }
    out.unsettled += parts.rest;
    QString rest = out.unsettled;
    rest += parts.held;
    const QString shown = decorateDirectoryListing(trimEnd(cleanUntrimmed(std::move(rest))));
    const QStringView document(parts.doc->committed);
    const QStringView shownThere = document.sliced(split.at);
    if (!QStringView(shown).startsWith(shownThere))
        return std::nullopt;
    out.document = parts.doc;
    out.documentSize = document.size();
    out.extension = QStringView(shown).sliced(shownThere.size()).toString();
    return out;
}

} // namespace

CompletedOutput completeOutput(LiveOutput::StrippedParts parts, bool clearsScreen)
{
    if (!clearsScreen) {
        if (auto inDocument = completeInDocument(parts))
            return std::move(*inDocument);
    }
    QString settled = parts.settledText(); // before the text is taken: that lets go of it
    QString stripped = parts.takeText();
    return completeOutput(std::move(settled), std::move(stripped), parts.held, clearsScreen);
}

void finishText(CompletedOutput &done)
{
    if (!done.document)
        return;
    QString &document = done.document->committed;
    if (document.size() == done.documentSize) {
        document += done.extension;
        done.text = document;
    } else {
        // Written once already (by another copy of this result): the same text anew.
        done.text = QStringView(document).first(done.documentSize).toString();
        done.text += done.extension;
    }
    done.document.reset();
    done.extension.clear();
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
