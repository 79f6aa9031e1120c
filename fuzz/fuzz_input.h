// Turns fuzzer bytes into the shapes the harnesses need: UTF-16 text, and cut points.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fuzz {

// A broken invariant is a finding: the fuzzer reports the input that broke it.
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Pairs of bytes become UTF-16 code units, so every text (lone surrogates included)
// can be reached.
inline QString utf16(const uint8_t *data, size_t size)
{
    QString text;
    text.reserve(qsizetype(size / 2));
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}

// Cut points into a text of `length`, chosen by `seed` bytes.
inline std::vector<qsizetype> cuts(const uint8_t *seed, size_t seedSize, qsizetype length)
{
    std::vector<qsizetype> out;
    qsizetype at = 0;
    for (size_t i = 0; i < seedSize && at < length; ++i) {
        at += 1 + seed[i] % 16;
        out.push_back(std::min(at, length));
    }
    out.push_back(length);
    return out;
}

} // namespace fuzz
