// The mending of a program's output before libvterm reads it: libvterm 0.1 has gaps and
// faults that some streams reach, and the guard keeps them from being reached.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace sorrel {

class ScreenClusters;

// The stream is mended before libvterm 0.1 sees it, for gaps and faults of its own:
// - it knows DECSET 1047 and 1049 but not 47, the oldest switch to the alternate screen,
//   which some programs still send: 1047 is fed after it;
// - its string parser overruns a buffer on some device control strings, and it formats a
//   null string for status requests (DCS $ q) it does not know. It has no use for any
//   of those strings beyond status answers, so every DCS, SOS, PM and APC string is
//   cancelled as it opens and its body dropped, as xterm drops what it does not know;
//   status requests go unanswered;
// - it writes past its list of control sequence parameters when sub-parameters (:) run
//   long: parameters after the first dozen are dropped, as xterm ignores them; and it
//   overflows a parameter of many digits: each is capped at 65535, more than any
//   screen needs;
// - its UTF-8 decoders keep an unfinished sequence across controls, sequences and feeds,
//   and when a character then cuts it short they write one code point more than their
//   buffer holds; and they print C1 controls that come UTF-8 encoded (C2 80 to C2 9F) as
//   characters of width -1, which walk the cursor off the left edge, where inserting then
//   moves memory from outside the grid. So a multi-byte sequence is passed on only once
//   it is whole, a C1 control among them as U+00A0 (a blank), and one cut short as U+FFFD,
//   as the decoder shows it;
// - it restores a cursor saved before the screen shrank (DECRC) without fitting it to
//   the new size, and the next character is then written outside the grid. The guard
//   marks where in the stream a cursor may have been restored, so the screen can put it
//   back on the grid there;
// - a lone combining mark leaves it repeating a character of width 0, and a repeat
//   request (REP, CSI b) then loops for ever. Programs repeat plain ASCII characters
//   (ncurses sends the character itself first), so a repeat goes through only when the
//   last text the guard passed on was one; otherwise it is cancelled.
// And for what it lacks:
// - it ignores the column switch (DECCOLM, CSI ? 3 h/l). A terminal that does not resize
//   then still clears the screen, resets the margins and homes the cursor, unless the
//   program set DECNCSM (mode 95): that is fed after it;
// - it has no faint (SGR 2). Faint rides on its font attribute instead (font 1, SGR 11),
//   which no program uses for fonts: SGR 10 to 19 from the stream are dropped;
// - it hands operating system commands it does not know to a fallback without saying
//   how they ended, and it loses one whose body spans two writes. The guard holds each
//   body back until its end comes, and marks where it ended and with what, since an
//   answer ends as its query did;
// Sequences may be split anywhere between feeds.
class StreamGuard
{
public:
    // Text in the ground state goes to `clusters`, which writes it on; any other byte
    // ends the cluster it was reading.
    void setClusters(ScreenClusters *clusters) { m_clusters = clusters; }

    struct Cut
    {
        enum Kind : quint8
        {
            Refit,  // the cursor may be off the grid after this point
            OscBel, // an operating system command ended here with BEL
            OscSt,  // ... with ESC backslash
        };
        qsizetype at = 0; // offset in out
        Kind kind = Refit;
    };
    // cuts: points of interest in out, ascending.
    void filter(QByteArrayView bytes, QByteArray &out, QList<Cut> &cuts);

private:
    static constexpr int MaxSeparators = 12;
    static constexpr int MaxParameter = 65535;
    static constexpr int MaxOsc = 8192; // longer bodies are cut (a title, a link)

    enum class State
    {
        Ground,
        Escape,
        Csi,          // after ESC [
        Osc,          // an operating system command's body: no text
        OscEscape,    // an ESC inside it: ST, or the start of the next sequence
        String,       // a dropped string's body
        StringEscape, // an ESC inside it: ST, or the start of the next sequence
    };

    void step(char c, QByteArray &out);
    static int continuationsAfter(uchar u);
    void forward(char c, QByteArray &out);
    void escape(char c, QByteArray &out);
    void osc(char c, QByteArray &out);
    void csi(char c, QByteArray &out);
    void endParameter(QByteArray &out);
    bool rewriteSgr(QByteArray &out) const;

    enum class CsiPart
    {
        Leader,
        Parameters,
        Intermediates,
    };

    State m_state = State::Ground;
    CsiPart m_csi = CsiPart::Leader;
    bool m_private = false;
    int m_separators = 0;
    int m_parameter = 0;
    bool m_digits = false; // the parameter's digits, held back as m_parameter
    bool m_has47 = false;
    bool m_has3 = false;
    bool m_has95 = false;
    bool m_keepOnColumns = false; // DECNCSM: the column switch leaves the screen alone
    QByteArray m_osc;             // the body of an unfinished operating system command
    qsizetype m_csiStart = 0;     // where the current sequence's parameters begin in out
    bool m_repeatable = true;     // libvterm's last character is surely one of ASCII
    QList<Cut> *m_cuts = nullptr;
    ScreenClusters *m_clusters = nullptr;
    char m_sequence[6] = {}; // an unfinished UTF-8 sequence, held back
    int m_length = 0;
    int m_missing = 0; // its continuation bytes still to come
};

} // namespace sorrel
