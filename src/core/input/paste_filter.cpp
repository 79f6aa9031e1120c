/*
 * Copies the text unit by unit, reading one ahead after a CR so that a CR LF pair counts once:
 * `a\r\nb\n\nc` becomes `a\rb\r\rc`.
 */
#include "core/input/paste_filter.h"

namespace sorrel {

QString filterPaste(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r') {
            out += u'\r';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += u'\r';
        } else if (c == u'\t' || (c >= 0x20 && c < 0x7F) || c > 0x9F) {
            out += QChar(c);
        }
    }
    return out;
}

} // namespace sorrel
