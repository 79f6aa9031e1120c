// Links in a line of a block's output: URLs of the schemes that may be opened, and paths
// (with an optional :line or :line:column) that name a file relative to the block's
// directory. A hand-written scanner: output is never matched with regular expressions.
// Whether a path names a file is for the caller to find out, away from painting.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace sorrel {

struct TextLink
{
    enum Kind : quint8
    {
        Url,
        Path,
    };
    qsizetype start = 0;  // in the line
    qsizetype length = 0; // the text shown as the link, :line:column included
    Kind kind = Url;
    QString target; // the URL as written, or the path without its :line:column
    int line = 0;   // 0: none given
    int column = 0;

    friend bool operator==(const TextLink &, const TextLink &) = default;
};

// Every link of `line`, in order, none overlapping.
QList<TextLink> findLinks(QStringView line);
// The link that covers `offset` of `line`, if any.
std::optional<TextLink> linkAt(QStringView line, qsizetype offset);

// Only these are ever handed to the desktop: http and https with a host, mailto with an
// address, and file URLs of local files. Any other scheme (javascript:, a program's own)
// is refused.
bool isOpenableUrl(const QUrl &url);
// A path as written, made absolute: relative to `directory`, `~/` to `home`.
QString resolvePath(const QString &path, const QString &directory, const QString &home);

} // namespace sorrel
