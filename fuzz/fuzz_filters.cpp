// The filters on any text: stripping in pieces equals stripping the whole, nothing is
// added by stripping, and decorating keeps the number of lines.
#include "core/output/text_filters.h"
#include "fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t seedSize = std::min<size_t>(data[0] % 8, size - 1);
    const QString text = fuzz::utf16(data + 1 + seedSize, size - 1 - seedSize);

    const QString stripped = sorrel::stripAnsi(text);
    if (stripped.size() > text.size())
        std::abort();

    sorrel::CsiStripper stripper;
    QString joined;
    qsizetype from = 0;
    for (qsizetype to : fuzz::cuts(data + 1, seedSize, text.size())) {
        stripper.feed(QStringView(text).sliced(from, to - from), joined);
        from = to;
    }
    joined += stripper.pending();
    if (joined != stripped)
        std::abort();

    const QString decorated = sorrel::decorateDirectoryListing(text);
    if (decorated.count(u'\n') != text.count(u'\n'))
        std::abort();
    return 0;
}
