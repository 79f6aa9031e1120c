// The block screen's throughput on three kinds of output (plain mixed text, coloured
// `ls -l`, multi-line progress redrawn with cursor-up), next to the bare cost of reading
// the same data (a copy of its bytes, a scan of its UTF-16 for ESC) and to the cleaning
// path's stripAnsi; the cost per MB at 1 MB and at the full size (near 1: linear); and
// the memory held per byte of output. Figures only: it never fails on timing.
#include "bench_env.h"
#include "core/output/block_rendering.h"
#include "core/output/text_filters.h"
#include "vt/block_screen.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace sorrel;

namespace {

// Builds synthetic terminal output as bytes, turns it into UTF-16 once, outside the timings, and
// times several passes over the same text. The main function chooses the streams; for each one,
// report times the reference passes and then runModel, which feeds a new BlockScreen and then a
// new BlockRendering piece by piece. A second round, in linearity, calls runModel again at two
// sizes to compare the cost per MB. All the timings go through seconds, so each figure is the best
// of three repeats.
constexpr qsizetype kMB = 1 << 20;
constexpr qsizetype kPiece = 64 * 1024; // what one read of a pseudo-terminal gives at most

QByteArray plainText(qsizetype size)
{
    // The fixed seed gives the same bytes on each run, so figures from two builds can be compared.
    // It also makes a short stream the exact beginning of a longer one.
    QRandomGenerator rng(7);
    static const char *words[] = {"the", "build",    "of",     "module", "src/core/output.cpp",
                                  "ok",  "warning:", "0x7f3a", "[100%]", "Linking",
                                  "CXX", "a"};
    QByteArray out;
    out.reserve(size + 200);
    while (out.size() < size) {
        const int n = rng.bounded(1, 16);
        for (int i = 0; i < n; ++i) {
            out += words[rng.bounded(int(std::size(words)))];
            out += ' ';
        }
        if (rng.bounded(20) == 0)
            out += QByteArray(rng.bounded(60, 200), 'x'); // now and then a line that wraps
        out += "\r\n";
    }
    // The loop stops at or past the wanted size, so this cuts the stream to it exactly, if need be
    // in the middle of a line.
    out.truncate(size);
    return out;
}

QByteArray colouredLs(qsizetype size)
{
    QRandomGenerator rng(8);
    static const char *colours[] = {"01;34", "01;32", "01;36", "00", "40;33;01"};
    QByteArray out;
    out.reserve(size + 200);
    while (out.size() < size) {
        out += "-rwxr-xr-x 1 user user " +
               QByteArray::number(rng.bounded(100000)).rightJustified(7) + " Mar  3 12:0" +
               QByteArray::number(rng.bounded(10)) + " \x1b[0m\x1b[" + colours[rng.bounded(5)] +
               "mfile-" + QByteArray::number(rng.bounded(1000000)) + ".o\x1b[0m\r\n";
    }
    out.truncate(size);
    return out;
}

QByteArray progress(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 400);
    int step = 0;
    while (out.size() < size) {
        // Each frame leaves the cursor below its three bars, so the next one goes up three lines
        // to redraw them. The first frame has nothing above it to go back to.
        if (step > 0)
            out += "\x1b[3A";
        for (int bar = 0; bar < 3; ++bar) {
            // Stays within 0 to 40, so both runs of characters have a valid length and the bar
            // stays 40 wide. At step 35, bar 1 gives (35 + 7) % 41 = 1: one '#', 39 dots and 1 *
            // 100 / 40 = 2%.
            const int done = (step + bar * 7) % 41;
            out += "\x1b[2Ktask " + QByteArray::number(bar) + " [" + QByteArray(done, '#') +
                   QByteArray(40 - done, '.') + "] " + QByteArray::number(done * 100 / 40) +
                   "%\r\n";
        }
        ++step;
    }
    out.truncate(size);
    return out;
}

