// Scans over UTF-16 text that run once per chunk of output, so they are written for speed:
// the next line feed, the next unit that may start a control sequence, and the size a text
// takes in UTF-8.
#pragma once

#include <QStringView>
#include <QtAlgorithms>
#include <QtGlobal>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define SORREL_UNIT_SCAN_SSE2 1
#endif

namespace sorrel {

// The bytes `text` takes in UTF-8 (a lone surrogate counted as two).
qint64 utf8Size(QStringView text);

// The next LF in units[from, n), or -1. Lines are short and many: a library search per
// line would cost more in calls than in comparing.
inline qsizetype nextLineFeed(const char16_t *units, qsizetype from, qsizetype n)
{
    qsizetype i = from;
#ifdef SORREL_UNIT_SCAN_SSE2
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, lf)))
            return i + qCountTrailingZeroBits(unsigned(mask)) / 2;
    }
#endif
    for (; i < n; ++i) {
        if (units[i] == u'\n')
            return i;
    }
    return -1;
}

// The next ESC or C1 control (U+0080 to U+009F) in units[from, n), or n: where a scanner
// of escape sequences has to look closer. Most output has none for many units.
inline qsizetype nextEscapeOrC1(const char16_t *units, qsizetype from, qsizetype n)
{
    qsizetype i = from;
#ifdef SORREL_UNIT_SCAN_SSE2
    const __m128i esc = _mm_set1_epi16(0x1b);
    const __m128i c1Mask = _mm_set1_epi16(short(0xFFE0));
    const __m128i c1 = _mm_set1_epi16(0x80);
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(chars, esc),
                                         _mm_cmpeq_epi16(_mm_and_si128(chars, c1Mask), c1));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + qCountTrailingZeroBits(unsigned(mask)) / 2;
    }
#endif
    for (; i < n; ++i) {
        if (units[i] == 0x1b || (units[i] & 0xFFE0) == 0x80)
            return i;
    }
    return n;
}

} // namespace sorrel
