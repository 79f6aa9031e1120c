// The live text after any chunking equals filtering the whole buffer, after every chunk,
// and a tail kept up to date from one snapshot to the next equals the newer one's. A
// block completed at some of the cuts, and run again with what follows, has the completed
// text of the whole output each time.
#include "core/output/completed_output.h"
#include "core/output/live_output.h"
#include "core/output/prompt_rules.h"
#include "fuzz_input.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t seedSize = std::min<size_t>(data[0] % 16, size - 1);
    const QString text = fuzz::utf16(data + 1 + seedSize, size - 1 - seedSize);

    sorrel::LiveOutput live;
    sorrel::LiveText shown;
    QString tail;
    qsizetype from = 0;
    for (qsizetype to : fuzz::cuts(data + 1, seedSize, text.size())) {
        live.append(QStringView(text).sliced(from, to - from));
        from = to;
        const QString buffer = text.first(to);
        const sorrel::LiveText snapshot = live.snapshot();
        check(snapshot.toString() == sorrel::decorateDirectoryListing(sorrel::stripAnsi(buffer)));
        snapshot.updateTail(tail, shown);
        shown = snapshot;
        check(tail == snapshot.tail());
    }
    check(live.strippedText() == sorrel::stripAnsi(text));

    // Completions at the cuts picked by the seed's low bits.
    sorrel::LiveOutput buffer;
    sorrel::CompletedOutput done;
    bool completed = false;
    from = 0;
    size_t cut = 0;
    for (qsizetype to : fuzz::cuts(data + 1, seedSize, text.size())) {
        buffer.append(QStringView(text).sliced(from, to - from));
        from = to;
        if (completed && buffer.hasText()) {
            sorrel::LiveOutput again;
            again.startAfter(done.text.first(done.settled));
            again.appendStripped(done.unsettled);
            sorrel::LiveOutput::StrippedParts since = buffer.takeStrippedParts();
            again.appendStripped(since.takeText());
            again.append(since.held);
            buffer = std::move(again);
            completed = false;
        }
        const bool completesHere = cut < seedSize ? data[1 + cut] & 0x10 : true;
        ++cut;
        if (completed || !completesHere)
            continue;
        sorrel::LiveOutput::StrippedParts parts = buffer.takeStrippedParts();
        done = sorrel::completeOutput(std::move(parts), false);
        sorrel::finishText(done); // what the UI thread does with every completion
        completed = true;
        check(done.text == sorrel::decorateDirectoryListing(sorrel::cleanOutput(text.first(to))));
    }
    return 0;
}
