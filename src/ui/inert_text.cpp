/*
 * Copies text and swaps each UTF-16 unit that would act when painted for a space, so length and
 * offsets stay those of the input.
 */
#include "ui/inert_text.h"

namespace sorrel::ui {

bool actsWhenPainted(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString printable(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        if (actsWhenPainted(c.unicode()))
            c = u' ';
    }
    return out;
}

} // namespace sorrel::ui
