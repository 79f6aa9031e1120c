#include "core/output/unit_scan.h"

#include <algorithm>

namespace sorrel {

qint64 utf8Size(QStringView text)
{
    // One byte a unit, one more from U+0080 on, another from U+0800 on, less one for
    // each half of a surrogate pair.
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
    qint64 size = n;
    qsizetype i = 0;
#ifdef SORREL_UNIT_SCAN_SSE2
    const __m128i high7 = _mm_set1_epi16(short(0xFF80));
    const __m128i high11 = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    while (i + 8 <= n) {
        // Each lane counts what does not add a byte: units below either threshold, and
        // surrogates; at most 3 a step, summed before a lane could overflow.
        __m128i fewer = zero;
        const qsizetype from = i;
        const qsizetype stop = std::min(n, i + 8 * 8192);
        for (; i + 8 <= stop; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            const __m128i top = _mm_and_si128(c, high11);
            fewer = _mm_sub_epi16(fewer, _mm_cmpeq_epi16(_mm_and_si128(c, high7), zero));
            fewer = _mm_sub_epi16(fewer, _mm_cmpeq_epi16(top, zero));
            fewer = _mm_sub_epi16(fewer, _mm_cmpeq_epi16(top, surrogate));
        }
        alignas(16) qint32 sums[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), _mm_madd_epi16(fewer, ones));
        size += 2 * (i - from) - (qint64(sums[0]) + sums[1] + sums[2] + sums[3]);
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = units[i];
        size += (c >= 0x80) + (c >= 0x800) - (c >= 0xD800 && c < 0xE000);
    }
    return size;
}

} // namespace sorrel
