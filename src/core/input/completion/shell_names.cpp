/*
 * Keeps the names read from each file, and reads a file again when its size or modification time
 * differs from the last read.
 */
#include "core/input/completion/shell_names.h"

#include <QFile>
#include <QFileInfo>

namespace sorrel {
namespace {

// A file of names is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxNamesBytes = 4 * 1024 * 1024;

} // namespace

// The reference may point into the cache: use it before the next call, which can add or remove
// entries.
const QSet<QString> &ShellNames::of(const QString &path)
{
    static const QSet<QString> none;
    if (path.isEmpty())
        return none;
    const QFileInfo info(path);
    if (!info.isFile()) {
        m_read.remove(path);
        return none;
    }
    Read &read = m_read[path];
    const QDateTime modified = info.lastModified();
    if (read.size == info.size() && read.modified == modified)
        return read.names;
    // The new stamp is stored before the read, so a file that is too large or cannot be opened
    // gives no names and is not tried again until it changes.
    read = Read{modified, info.size(), {}};
    QFile file(path);
    if (info.size() > kMaxNamesBytes || !file.open(QIODevice::ReadOnly))
        return read.names;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray name = line.trimmed();
        if (!name.isEmpty())
            read.names.insert(QString::fromUtf8(name));
    }
    return read.names;
}

QStringList ShellNames::startingWith(const QString &path, const QString &prefix)
{
    QStringList out;
    for (const QString &name : of(path)) {
        if (name.startsWith(prefix))
            out.append(name);
    }
    return out;
}

} // namespace sorrel
