#include "core/output/prompt_rules.h"

#include "core/output/compaction.h"
#include "core/output/text_filters.h"

namespace sorrel {

// ASCII letters fold; nothing outside ASCII ever equals an ASCII letter here.
bool equalsFolded(QStringView text, qsizetype at, QStringView lowerWord)
{
    if (at < 0 || at + lowerWord.size() > text.size())
        return false;
    for (qsizetype k = 0; k < lowerWord.size(); ++k) {
        char16_t c = text[at + k].unicode();
        if (c >= u'A' && c <= u'Z')
            c += 0x20;
        if (c != lowerWord[k].unicode())
            return false;
    }
    return true;
}

namespace {

// Finds `word` from `from` on: the first character by Qt's vectorised search, the rest
// by hand. Much faster than a general substring search for these short, fixed words.
qsizetype findWord(QStringView text, QStringView word, qsizetype from = 0)
{
    const QChar first = word.front();
    for (qsizetype i = text.indexOf(first, from); i >= 0; i = text.indexOf(first, i + 1)) {
        if (text.sliced(i).startsWith(word))
            return i;
    }
    return -1;
}

bool isLineStart(QStringView text, qsizetype i)
{
    return i == 0 || isLineTerminator(text[i - 1].unicode());
}

bool isLineEnd(QStringView text, qsizetype i)
{
    return i == text.size() || isLineTerminator(text[i].unicode());
}

qsizetype nextTerminator(QStringView text, qsizetype from)
{
    while (from < text.size() && !isLineTerminator(text[from].unicode()))
        ++from;
    return from;
}

// Start of the run of regex white space that ends the text.
qsizetype trailingSpaceStart(QStringView text)
{
    qsizetype w = text.size();
    while (w > 0 && isRegexSpace(text[w - 1].unicode()))
        --w;
    return w;
}

// "<lead>(.+)>": the capture runs from `from` to the last '>' of the same line, and must
// hold at least one character. Returns the end of the capture or -1.
qsizetype captureToLastGt(QStringView text, qsizetype from, qsizetype lineEnd)
{
    for (qsizetype k = lineEnd - 1; k > from; --k) {
        if (text[k] == u'>')
            return k;
    }
    return -1;
}

std::optional<QString> powerShellForm(QStringView chunk)
{
    // Leftmost "PS " whose line has a '>' at least two characters after it. Lines are
    // measured once each, so repeated "PS " on one line stays linear.
    qsizetype lineEnd = -1, lastGt = -1;
    for (qsizetype i = findWord(chunk, u"PS "); i >= 0; i = findWord(chunk, u"PS ", i + 1)) {
        if (i >= lineEnd) {
            lineEnd = nextTerminator(chunk, i);
            lastGt = captureToLastGt(chunk, i, lineEnd);
        }
        if (lastGt > i + 3)
            return chunk.sliced(i + 3, lastGt - i - 3).toString();
    }
    return std::nullopt;
}

std::optional<QString> driveForm(QStringView chunk)
{
    // Found by its backslash: colons are common in output (times, URLs), backslashes not.
    qsizetype lineEnd = -1, lastGt = -1;
    for (qsizetype b = chunk.indexOf(u'\\', 1); b >= 0; b = chunk.indexOf(u'\\', b + 1)) {
        const qsizetype i = b - 1; // the colon
        const qsizetype start = i - 1;
        if (chunk[i] != u':' || start < 0 || chunk[start] < u'A' || chunk[start] > u'Z')
            continue;
        if (i >= lineEnd) {
            lineEnd = nextTerminator(chunk, i);
            lastGt = captureToLastGt(chunk, i, lineEnd);
        }
        if (lastGt > i + 2)
            return chunk.sliced(start, lastGt - start).toString();
    }
    return std::nullopt;
}

std::optional<QString> dollarOrHashForm(QStringView chunk)
{
    // "(^| )(.+)[$#]\s*$" without multi-line: the sign must stand just before the white
    // space that ends the chunk, and the capture must stay on the sign's line.
    const qsizetype p = trailingSpaceStart(chunk) - 1;
    if (p < 1 || (chunk[p] != u'$' && chunk[p] != u'#'))
        return std::nullopt;
    qsizetype lineStart = p;
    while (lineStart > 0 && !isLineTerminator(chunk[lineStart - 1].unicode()))
        --lineStart;
    if (lineStart == 0)
        return chunk.first(p).toString();
    for (qsizetype s = lineStart; s < p - 1; ++s) {
        if (chunk[s] == u' ')
            return chunk.sliced(s + 1, p - s - 1).toString();
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> promptDirectory(QStringView chunk)
{
    if (auto dir = powerShellForm(chunk))
        return dir;
    if (auto dir = driveForm(chunk))
        return dir;
    return dollarOrHashForm(chunk);
}

bool endsWithPrompt(QStringView chunk)
{
    const qsizetype w = trailingSpaceStart(chunk);
    if (w > 0) {
        const QChar last = chunk[w - 1];
        if (last == u'$' || last == u'#' || last == u'>')
            return true;
    }
    return findWord(chunk, u"PS ") >= 0;
}

QString removeDirectoryHeaderLines(QString buffer)
{
    // "^.*Directory:.*$" (multi-line, any case): empties every line that holds the word.
    Compaction compaction(buffer);
    const QStringView text(buffer);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = nextTerminator(text, start);
        const QStringView line = text.sliced(start, end - start);
        bool found = false;
        for (qsizetype c = line.indexOf(u':'); c >= 0 && !found; c = line.indexOf(u':', c + 1))
            found = equalsFolded(line, c - 9, u"directory");
        if (found)
            compaction.remove(start, end);
        if (end == text.size())
            break;
        start = end + 1;
    }
    compaction.finish();
    return buffer;
}

QString removeListingHeaderLines(QString buffer)
{
    // "^Mode\s+LastWriteTime\s+Length\s+Name$" (multi-line, any case). The white-space
    // runs may cross lines; each is taken whole, since no word starts with white space.
    static constexpr QStringView words[] = {u"mode", u"lastwritetime", u"length", u"name"};
    Compaction compaction(buffer);
    const QStringView text(buffer);
    for (qsizetype i = 0; i < text.size();) {
        if (!isLineStart(text, i) || !equalsFolded(text, i, words[0])) {
            ++i;
            continue;
        }
        qsizetype j = i;
        bool ok = true;
        for (size_t w = 0; w < std::size(words) && ok; ++w) {
            if (w > 0) {
                const qsizetype runStart = j;
                while (j < text.size() && isRegexSpace(text[j].unicode()))
                    ++j;
                ok = j > runStart;
            }
            ok = ok && equalsFolded(text, j, words[w]);
            j += words[w].size();
        }
        if (ok && isLineEnd(text, j)) {
            compaction.remove(i, j);
            i = j;
        } else {
            ++i;
        }
    }
    compaction.finish();
    return buffer;
}

QString removePromptLines(QString buffer)
{
    // "^\s*PS [^\n]+>$" (multi-line, any case). The leading white space may take whole
    // blank lines; "[^\n]" lets CR through, and the '>' must end a line (any terminator).
    Compaction compaction(buffer);
    const QStringView text(buffer);
    qsizetype segmentEnd = -1;   // next LF (or the end) after the last place measured
    qsizetype lastPromptGt = -1; // last '>' before segmentEnd that ends a line
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isLineStart(text, i)) {
            ++i;
            continue;
        }
        qsizetype q = i;
        while (q < text.size() && isRegexSpace(text[q].unicode()))
            ++q;
        if (!equalsFolded(text, q, u"ps ")) {
            // Every later line start inside this white-space run fails the same way.
            i = std::max(q, i + 1);
            continue;
        }
        q += 3;
        if (q >= segmentEnd) {
            segmentEnd = text.indexOf(u'\n', q);
            if (segmentEnd < 0)
                segmentEnd = text.size();
            lastPromptGt = -1;
            for (qsizetype k = segmentEnd - 1; k > q && lastPromptGt < 0; --k) {
                if (text[k] == u'>' && isLineEnd(text, k + 1))
                    lastPromptGt = k;
            }
        }
        if (lastPromptGt > q) {
            compaction.remove(i, lastPromptGt + 1);
            i = lastPromptGt + 1;
        } else {
            i = q;
        }
    }
    compaction.finish();
    return buffer;
}

QString collapseBlankLines(QString buffer)
{
    Compaction compaction(buffer);
    const QStringView text(buffer);
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1)) {
        if (i > 0 && text[i - 1] == u'\n')
            compaction.remove(i, i + 1);
    }
    compaction.finish();
    return buffer;
}

static QString trimInPlace(QString buffer)
{
    // Offsets only: the compaction may give the text storage of its own.
    const QStringView text(buffer);
    const QStringView kept = trimmedView(text);
    const qsizetype from = kept.data() - text.data(), to = from + kept.size(), size = text.size();
    if (kept.size() == size)
        return buffer;
    Compaction compaction(buffer);
    compaction.remove(0, from);
    compaction.remove(to, size);
    compaction.finish();
    return buffer;
}

QString cleanOutput(const QString &buffer)
{
    return cleanStrippedOutput(stripAnsi(buffer));
}

QString cleanStrippedOutput(QString text)
{
    // Output can be hundreds of megabytes: every step works on the one copy.
    text = removeDirectoryHeaderLines(std::move(text));
    text = removeListingHeaderLines(std::move(text));
    text = removePromptLines(std::move(text));
    text = collapseBlankLines(std::move(text));
    return trimInPlace(std::move(text));
}

} // namespace sorrel
