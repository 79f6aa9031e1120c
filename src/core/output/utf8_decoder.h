// Turns the shell's byte chunks into text. A character split between chunks is
// completed by the next one; malformed bytes are dropped, never replaced, and the
// valid text around them is kept. Any cut of a byte stream decodes to the same text.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace sorrel {

class Utf8StreamDecoder
{
public:
    QString decode(QByteArrayView bytes);
    // Bytes of an unfinished character held for the next chunk.
    int pendingBytes() const { return m_seen == 0 && m_needed == 0 ? 0 : m_seen + 1; }

private:
    void reset();

    char32_t m_code = 0;
    int m_needed = 0; // continuation bytes the current character needs in all
    int m_seen = 0;   // continuation bytes it has had
    uchar m_lower = 0x80;
    uchar m_upper = 0xBF;
};

} // namespace sorrel
