// The live text after any chunking equals filtering the whole buffer, after every chunk.
#include "fuzz_input.h"
#include "live_output.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t seedSize = std::min<size_t>(data[0] % 16, size - 1);
    const QString text = fuzz::utf16(data + 1 + seedSize, size - 1 - seedSize);

    sorrel::LiveOutput live;
    qsizetype from = 0;
    for (qsizetype to : fuzz::cuts(data + 1, seedSize, text.size())) {
        live.append(QStringView(text).sliced(from, to - from));
        from = to;
        const QString buffer = text.first(to);
        if (live.snapshot().toString() != sorrel::decorateDirectoryListing(sorrel::stripAnsi(buffer)))
            std::abort();
    }
    if (live.strippedText() != sorrel::stripAnsi(text))
        std::abort();
    return 0;
}
