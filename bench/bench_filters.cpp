// Throughput of the two output filters at 1 MB and 64 MB, and how the cost per byte
// changes with size (a ratio near 1 means linear time).
#include "bench_data.h"
#include "bench_env.h"
#include "core/output/text_filters.h"

#include <QElapsedTimer>
#include <QList>
#include <cstdio>

namespace {

using Filter = std::function<QString(const QString &)>;

// Seconds to filter `input` in calls of `piece` characters each, best of three. Both
// sizes go over the same 64 MB and keep every output until the end, so the comparison
// sees how the cost depends on the size of one call, not whether a small input or a
// reused output buffer happens to stay in the CPU cache.
double secondsFor(const Filter &filter, const QString &input, qsizetype piece)
{
    QList<QString> pieces;
    for (qsizetype at = 0; at < input.size(); at += piece)
        pieces.append(input.mid(at, piece));
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        QList<QString> outputs;
        outputs.reserve(pieces.size());
        QElapsedTimer timer;
        timer.start();
        for (const QString &p : pieces)
            outputs.append(filter(p));
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

int main(int, char **argv)
{
    bench::prepareAllocator(argv, bench::FreedMemory::KeepWarm);
    const qsizetype small = 1 << 20, large = 64 << 20;
    const struct
    {
        const char *name;
        Filter fn;
    } filters[] = {{"stripAnsi", sorrel::stripAnsi},
                   {"decorateDirectoryListing", sorrel::decorateDirectoryListing}};

    std::printf("%-26s %-20s %12s %12s %14s\n", "filter", "input", "MB/s @1MB", "MB/s @64MB",
                "cost 64MB:1MB");
    for (const auto &work : bench::kWorkloads) {
        const QString input = work.make(large);
        // Sizes counted in UTF-8 bytes, which is what the shell wrote (all ASCII here).
        const double mb = input.size() / 1e6;
        for (const auto &f : filters) {
            const double tSmall = secondsFor(f.fn, input, small);
            const double tLarge = secondsFor(f.fn, input, large);
            std::printf("%-26s %-20s %12.0f %12.0f %14.2f\n", f.name, work.name, mb / tSmall,
                        mb / tLarge, tLarge / tSmall);
        }
    }
    return 0;
}
