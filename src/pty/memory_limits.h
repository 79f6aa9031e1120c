// How much memory this process may use, as the system tells it: its cgroup's limit, its
// address-space limit and the machine's physical memory. Read once at start-up; the core
// sizes its budget for held output from these figures and makes no OS call itself.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace sorrel {

// Each figure in bytes; none where the system sets no such limit or does not say.
struct MemoryLimits
{
    std::optional<qint64> cgroup;       // the smallest limit on the cgroup's path (v2 or v1)
    std::optional<qint64> addressSpace; // RLIMIT_AS
    std::optional<qint64> physical;     // the machine's memory
};

MemoryLimits readMemoryLimits();

// The pieces of reading a cgroup's limit, apart for tests.
// From /proc/self/cgroup: the path of the unified hierarchy's line ("0::/user.slice/..."),
// and that of the memory controller's line in a v1 hierarchy ("4:memory:/docker/...").
std::optional<QString> cgroupV2Path(QByteArrayView procSelfCgroup);
std::optional<QString> cgroupV1MemoryPath(QByteArrayView procSelfCgroup);
// A limit file's contents (memory.max, memory.limit_in_bytes): a number of bytes, or
// none for "max" and for v1's near-2^63 figure that means none.
std::optional<qint64> parseMemoryMax(QByteArrayView contents);
// The smallest limit in `file` from the cgroup at `path` up to the root of the hierarchy
// mounted at `mount`: a parent's limit holds for every cgroup below it.
std::optional<qint64> cgroupMemoryMax(const QString &mount, const QString &path,
                                      const QString &file = QStringLiteral("memory.max"));

} // namespace sorrel
