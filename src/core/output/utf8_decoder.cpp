#include "core/output/utf8_decoder.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define SORREL_UTF8_SSE2 1
#endif

namespace sorrel {

void Utf8StreamDecoder::reset()
{
    m_code = 0;
    m_needed = m_seen = 0;
    m_lower = 0x80;
    m_upper = 0xBF;
}

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    // One unit per byte, plus one: a held lead byte may complete as a surrogate pair.
    QString out(bytes.size() + 1, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        if (m_needed == 0) {
            // Most output is ASCII: runs of it are widened sixteen bytes at a time.
#ifdef SORREL_UTF8_SSE2
            const __m128i zero = _mm_setzero_si128();
            while (end - p >= 16) {
                const __m128i bytes16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                if (_mm_movemask_epi8(bytes16) != 0)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                                 _mm_unpacklo_epi8(bytes16, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8),
                                 _mm_unpackhi_epi8(bytes16, zero));
                p += 16;
                dst += 16;
            }
#endif
            while (p < end && *p < 0x80)
                *dst++ = *p++;
            if (p == end)
                break;
        }
        const uchar b = *p;
        if (m_needed == 0) {
            ++p;
            if (b < 0x80) {
                *dst++ = b;
            } else if (b >= 0xC2 && b <= 0xDF) {
                m_needed = 1;
                m_code = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // No overlong forms and no surrogates.
                m_lower = b == 0xE0 ? 0xA0 : 0x80;
                m_upper = b == 0xED ? 0x9F : 0xBF;
                m_needed = 2;
                m_code = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // No overlong forms and nothing past U+10FFFF.
                m_lower = b == 0xF0 ? 0x90 : 0x80;
                m_upper = b == 0xF4 ? 0x8F : 0xBF;
                m_needed = 3;
                m_code = b & 0x07;
            }
            // Any other byte cannot start a character: dropped.
            continue;
        }
        if (b < m_lower || b > m_upper) {
            // The character is broken: drop what was gathered and look at b afresh.
            reset();
            continue;
        }
        ++p;
        m_lower = 0x80;
        m_upper = 0xBF;
        m_code = (m_code << 6) | (b & 0x3F);
        if (++m_seen < m_needed)
            continue;
        if (m_code > 0xFFFF) {
            *dst++ = char16_t(0xD800 + ((m_code - 0x10000) >> 10));
            *dst++ = char16_t(0xDC00 + ((m_code - 0x10000) & 0x3FF));
        } else {
            *dst++ = char16_t(m_code);
        }
        reset();
    }
    out.truncate(dst - reinterpret_cast<const char16_t *>(out.constData()));
    return out;
}

} // namespace sorrel
