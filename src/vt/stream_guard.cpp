#include "vt/stream_guard.h"

#include "vt/screen_clusters.h"

#include <algorithm>
#include <utility>

namespace sorrel {

// The steps are inline: they run for every byte, all of them from filter().

inline void StreamGuard::step(char c, QByteArray &out)
{
    if (m_state == State::String || m_state == State::StringEscape) {
        if (c == 0x18 || c == 0x1a) { // CAN and SUB end any string
            m_state = State::Ground;
        } else if (m_state == State::StringEscape && c != '\\') {
            out.append('\x1b'); // a new sequence ends the string as well
            m_state = State::Escape;
            forward(c, out); // NUL, DEL and controls leave libvterm in the escape
        } else {
            m_state = c == '\x1b' ? State::StringEscape : State::String;
            if (c == '\\')
                m_state = State::Ground; // ST
        }
        return;
    }
    if (m_missing > 0) {
        if (uchar(c) >= 0x80 && uchar(c) <= 0xBF) {
            m_sequence[m_length++] = c;
            if (--m_missing == 0) {
                if (uchar(m_sequence[0]) == 0xC2 && uchar(c) <= 0x9F)
                    m_sequence[1] = char(0xA0);
                for (int i = 0; i < m_length; ++i)
                    forward(m_sequence[i], out);
                m_length = 0;
            }
            return;
        }
        m_missing = 0;
        m_length = 0;
        for (const char b : {'\xEF', '\xBF', '\xBD'})
            forward(b, out);
    }
    if (const int missing = continuationsAfter(uchar(c)); missing > 0) {
        m_sequence[0] = c;
        m_length = 1;
        m_missing = missing;
        return;
    }
    forward(c, out);
}

// How many continuation bytes libvterm's decoder waits for after this byte.
inline int StreamGuard::continuationsAfter(uchar u)
{
    if (u < 0xC0 || u >= 0xFE)
        return 0;
    return u < 0xE0 ? 1 : u < 0xF0 ? 2 : u < 0xF8 ? 3 : u < 0xFC ? 4 : 5;
}

// One byte of the mended stream.
inline void StreamGuard::forward(char c, QByteArray &out)
{
    if (m_clusters) {
        if (m_state == State::Ground && uchar(c) >= 0x20 && c != '\x7f') {
            if (uchar(c) < 0x7F)
                m_repeatable = true;
            else if (uchar(c) >= 0x80)
                m_repeatable = false;
            m_clusters->text(c, out);
            return;
        }
        m_clusters->breakCluster(out);
    }
    if (m_state == State::Osc || m_state == State::OscEscape) {
        osc(c, out);
        return;
    }
    if (c == '\0' || c == '\x7f') { // libvterm passes over them in any sequence
        out.append(c);
        return;
    }
    if (c == '\x1b') {
        m_state = State::Escape;
        out.append(c);
        return;
    }
    if (c == 0x18 || c == 0x1a) {
        m_state = State::Ground;
        out.append(c);
        return;
    }
    switch (m_state) {
    case State::Escape:
        escape(c, out);
        return;
    case State::Csi:
        csi(c, out);
        return;
    default:
        if (uchar(c) >= 0x20 && uchar(c) < 0x7F)
            m_repeatable = true;
        else if (uchar(c) >= 0x80)
            m_repeatable = false;
        out.append(c);
        return;
    }
}

// A byte of an operating system command's body (its ESC ] is written): held back until
// the command ends, then written whole with its end.
inline void StreamGuard::osc(char c, QByteArray &out)
{
    if (m_state == State::OscEscape) {
        out.append(m_osc);
        m_osc.clear();
        out.append('\x1b');
        if (c == '\\') { // ST
            out.append(c);
            m_state = State::Ground;
            m_cuts->append({out.size(), Cut::OscSt});
            return;
        }
        m_state = State::Escape; // another sequence ends the command, as in libvterm
        forward(c, out);
        return;
    }
    if (c == '\a') {
        out.append(m_osc);
        m_osc.clear();
        out.append(c);
        m_state = State::Ground;
        m_cuts->append({out.size(), Cut::OscBel});
        return;
    }
    if (c == '\x1b') {
        m_state = State::OscEscape;
        return;
    }
    if (c == 0x18 || c == 0x1a) { // cancelled
        m_osc.clear();
        out.append(c);
        m_state = State::Ground;
        return;
    }
    if (uchar(c) >= 0x80)
        m_repeatable = false; // in case libvterm took it as text after all
    if (m_osc.size() < MaxOsc)
        m_osc.append(c);
}

// The byte after an ESC (the ESC is written).
inline void StreamGuard::escape(char c, QByteArray &out)
{
    out.append(c);
    if (uchar(c) >= 0x80)
        m_repeatable = false;
    // Controls act inside the sequence, intermediates (space to /) add to it, and
    // libvterm passes over bytes above ASCII there: the sequence goes on, and a [
    // after any of them still opens a control sequence for libvterm.
    if (uchar(c) <= 0x2F || uchar(c) >= 0x80)
        return;
    if (c == ']') {
        m_state = State::Osc;
    } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
        out.append('\x18'); // libvterm drops the string it was about to read
        m_state = State::String;
    } else if (c == '[') {
        m_state = State::Csi;
        m_csi = CsiPart::Leader;
        m_private = false;
        m_separators = 0;
        m_parameter = 0;
        m_digits = false;
        m_has47 = false;
        m_has3 = false;
        m_has95 = false;
        m_csiStart = out.size();
    } else {
        m_state = c == '\x1b' ? State::Escape : State::Ground;
        if (c == '8') // DECRC (or an alignment test after #: no harm)
            m_cuts->append({out.size(), Cut::Refit});
        if (c == 'c') // a full reset
            m_keepOnColumns = false;
    }
}

