/*
 * Collects the memory figures that bound this process into one MemoryLimits, leaving a figure
 * unset when it cannot be read. On Windows only physical memory is filled in. Elsewhere the text
 * of /proc/self/cgroup yields a path for each hierarchy, and the limit files from that path up to
 * the mount are folded together so that the tightest one wins. Nothing is cached, so a second call
 * reads the system again.
 */
#include "pty/memory_limits.h"

#include <QFile>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sorrel {

namespace {

// An unset figure means no limit, not zero, so it never wins over a set one.
std::optional<qint64> smaller(std::optional<qint64> a, std::optional<qint64> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // Files under /proc and /sys report no size: read up to a bound instead.
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
}

} // namespace

std::optional<QString> cgroupV2Path(QByteArrayView procSelfCgroup)
{
    for (const QByteArray &line : procSelfCgroup.toByteArray().split('\n')) {
        // Dropping three characters keeps the leading slash: "0::/user.slice" gives "/user.slice".
        if (line.startsWith("0::/"))
            return QString::fromUtf8(line.sliced(3).trimmed());
    }
    return std::nullopt;
}

std::optional<QString> cgroupV1MemoryPath(QByteArrayView procSelfCgroup)
{
    for (const QByteArray &line : procSelfCgroup.toByteArray().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // Controllers can share a hierarchy, as in "4:cpu,memory:/docker/x", so the list is split
        // and matched by whole name.
        if (fields.size() == 3 && fields[1].split(',').contains("memory"))
            return QString::fromUtf8(fields[2].trimmed());
    }
    return std::nullopt;
}

std::optional<qint64> parseMemoryMax(QByteArrayView contents)
{
    const QByteArray value = contents.toByteArray().trimmed();
    bool ok = false;
    const qint64 bytes = value.toLongLong(&ok);
    if (!ok || bytes < 0 || bytes >= qint64(1) << 60)
        return std::nullopt; // "max", v1's figure for none, or nothing readable
    return bytes;
}

std::optional<qint64> cgroupMemoryMax(const QString &mount, const QString &path,
                                      const QString &file)
{
    std::optional<qint64> limit;
    QString at = path;
    while (at.endsWith(u'/'))
        at.chop(1); // "/" is the root: ""
    while (true) {
        // The root has no memory.max of its own: a missing file is no limit.
        const QByteArray contents = readSmallFile(mount + at + u'/' + file);
        if (!contents.isEmpty())
            limit = smaller(limit, parseMemoryMax(contents));
        if (at.isEmpty())
            return limit;
        // "/a/b" becomes "/a", then "", which is read as the root before the loop returns. The
        // clamp turns the -1 of a path without a slash into 0, so the walk still ends.
        at.truncate(std::max<qsizetype>(0, at.lastIndexOf(u'/')));
    }
}

MemoryLimits readMemoryLimits()
{
    MemoryLimits limits;
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status{};
    // The call fails unless the size is set first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        limits.physical = qint64(status.ullTotalPhys);
#else
    // A hybrid system has both hierarchies; the memory controller is in one of them.
    const QByteArray cgroups = readSmallFile(QStringLiteral("/proc/self/cgroup"));
    if (const auto path = cgroupV2Path(cgroups))
        limits.cgroup = cgroupMemoryMax(QStringLiteral("/sys/fs/cgroup"), *path);
    if (const auto path = cgroupV1MemoryPath(cgroups))
        limits.cgroup =
            smaller(limits.cgroup, cgroupMemoryMax(QStringLiteral("/sys/fs/cgroup/memory"), *path,
                                                   QStringLiteral("memory.limit_in_bytes")));
    rlimit as{};
    // The cap at 2^62 keeps a huge limit from turning negative as a qint64.
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        limits.addressSpace = qint64(std::min<rlim_t>(as.rlim_cur, rlim_t(1) << 62));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure. Widening before the multiplication avoids overflow where long
    // has 32 bits.
    if (pages > 0 && pageSize > 0)
        limits.physical = qint64(pages) * pageSize;
#endif
    return limits;
}

} // namespace sorrel
