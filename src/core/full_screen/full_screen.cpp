/*
 * Cuts terminal output at switches of the alternate screen and folds brief visits to it into
 * single pieces. A scanner joins what it held from the last chunk to the new one, tests each
 * escape and emits the text before every switch; the joining step then compacts that list in
 * place. The remaining functions tell whether a screen is drawn below a given row and word the
 * line that sums up a session.
 */
#include "core/full_screen/full_screen.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

constexpr char16_t Esc = 0x1b;
// Longer than any switch a program sends ("\e[?1049;1h" and the like), so the hold stays
// small whatever the output.
constexpr qsizetype MaxSequence = 32;

enum class Match
{
    No,
    Partial, // could still become a switch
    Enter,
    Leave,
};

// Reads a private mode sequence at `text`: ESC [ ? numbers separated by ; then h or l.
// `length` gets its length when it is complete.
Match readSwitch(QStringView text, qsizetype *length)
{
    // Text that ends within these three characters may still grow into a switch, so a lone ESC is
    // Partial.
    static constexpr char16_t Start[] = {Esc, u'[', u'?'};
    for (qsizetype i = 0; i < 3; ++i) {
        if (i >= text.size())
            return Match::Partial;
        if (text[i] != Start[i])
            return Match::No;
    }
    bool switches = false;
    int number = 0;
    for (qsizetype i = 3; i < std::min(text.size(), MaxSequence); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            // The cap keeps a long run of digits from overflowing, and the capped value matches no
            // switch.
            number = std::min(number * 10 + (c - u'0'), 100000);
            continue;
        }
        // Each number is tested when the character after it arrives: in `ESC[?1049;1h` the `;`
        // settles 1049, the later 1 leaves `switches` true, and `h` gives Enter with length 10.
        switches = switches || number == 47 || number == 1047 || number == 1049;
        number = 0;
        if (c == u';')
            continue;
        if (!switches || (c != u'h' && c != u'l'))
            return Match::No;
        *length = i + 1;
        return c == u'h' ? Match::Enter : Match::Leave;
    }
    // The text ran out or the limit was reached; giving up at 32 means at most 31 characters are
    // ever held.
    return text.size() < MaxSequence ? Match::Partial : Match::No;
}

} // namespace

QList<ScreenSwitchScanner::Piece> ScreenSwitchScanner::feed(const QString &chunk)
{
    QList<Piece> pieces;
    // Held text rules out this shortcut, since the chunk may complete its sequence.
    if (m_held.isEmpty() && !chunk.contains(QChar(Esc))) {
        pieces.append({chunk, Piece::None, {}});
        return pieces;
    }
    const QString text = std::exchange(m_held, QString()) + chunk;
    qsizetype from = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(QChar(Esc), at)) >= 0) {
        qsizetype length = 0;
        const Match match = readSwitch(QStringView(text).sliced(at), &length);
        if (match == Match::No) {
            // Only the ESC is passed over; `from` stays, so other sequences remain in the text of
            // the next piece.
            ++at;
            continue;
        }
        if (match == Match::Partial) {
            // Partial means the text ended inside the sequence, so nothing after it is lost by
            // returning here.
            m_held = text.sliced(at);
            pieces.append({text.sliced(from, at - from), Piece::None, {}});
            return pieces;
        }
        pieces.append({text.sliced(from, at - from),
                       match == Match::Enter ? Piece::Enter : Piece::Leave,
                       text.sliced(at, length)});
        at += length;
        from = at;
    }
    pieces.append({text.sliced(from), Piece::None, {}});
    return pieces;
}

QList<ScreenSwitchScanner::Piece> joinScreenFlashes(QList<ScreenSwitchScanner::Piece> pieces)
{
    using Piece = ScreenSwitchScanner::Piece;
    const auto flashAt = [&pieces](qsizetype i) {
        return i + 1 < pieces.size() && pieces[i].after == Piece::Enter &&
               pieces[i + 1].after == Piece::Leave && !pieces[i + 1].text.contains(QChar(Esc));
    };
    // `out` never overtakes `in`, so writing a result cannot overwrite a piece still to be read.
    // Enter, Leave, Enter, Leave, None, with no text before the second Enter, becomes one Flash
    // with `flashes` 2, then None.
    qsizetype in = 0, out = 0;
    while (in < pieces.size()) {
        if (!flashAt(in)) {
            if (out != in)
                pieces[out] = std::move(pieces[in]);
            ++in, ++out;
            continue;
        }
        Piece joined{std::move(pieces[in].text), Piece::Flash, {}};
        // Measured before the loop moves `in` past the first pair.
        joined.firstFlash = pieces[in].sequence.size() + pieces[in + 1].text.size() +
                            pieces[in + 1].sequence.size();
        // Each pair after the first starts with no text before it.
        for (bool first = true; flashAt(in) && (first || pieces[in].text.isEmpty());
             first = false, in += 2) {
            joined.sequence += pieces[in].sequence + pieces[in + 1].text + pieces[in + 1].sequence;
            ++joined.flashes;
        }
        pieces[out++] = std::move(joined);
    }
    pieces.resize(out);
    return pieces;
}

bool drewBelow(const TerminalScreen &screen, int rows)
{
    for (int row = rows; row < screen.rows(); ++row) {
        for (int column = 0; column < screen.columns(); ++column) {
            // An empty cell and a space both count as blank.
            const QString text = screen.cell(row, column).text;
            if (!text.isEmpty() && text != u" "_s)
                return true;
        }
    }
    return false;
}

QString fullScreenSummary(const QString &program, qint64 durationMs)
{
    // Negative durations count as zero and fractions are dropped: 59999 ms gives "59 s", and
    // 5400000 ms gives "1 h 30 min".
    const qint64 seconds = std::max<qint64>(durationMs, 0) / 1000;
    QString duration;
    if (seconds < 60)
        duration = u"%1 s"_s.arg(seconds);
    else if (seconds < 3600)
        duration = u"%1 min"_s.arg(seconds / 60);
    else
        duration = u"%1 h %2 min"_s.arg(seconds / 3600).arg(seconds / 60 % 60);
    // Both strings go in through one `arg` call, so a `%2` within the program's name is not
    // replaced.
    return u"%1: full-screen session, %2"_s.arg(program.isEmpty() ? u"program"_s : program,
                                                duration);
}

QString programOfCommand(const QString &command)
{
    static const QStringList launchers = {u"sudo"_s,    u"env"_s,   u"exec"_s,
                                          u"command"_s, u"nohup"_s, u"time"_s};
    const QStringList words = command.split(u' ', Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // `sudo -E A=1 /usr/bin/vim x` passes over three words here and below, then yields `vim`.
        if (launchers.contains(word) || word.startsWith(u'-'))
            continue;
        const qsizetype equals = word.indexOf(u'=');
        if (equals > 0 && !word.left(equals).contains(u'/'))
            continue; // NAME=value before the program
        // Without a slash `lastIndexOf` gives -1, so the whole word is kept.
        return word.sliced(word.lastIndexOf(u'/') + 1);
    }
    return QString();
}

} // namespace sorrel