// Runs the whole callable three times and keeps the shortest time, the one least disturbed by the
// rest of the machine. The callable must do the same work each time, so state that the work
// changes has to be created inside it.
template <typename F> double seconds(F &&f)
{
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

struct Figures
{
    double model = 0;
    double rendering = 0; // the model, and the final rows' text as the views take it
    qint64 held = 0;
};

Figures runModel(const QString &text)
{
    Figures f;
    f.model = seconds([&] {
        // A new screen for each repeat, otherwise the second would add to the first one's output.
        // Its construction and destruction are part of the time.
        BlockScreen screen;
        for (qsizetype at = 0; at < text.size(); at += kPiece)
            screen.feed(QStringView(text).mid(at, kPiece));
        // Read while the screen still exists; each repeat overwrites it with the figure for the
        // same text.
        f.held = screen.bytesHeld();
    });
    f.rendering = seconds([&] {
        BlockRendering rendering;
        qsizetype chars = 0;
        for (qsizetype at = 0; at < text.size(); at += kPiece) {
            rendering.feed(QStringView(text).mid(at, kPiece));
            // Publishing after each piece, not once at the end, charges the rendering for handing
            // over rows as the output arrives.
            chars += rendering.publish(true).committed.size();
        }
        // Writing the sum to a volatile keeps the optimiser from dropping the work that led to it.
        volatile qsizetype sink = chars;
        (void)sink;
    });
    return f;
}

// BENCH_ONLY=<part of a name> runs some streams.
bool chosen(const char *name)
{
    const char *only = std::getenv("BENCH_ONLY");
    return !only || std::strstr(name, only);
}

void report(const char *name, const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // Every rate below divides this size in bytes by a time, even for the passes that read UTF-16,
    // so that the rates compare directly. The streams are ASCII, so the text has as many UTF-16
    // units as there are bytes.
    const double mb = double(bytes.size()) / kMB;
    std::vector<char> copy(size_t(bytes.size()));
    const double memcpyS = seconds([&] {
        for (qsizetype at = 0; at < bytes.size(); at += kPiece)
            std::memcpy(copy.data() + at, bytes.constData() + at,
                        size_t(std::min(kPiece, bytes.size() - at)));
    });
    volatile qsizetype sink = 0;
    const double scanS = seconds([&] {
        qsizetype escapes = 0;
        const char16_t *s = reinterpret_cast<const char16_t *>(text.utf16());
        // Counts every ESC instead of stopping at the first, so the whole text is read.
        for (qsizetype i = 0; i < text.size(); ++i)
            escapes += s[i] == 0x1b;
        sink = escapes;
    });
    const double stripS = seconds([&] {
        qsizetype n = 0;
        // Here mid makes a new string of each piece, so that copy is part of stripAnsi's time; the
        // model gets views instead.
        for (qsizetype at = 0; at < text.size(); at += kPiece)
            n += stripAnsi(text.mid(at, kPiece)).size();
        sink = n;
    });
    const Figures f = runModel(text);
    // The figures marked x are a pass's time divided by the model's: 0.050x for the copy means
    // that copying takes a twentieth of the model's time.
    std::printf("%-34s %7.0f MB: model %7.1f MB/s | with the text %7.1f MB/s | copy %8.1f MB/s (%.3fx) | UTF-16 scan "
                "%7.1f MB/s (%.3fx) | stripAnsi %7.1f MB/s (%.2fx) | held %.2f bytes/byte\n",
                name, mb, mb / f.model, mb / f.rendering, mb / memcpyS, memcpyS / f.model, mb / scanS,
                scanS / f.model, mb / stripS, stripS / f.model, double(f.held) / bytes.size());
}

void linearity(const char *name, QByteArray (*make)(qsizetype), qsizetype large)
{
    const QString small = QString::fromUtf8(make(kMB));
    const QString big = QString::fromUtf8(make(large));
    const double perSmall = runModel(small).model * 1000;
    // Milliseconds for each MB of the large stream. If 1 MB takes 10 ms and 64 MB take 640 ms,
    // both figures are 10 and the ratio is 1; a cost growing with the square of the size would
    // bring it near 64.
    const double perLarge = runModel(big).model * 1000 / (double(large) / kMB);
    std::printf("%-34s per MB: %.3f ms at 1 MB, %.3f ms at %lld MB (ratio %.2f)\n", name, perSmall,
                perLarge, static_cast<long long>(large / kMB), perLarge / perSmall);
}

} // namespace

int main(int, char **argv)
{
    bench::prepareAllocator(argv);
    if (chosen("plain mixed text"))
        report("plain mixed text", plainText(100 * kMB));
    if (chosen("coloured ls -l"))
        report("coloured ls -l", colouredLs(100 * kMB));
    if (chosen("cursor-up multi-line progress"))
        report("cursor-up multi-line progress", progress(50 * kMB));
    if (chosen("plain mixed text"))
        linearity("plain mixed text", plainText, 64 * kMB);
    if (chosen("cursor-up multi-line progress"))
        linearity("cursor-up multi-line progress", progress, 64 * kMB);
    return 0;
}
