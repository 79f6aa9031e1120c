// Any split of a byte stream decodes to the same text as the whole stream, and the
// text never holds a broken surrogate pair.
#include "core/output/utf8_decoder.h"
#include "fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t seedSize = std::min<size_t>(data[0] % 8, size - 1);
    const QByteArrayView bytes(data + 1 + seedSize, qsizetype(size - 1 - seedSize));

    sorrel::Utf8StreamDecoder whole;
    const QString expected = whole.decode(bytes);

    sorrel::Utf8StreamDecoder pieces;
    QString joined;
    qsizetype from = 0;
    for (qsizetype to : fuzz::cuts(data + 1, seedSize, bytes.size())) {
        joined += pieces.decode(bytes.sliced(from, to - from));
        from = to;
    }
    if (joined != expected)
        std::abort();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QChar c = expected[i];
        if (c.isHighSurrogate() && !(i + 1 < expected.size() && expected[i + 1].isLowSurrogate()))
            std::abort();
        if (c.isLowSurrogate() && !(i > 0 && expected[i - 1].isHighSurrogate()))
            std::abort();
    }
    return 0;
}
