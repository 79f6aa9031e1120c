// Files a start can fail on, made in a test's own directory: a plain file, one whose mode
// says it runs but whose content the kernel refuses, and a path that does not exist.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace sorrel::testing {

struct LaunchFailureFiles
{
    QString missing;
    QString plain;
    QString unrunnable;
};

// Empty paths when the files could not be made.
inline LaunchFailureFiles makeLaunchFailureFiles(const QDir &dir)
{
    LaunchFailureFiles files{dir.filePath(QStringLiteral("missing")),
                             dir.filePath(QStringLiteral("plain.txt")),
                             dir.filePath(QStringLiteral("unrunnable"))};
    QFile plain(files.plain);
    QFile bad(files.unrunnable);
    if (!plain.open(QIODevice::WriteOnly) || !bad.open(QIODevice::WriteOnly) ||
        bad.write("not a program\n") < 0)
        return {};
    bad.close();
    if (!bad.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return files;
}

} // namespace sorrel::testing
