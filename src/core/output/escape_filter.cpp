/*
 * Runs a state machine over UTF-16 units, copying text and dropping the escapes it recognises. The
 * state outlives each call, so one stream's chunks must go through one filter in order. An ESC is
 * held back as state until the next unit decides its fate, so one that ends a chunk comes out with
 * a later call or not at all.
 */
#include "core/output/escape_filter.h"

namespace sorrel {

namespace {

bool startsString(char16_t c) // after ESC
{
    return c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_';
}

// Each is the ESC form's letter plus 0x40: ] is 0x5D, giving 0x9D.
bool startsStringC1(char16_t c)
{
    return c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F;
}

bool isDesignator(char16_t c)
{
    return c == u'(' || c == u')' || c == u'*' || c == u'+' || c == u'-' || c == u'.' ||
           c == u'/' || c == u'#' || c == u'%' || c == u' ';
}

} // namespace

QString EscapeStringFilter::feed(QStringView chunk)
{
    QString out;
    // Only a hint: after a chunk ending in ESC, the chunk "[" gives two units.
    out.reserve(chunk.size());
    for (const QChar qc : chunk) {
        const char16_t c = qc.unicode();
        switch (m_state) {
        case State::Text:
            if (c == 0x1B)
                m_state = State::Escape;
            else if (startsStringC1(c))
                m_state = State::String;
            else
                out += qc;
            break;
        case State::Escape:
            // Must come before the 0x30 to 0x7E test, whose range also holds these letters and
            // "[".
            if (startsString(c)) {
                m_state = State::String;
            } else if (isDesignator(c)) {
                m_state = State::Designator;
            } else if (c == u'[' || c < 0x20 || c == 0x7F) {
                // A control sequence, or ESC before a control: both stay for later filters.
                out += QChar(0x1B);
                out += qc;
                m_state = State::Text;
            } else if (c >= 0x30 && c <= 0x7E) {
                m_state = State::Text; // a two-character escape: ESC 7, ESC =, ESC M, ...
            } else {
                out += QChar(0x1B);
                out += qc;
                m_state = State::Text;
            }
            break;
        case State::Designator:
            m_state = State::Text;
            // A line feed here survives, so lines don't merge; the ESC and designator are still
            // dropped.
            if (c < 0x20) // not a designation after all
                out += qc;
            break;
        case State::String:
        case State::StringEscape:
            if (c == 0x07 || c == 0x9C || (m_state == State::StringEscape && c == u'\\')) {
                m_state = State::Text;
            } else if (c == 0x18 || c == 0x1A) {
                m_state = State::Text;
            } else if (c == u'\n') {
                out += qc;
                m_state = State::Text;
            } else {
                m_state = c == 0x1B ? State::StringEscape : State::String;
            }
            break;
        }
    }
    return out;
}

} // namespace sorrel