// libvterm reads a control sequence as leader bytes (< to ?), then parameters (digits,
// : and ;), then intermediates (space to /) and a final byte (@ to ~); any other byte
// ends it unfinished, and is swallowed. The guard follows the same steps, so that it
// never takes for a sequence what libvterm already left, or the other way round.
inline void StreamGuard::csi(char c, QByteArray &out)
{
    const auto u = uchar(c);
    if (u < 0x20) {
        out.append(c); // controls act inside a sequence without ending it
        return;
    }
    if (m_csi == CsiPart::Leader) {
        if (u >= 0x3C && u <= 0x3F) {
            m_private = m_private || c == '?';
            out.append(c);
            return;
        }
        m_csi = CsiPart::Parameters;
    }
    if (m_csi == CsiPart::Parameters) {
        if (c >= '0' && c <= '9') {
            // Held back as a number, capped; a dropped parameter's digits go nowhere.
            if (m_separators <= MaxSeparators) {
                m_parameter = std::min(m_parameter * 10 + (c - '0'), MaxParameter);
                m_digits = true;
            }
            return;
        }
        endParameter(out);
        if (c == ';' || c == ':') {
            if (++m_separators <= MaxSeparators)
                out.append(c);
            return;
        }
        m_csi = CsiPart::Intermediates;
    }
    if (u >= 0x20 && u <= 0x2F) {
        out.append(c);
        return;
    }
    m_state = State::Ground;
    if (u >= 0x40 && u <= 0x7E) { // the final byte
        const bool cancel =
            (c == 'b' && !m_repeatable) || (c == 'm' && !m_private && !rewriteSgr(out));
        out.append(cancel ? '\x18' : c);
        if (m_private && (c == 'h' || c == 'l')) {
            if (m_has47)
                out.append(c == 'h' ? "\x1b[?1047h" : "\x1b[?1047l");
            if (m_has95)
                m_keepOnColumns = c == 'h';
            if (m_has3 && !m_keepOnColumns)
                out.append("\x1b[r\x1b[2J\x1b[H");
        }
        return;
    }
    out.append(c); // ends the sequence unfinished for libvterm too
}

// The parameter being read ends: its digits go on, capped.
inline void StreamGuard::endParameter(QByteArray &out)
{
    if (m_digits)
        out.append(QByteArray::number(m_parameter));
    m_has47 = m_has47 || (m_digits && m_parameter == 47);
    m_has3 = m_has3 || (m_digits && m_parameter == 3);
    m_has95 = m_has95 || (m_digits && m_parameter == 95);
    m_digits = false;
    m_parameter = 0;
}

// The parameters of an SGR sequence, already written from m_csiStart on: faint becomes
// font 1, normal intensity ends both, and font choices from the stream go. Colour
// parameters (38;5;n, 38;2;r;g;b and their colon forms) are passed over whole.
// False when nothing is left of it: the sequence is then cancelled.
bool StreamGuard::rewriteSgr(QByteArray &out) const
{
    const QByteArray params = out.mid(m_csiStart);
    if (params.isEmpty() || params.contains('<') || params.contains('=') || params.contains('>'))
        return true; // a plain reset (the font too), or not an SGR of ours
    const QList<QByteArray> groups = params.split(';');
    QList<QByteArray> kept;
    bool fontReset = false;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QByteArray &group = groups.at(i);
        if (group.contains(':')) {
            kept.append(group);
            continue;
        }
        const int value = group.isEmpty() ? 0 : group.toInt();
        if (value == 38 || value == 48 || value == 58) {
            const qsizetype span = i + 1 < groups.size() ? (groups.at(i + 1) == "5"   ? 2
                                                            : groups.at(i + 1) == "2" ? 4
                                                                                      : 0)
                                                         : 0;
            for (qsizetype j = i; j <= std::min(i + span, groups.size() - 1); ++j)
                kept.append(groups.at(j));
            i += span;
        } else if (value == 2) {
            kept.append("11");
        } else if (value == 22) {
            kept.append("22");
            if (!std::exchange(fontReset, true))
                kept.append("10");
        } else if (value < 10 || value > 19) {
            kept.append(group);
        }
    }
    out.truncate(m_csiStart);
    out.append(kept.join(';'));
    return !kept.isEmpty();
}

void StreamGuard::filter(QByteArrayView bytes, QByteArray &out, QList<Cut> &cuts)
{
    out.reserve(out.size() + bytes.size());
    m_cuts = &cuts;
    for (const char c : bytes)
        step(c, out);
    if (m_clusters)
        m_clusters->endOfInput(out);
    m_cuts = nullptr;
}

} // namespace sorrel
