// The aliases and functions an integrated shell defined, as it lists them in its names
// file at each prompt: an alias made in the instance counts as a command from the next
// prompt on, though the completion helpers never saw it.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace sorrel {

class ShellNames
{
public:
    // The names in `path`, read again whenever the file changed since; none for an empty
    // path or a file not there (yet).
    const QSet<QString> &of(const QString &path);
    // Those of them that begin with `prefix`.
    QStringList startingWith(const QString &path, const QString &prefix);

private:
    struct Read
    {
        QDateTime modified;
        qint64 size = -1;
        QSet<QString> names;
    };
    QHash<QString, Read> m_read;
};

} // namespace sorrel
