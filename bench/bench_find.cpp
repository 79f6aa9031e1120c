// Find over 100 MB of held output (BENCH_MB), searched a slice per event-loop turn as the
// find bar does: how long until the first match shows and the longest turn, for a plain
// text and a regular expression, with the only match at the far end (the oldest line).
#include "bench_env.h"
#include "core/output/history_search.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace sorrel;

namespace {

// Milliseconds of searching per turn, as the find bar spends them.
constexpr qint64 kTurnBudgetMs = 8;

void run(const char *name, const SearchQuery &query,
         const std::vector<HistorySearch::Document> &documents)
{
    HistorySearch search;
    QElapsedTimer clock;
    clock.start();
    search.start(query, documents);
    double firstMs = -1, longestMs = 0;
    int turns = 0;
    QEventLoop loop;
    QTimer turnTimer;
    turnTimer.setInterval(0);
    QObject::connect(&turnTimer, &QTimer::timeout, [&] {
        QElapsedTimer turn;
        turn.start();
        const bool more = search.step(turn, kTurnBudgetMs);
        longestMs = std::max(longestMs, turn.nsecsElapsed() / 1e6);
        ++turns;
        if (firstMs < 0 && search.current())
            firstMs = clock.nsecsElapsed() / 1e6;
        if (!more)
            loop.quit();
    });
    turnTimer.start();
    loop.exec();
    std::printf("%-22s first match %8.1f ms, all %8.1f ms, %5d turns, longest turn %5.1f ms, "
                "%lld matches\n",
                name, firstMs, clock.nsecsElapsed() / 1e6, turns, longestMs,
                static_cast<long long>(search.count()));
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareAllocator(argv);
    QCoreApplication app(argc, argv);
    const int mb = bench::envInt("BENCH_MB", 100);
    const int blocks = bench::envInt("BENCH_BLOCKS", 10);
    // Lines like a build log's; the token once, in the oldest block's first line.
    const qsizetype perBlock = qsizetype(mb) * 1024 * 1024 / 2 / blocks; // UTF-16: 2 bytes
    std::vector<HistorySearch::Document> documents;
    for (int b = 0; b < blocks; ++b) {
        QString output;
        output.reserve(perBlock + 100);
        if (b == 0)
            output += QStringLiteral("needle in the oldest line\n");
        for (int i = 0; output.size() < perBlock; ++i)
            output += QStringLiteral("[%1/99999] compiling src/module_%2/file.cpp -O2\n")
                          .arg(i)
                          .arg(i % 97);
        documents.push_back({QStringLiteral("make -j8"), std::move(output)});
    }
    std::printf("%d MB held in %d blocks\n", mb, blocks);
    run("plain, any case", {QStringLiteral("needle")}, documents);
    run("plain, case kept", {QStringLiteral("needle"), true}, documents);
    run("expression", {QStringLiteral("ne+dle\\s"), false, true}, documents);
    run("many matches", {QStringLiteral("module_7/")}, documents);
    return 0;
}
