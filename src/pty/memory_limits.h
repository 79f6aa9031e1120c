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
    std::optional<qint64> cgroup;       // the smallest memory.max on the cgroup's path
    std::optional<qint64> addressSpace; // RLIMIT_AS
    std::optional<qint64> physical;     // the machine's memory
};

MemoryLimits readMemoryLimits();

// The pieces of reading a cgroup's limit (cgroup v2), apart for tests.
// The path of the unified hierarchy's line ("0::/user.slice/...") of /proc/self/cgroup.
std::optional<QString> cgroupV2Path(QByteArrayView procSelfCgroup);
// memory.max's contents: a number of bytes, or "max" for none.
std::optional<qint64> parseMemoryMax(QByteArrayView contents);
// The smallest memory.max from the cgroup at `path` up to the root of the hierarchy
// mounted at `mount`: a parent's limit holds for every cgroup below it.
std::optional<qint64> cgroupMemoryMax(const QString &mount, const QString &path);

} // namespace sorrel
