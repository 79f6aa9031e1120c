/*
 * Scans a printed line from left to right for URLs and file paths and returns them in order,
 * without overlaps. At each token's start a URL is tried first, since it may hold characters that
 * end a path, and then the token is read as a path with an optional line and column. Nothing is
 * looked up on disk: a path qualifies by its spelling alone. No state is kept between calls, so a
 * lookup by offset scans its line again.
 */
#include "core/output/link_finder.h"

#include <QDir>
#include <array>

namespace sorrel {

namespace {

// None of these is a prefix of another, so their order does not matter. A scheme added here also
// needs a branch in isOpenableUrl(), or urlAt() drops its links.
constexpr std::array<QStringView, 4> kSchemes = {u"https://", u"http://", u"file://", u"mailto:"};

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Characters that never belong to a URL or path as printed: they end one.
bool endsToken(QChar c)
{
    if (c.isSpace() || c.category() == QChar::Other_Control)
        return true;
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u'`':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

// Path tokens stop at brackets and separators too; URLs may hold them.
bool endsPathToken(QChar c)
{
    if (endsToken(c))
        return true;
    switch (c.unicode()) {
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'{':
    case u'}':
    case u';':
    case u'=':
    case u',':
        return true;
    default:
        return false;
    }
}

bool isTrailingPunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
        return true;
    default:
        return false;
    }
}

// A closing bracket at the end belongs to the URL only when the URL opened it, as in
// a wiki's "Foo_(bar)"; otherwise it closes the prose around it.
qsizetype trimUrlEnd(QStringView url)
{
    qsizetype end = url.size();
    while (end > 0) {
        const QChar last = url[end - 1];
        if (isTrailingPunctuation(last)) {
            --end;
            continue;
        }
        const char16_t open = last == u')' ? u'(' : last == u']' ? u'[' : last == u'}' ? u'{' : 0;
        if (!open)
            break;
        const QStringView body = url.first(end);
        if (body.count(QChar(open)) >= body.count(last))
            break;
        --end;
    }
    return end;
}

qsizetype schemeAt(QStringView line, qsizetype at)
{
    if (at > 0 && isWordChar(line[at - 1]))
        return 0;
    for (QStringView scheme : kSchemes) {
        if (line.mid(at).startsWith(scheme, Qt::CaseInsensitive))
            return scheme.size();
    }
    return 0;
}

std::optional<TextLink> urlAt(QStringView line, qsizetype at)
{
    const qsizetype scheme = schemeAt(line, at);
    if (scheme == 0)
        return std::nullopt;
    qsizetype end = at + scheme;
    while (end < line.size() && !endsToken(line[end]))
        ++end;
    const qsizetype length = trimUrlEnd(line.sliced(at, end - at));
    // Trimming can reach into the scheme: a lone "mailto:" loses its colon and comes out at 6
    // against 7.
    if (length <= scheme)
        return std::nullopt;
    const QString text = line.sliced(at, length).toString();
    if (!isOpenableUrl(QUrl(text, QUrl::StrictMode)))
        return std::nullopt;
    return TextLink{at, length, TextLink::Url, text, 0, 0};
}

// Reads ":digits" at the end of `token` back from `end`; the new end, or -1.
qsizetype numberBefore(QStringView token, qsizetype end, int &value)
{
    qsizetype from = end;
    while (from > 0 && token[from - 1].isDigit() && token[from - 1].unicode() < 128)
        --from;
    // Nine digits at most, so the value fits an int. The result is the colon's index, which is
    // where the text before it ends.
    if (from == end || from == 0 || token[from - 1] != u':' || end - from > 9)
        return -1;
    value = token.sliced(from, end - from).toInt();
    return from - 1;
}

bool looksLikePath(QStringView path)
{
    if (path.isEmpty() || path.contains(u"://"))
        return false;
    if (path.contains(u'/'))
        return path.count(u'/') < path.size(); // not slashes alone
    // A bare name needs an extension after a name with a letter in it: "notes.txt".
    const qsizetype dot = path.lastIndexOf(u'.');
    // Refuses ".bashrc" and "notes."; "3.14" fails below, having no letter before its dot.
    if (dot <= 0 || dot == path.size() - 1)
        return false;
    bool letter = false;
    for (QChar c : path.first(dot))
        letter = letter || c.isLetter();
    for (QChar c : path.sliced(dot + 1)) {
        if (!c.isLetterOrNumber())
            return false;
    }
    return letter;
}

std::optional<TextLink> pathIn(QStringView line, qsizetype from, qsizetype to)
{
    QStringView token = line.sliced(from, to - from);
    qsizetype end = token.size();
    while (end > 0 && isTrailingPunctuation(token[end - 1]) && token[end - 1] != u':')
        --end;
    while (end > 0 && token[end - 1] == u':') // "file.c:12:3:" in a compiler's message
        --end;
    const qsizetype shown = end;
    int first = 0;
    int second = 0;
    int line1 = 0;
    int column = 0;
    // Read from the right, so the first number is the line only until a second turns up:
    // "file.c:12:3" gives 3, then 12, and the 3 becomes the column. An index of 0 would leave no
    // path before the colon, hence the test for more than 0.
    if (const qsizetype a = numberBefore(token, end, first); a > 0) {
        end = a;
        line1 = first;
        if (const qsizetype b = numberBefore(token, end, second); b > 0) {
            end = b;
            line1 = second;
            column = first;
        }
    }
    while (end > 0 && isTrailingPunctuation(token[end - 1]))
        --end;
    const QStringView path = token.first(end);
    if (!looksLikePath(path))
        return std::nullopt;
    // With a line number the link covers the numbers too, 11 characters for "file.c:12:3:", though
    // its target is just "file.c".
    const qsizetype length = line1 > 0 ? shown : end;
    return TextLink{from, length, TextLink::Path, path.toString(), line1, column};
}

} // namespace

QList<TextLink> findLinks(QStringView line)
{
    QList<TextLink> links;
    qsizetype at = 0;
    while (at < line.size()) {
        if (endsPathToken(line[at])) {
            ++at;
            continue;
        }
        if (std::optional<TextLink> url = urlAt(line, at)) {
            links.append(*url);
            // Goes on from the trimmed end, so punctuation cut from the URL is scanned again as
            // ordinary text.
            at = url->start + url->length;
            continue;
        }
        qsizetype end = at;
        bool url = false;
        while (end < line.size() && !endsPathToken(line[end])) {
            url = url || (end > at && schemeAt(line, end) > 0);
            if (url)
                break;
            ++end;
        }
        if (std::optional<TextLink> path = pathIn(line, at, end))
            links.append(*path);
        at = end;
    }
    return links;
}

std::optional<TextLink> linkAt(QStringView line, qsizetype offset)
{
    for (const TextLink &link : findLinks(line)) {
        if (offset >= link.start && offset < link.start + link.length)
            return link;
    }
    return std::nullopt;
}

// Web addresses need a host, mail addresses something before the "@", and files an absolute path
// on this machine; other schemes are refused.
bool isOpenableUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"mailto")
        return url.path().contains(u'@') && !url.path().startsWith(u'@');
    if (scheme == u"file")
        return url.isLocalFile() && url.path().startsWith(u'/') &&
               (url.host().isEmpty() || url.host() == u"localhost");
    return false;
}

// cleanPath() resolves ".." in the text alone, without following symbolic links or asking whether
// the file exists.
QString resolvePath(const QString &path, const QString &directory, const QString &home)
{
    if (path == u"~" || path.startsWith(u"~/"))
        return QDir::cleanPath(home + path.mid(1));
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(directory + u'/' + path);
}

} // namespace sorrel
