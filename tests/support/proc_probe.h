// What the kernel says about this process and the ones it started (Linux /proc), for
// tests that must leave no process and no descriptor behind.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QThreadPool>
#include <unistd.h>

namespace sorrel::testing {

// Processes whose /proc/<pid>/stat field `field` (counted from the state, just after
// the command name) equals `value`.
inline int processesWhere(int field, const QByteArray &value)
{
    int count = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        if (!entry.front().isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid pgrp session ...": comm may hold spaces, so split after
        // its ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > field && fields.at(field) == value)
            ++count;
    }
    return count;
}

// Child processes of this process, zombies included.
inline int childrenOfThisProcess()
{
    return processesWhere(1, QByteArray::number(::getpid()));
}

// Processes still in the session a shell led: what it ran and may have left behind.
inline int processesInSession(qint64 sessionId)
{
    return processesWhere(3, QByteArray::number(sessionId));
}

// Descriptors this process holds. A worker thread holds one of its own (its event
// dispatcher's) until it has been idle for a while; the pool's threads are let go of
// first, so that counts tell what the code under test holds.
inline int openDescriptors()
{
    QThreadPool::globalInstance()->waitForDone();
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace sorrel::testing
