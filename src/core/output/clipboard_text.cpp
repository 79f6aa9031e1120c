#include "core/output/clipboard_text.h"

namespace sorrel {

namespace {

enum class State
{
    Text,
    Escape,       // after ESC
    Intermediate, // after ESC and 0x20..0x2F: one final character follows
    Control,      // a control sequence (CSI): parameters, intermediates, then its final
    String        // OSC, DCS, SOS, PM, APC: up to BEL or ST
};

bool startsString(char16_t c) // after ESC
{
    return c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_';
}

bool startsStringC1(char16_t c)
{
    return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F;
}

bool isKeptControl(char16_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r';
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString clipboardText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    State state = State::Text;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        switch (state) {
        case State::Text:
            if (c == 0x1B)
                state = State::Escape;
            else if (c == 0x9B)
                state = State::Control;
            else if (startsStringC1(c))
                state = State::String;
            else if (isKeptControl(c) || !isControl(c))
                out += QChar(c);
            break;
        case State::Escape:
        case State::Intermediate:
            if (c >= 0x20 && c <= 0x2F) {
                state = State::Intermediate;
            } else if (state == State::Escape && c == u'[') {
                state = State::Control;
            } else if (state == State::Escape && startsString(c)) {
                state = State::String;
            } else if (c >= 0x30 && c <= 0x7E) {
                state = State::Text; // a short form: ESC 7, ESC ( B, ESC \ ...
            } else {
                // Not an escape after all: the character counts as text.
                state = State::Text;
                continue;
            }
            break;
        case State::Control:
            if (c >= 0x40 && c <= 0x7E) {
                state = State::Text;
            } else if (c < 0x20 || c > 0x3F) {
                state = State::Text; // cut short; what cut it counts as text
                continue;
            }
            break;
        case State::String:
            // ESC ends a string: as ESC \ it is the terminator, else it starts a sequence.
            if (c == 0x1B) {
                state = State::Escape;
            } else if (c == 0x07 || c == 0x9C || c == 0x18 || c == 0x1A) {
                state = State::Text;
            } else if (c == u'\n') {
                out += u'\n';
                state = State::Text;
            }
            break;
        }
        ++i;
    }
    return out;
}

} // namespace sorrel
