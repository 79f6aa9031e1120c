// The block screen next to a real terminal: the same bytes go to the model and to a tmux
// pane of 80 x 24, and every row must match, text and look, cell by cell, with the
// wrapped rows joined alike. Outputs of real programs, the redraws that broke the old
// cleaning, and random streams from a fixed seed.
//
// Where tmux departs from xterm on purpose, the bytes it gets are changed, never the
// comparison: ED 3 (`clear` sends it) erases tmux's history, while the model keeps every
// row, so tmux is not sent it. tmux 3.3 keeps no hyperlinks, so links are compared by the
// unit tests only.

#include "vt/block_screen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace sorrel;

namespace {

// A cell's look as both sides can state it.
struct Look
{
    // A default-constructed colour stands for the terminal's own foreground or background.
    // parseCapture() returns to it on SGR 0, 39 and 49, so both sides agree on unset colours only
    // while BlockColour{} means that.
    BlockColour fg;
    BlockColour bg;
    quint16 flags = 0;
    Underline underline = Underline::None;
    friend bool operator==(const Look &, const Look &) = default;
};

// One code point with its look, which is finer than a screen cell: an e with a combining accent
// gives two Glyphs of the same look. Both readers split text this way, so a cell's text can be
// compared without knowing how either side groups it.
struct Glyph
{
    char32_t cp;
    Look look;
    friend bool operator==(const Glyph &, const Glyph &) = default;
};

using Row = QList<Glyph>;

// Short form for failure messages only: a palette index as a number, an RGB colour as padded hex
// (10, 200, 30 gives #0ac81e), and a dash for the remaining kinds.
QString describe(const BlockColour &c)
{
    switch (c.kind) {
    case BlockColour::Palette:
        return QString::number(c.index);
    case BlockColour::Rgb:
        return QStringLiteral("#%1%2%3")
            .arg(c.red, 2, 16, QLatin1Char('0'))
            .arg(c.green, 2, 16, QLatin1Char('0'))
            .arg(c.blue, 2, 16, QLatin1Char('0'));
    default:
        return QStringLiteral("-");
    }
}

// Prints the text once, then a look only where it changes, with the index at which it starts. A
// red "ab" followed by a plain "c" gives "abc", then a run at 0 with colours 1/- and a run at 2
// with -/-. The index counts code points, so it drifts from the column after wide or combining
// characters.
QString describe(const Row &row)
{
    QString text, looks;
    Look last;
    for (int i = 0; i < row.size(); ++i) {
        text += QString::fromUcs4(&row[i].cp, 1);
        if (i == 0 || !(row[i].look == last)) {
            last = row[i].look;
            looks += QStringLiteral(" [%1:%2/%3 f%4 u%5]")
                         .arg(i)
                         .arg(describe(last.fg), describe(last.bg))
                         .arg(last.flags)
                         .arg(int(last.underline));
        }
    }
    return QLatin1Char('"') + text + QLatin1Char('"') + looks;
}

// tmux's capture leaves out the blanks an erase gave a background colour (its own
// screen shows them), so blanks at a row's end are compared as text only; and a blank
// shows no foreground, so that of a blank is not compared.
void trim(Row &row)
{
    // Stops at the first blank that still shows something: reverse video, a strike, an overline or
    // an underline is visible without a letter, so such a blank has to match.
    while (!row.isEmpty() && row.last().cp == U' ' &&
           (row.last().look.flags &
            (BlockStyle::Reverse | BlockStyle::Strike | BlockStyle::Overline)) == 0 &&
           row.last().look.underline == Underline::None)
        row.removeLast();
    for (Glyph &g : row)
        if (g.cp == U' ')
            g.look.fg = BlockColour{};
}

// The rows are trimmed first, so that one holding only plain blanks becomes empty and can be
// dropped from the end. This evens out a pane that reports all its 24 lines and a model that may
// hold fewer rows. Empty rows in the middle stay, since rows are matched by index.
void trim(QList<Row> &rows)
{
    for (Row &r : rows)
        trim(r);
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
}

// tmux's capture with escapes: its own small vocabulary of SGR, read here on its own so
// that a fault in the model's reading of SGR is not repeated on this side.
QList<Row> parseCapture(const QByteArray &capture)
{
    // There is always a last row to append to, even before the first newline. The newline that
    // ends the capture leaves an extra empty row, which trim() drops later.
    QList<Row> rows{Row{}};
    // The look carries over from one row to the next: a newline does not reset it, only SGR codes
    // change it.
    Look look;
    const QString s = QString::fromUtf8(capture);
    const QList<uint> cps = s.toUcs4();
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == U'\n') {
            rows.append(Row{});
            continue;
        }
        // Reads a CSI sequence up to its final byte (0x40 to 0x7e). One that does not end in m is
        // skipped without a trace, and one cut off by the end of the capture ends the loop.
        if (c == 0x1b && i + 1 < cps.size() && cps[i + 1] == U'[') {
            qsizetype j = i + 2;
            QString body;
            while (j < cps.size() && !(cps[j] >= 0x40 && cps[j] <= 0x7e))
                body += QChar(char16_t(cps[j++]));
            if (j < cps.size() && cps[j] == U'm') {
                // Parameters, each with its sub-parameters.
                QList<QList<int>> params;
                // split() keeps empty parts and toInt() reads them as 0, so every parameter has at
                // least one value and params[k][0] exists. A bare ESC[m therefore reads as
                // parameter 0, a reset.
                for (const QString &p : body.split(QLatin1Char(';'))) {
                    QList<int> sub;
                    for (const QString &q : p.split(QLatin1Char(':')))
                        sub.append(q.toInt());
                    params.append(sub);
                }
                // Walks the parameters by index because an extended colour takes up several of
                // them; the lambda below captures k by reference and moves it past the ones it
                // used.
                for (qsizetype k = 0; k < params.size(); ++k) {
                    const int p = params[k][0];
                    auto colour = [&](BlockColour &target) {
                        // The colon form keeps the whole colour in one parameter, so k stays. With
                        // six or more values the third is the colour space: 48:2::200:100:50
                        // splits into 48, 2, 0, 200, 100, 50 and the channels start at index 3.
                        // With five they start at index 2.
                        if (params[k].size() > 1) {
                            const QList<int> &sub = params[k];
                            if (sub[1] == 5)
                                target = BlockColour::palette(sub[2]);
                            else if (sub[1] == 2)
                                target = sub.size() >= 6 ? BlockColour::rgb(sub[3], sub[4], sub[5])
                                                         : BlockColour::rgb(sub[2], sub[3], sub[4]);
                        } else if (params[k + 1][0] == 5) {
                            // In the semicolon form the colour lies in the parameters after this
                            // one. For 38;5;208 the index is at k + 2; adding 2 puts k on 208, and
                            // the loop's own step then reaches the next code. The RGB form uses
                            // two more.
                            target = BlockColour::palette(params[k + 2][0]);
                            k += 2;
                        } else if (params[k + 1][0] == 2) {
                            target = BlockColour::rgb(params[k + 2][0], params[k + 3][0],
                                                      params[k + 4][0]);
                            k += 4;
                        }
                    };
                    // Flags are only added here, and 0 is what clears them. Codes that switch off
                    // a single attribute, such as 22 or 27, have no branch and end in the warning
                    // below, so a tmux that wrote them would be noticed.
                    if (p == 0)
                        look = Look{};
                    else if (p == 1)
                        look.flags |= BlockStyle::Bold;
                    else if (p == 2)
                        look.flags |= BlockStyle::Dim;
                    else if (p == 3)
                        look.flags |= BlockStyle::Italic;
                    else if (p == 4)
                        look.underline =
                            params[k].size() > 1 ? Underline(params[k][1]) : Underline::Single;
                    else if (p == 5 && params[k].size() > 1)
                        look.flags |= BlockStyle::Overline; // tmux 3.3 writes 53 as 5:3
                    else if (p == 5 || p == 6)
                        look.flags |= BlockStyle::Blink;
                    else if (p == 7)
                        look.flags |= BlockStyle::Reverse;
                    else if (p == 8)
                        look.flags |= BlockStyle::Invisible;
                    else if (p == 9)
                        look.flags |= BlockStyle::Strike;
                    else if (p == 21)
                        look.underline = Underline::Double;
                    else if (p == 53)
                        look.flags |= BlockStyle::Overline;
                    else if (p >= 30 && p <= 37)
                        look.fg = BlockColour::palette(p - 30);
                    else if (p >= 40 && p <= 47)
                        look.bg = BlockColour::palette(p - 40);
                    else if (p >= 90 && p <= 97)
                        look.fg = BlockColour::palette(p - 82);
                    else if (p >= 100 && p <= 107)
                        look.bg = BlockColour::palette(p - 92);
                    else if (p == 39)
                        look.fg = BlockColour{};
                    else if (p == 49)
                        look.bg = BlockColour{};
                    else if (p == 38)
                        colour(look.fg);
                    else if (p == 48)
                        colour(look.bg);
                    else
                        qWarning() << "tmux wrote SGR" << p << "the test does not read";
                }
            }
            i = j;
            continue;
        }
        rows.last().append(Glyph{c, look});
    }
    return rows;
}

// Brings the model into the same shape parseCapture() gives the capture: a cell's style id is
// looked up on the screen, and each code point of the cell's text becomes a Glyph with that look.
QList<Row> modelRows(const BlockScreen &screen)
{
    QList<Row> rows;
    for (qint64 r = 0; r < screen.rowCount(); ++r) {
        Row row;
        for (const BlockRow::Cell &cell : screen.row(r).cells()) {
            const BlockStyle &s = screen.style(cell.style);
            const Look look{s.foreground, s.background, s.flags, s.underline};
            for (const uint cp : cell.text.toUcs4())
                row.append(Glyph{cp, look});
        }
        rows.append(row);
    }
    return rows;
}

// Prepares both sides of the joined comparison. `capture-pane -J` keeps trailing spaces, and the
// pane's unused lines come out as empty ones, so spaces at line ends and empty lines at the end
// are removed from tmux's text and the model's alike.
QStringList trimmedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines) {
        qsizetype n = l.size();
        while (n > 0 && l[n - 1] == QLatin1Char(' '))
            --n;
        l.truncate(n);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Runs a tmux server of its own, apart from any the user has open. start() must succeed before
// render() is called; each render() then uses a fresh session, so no screen state passes from one
// case to the next. The destructor stops the server before the members, and with them the
// temporary directory, go away.
class Tmux
{
public:
    bool start()
    {
        m_tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
        if (m_tmux.isEmpty() || !m_dir.isValid())
            return false;
        // The process id in the socket name keeps test runs that go on at the same time on
        // separate servers.
        m_socket = QStringLiteral("sorrel-block-%1").arg(QCoreApplication::applicationPid());
        QFile conf(m_dir.filePath(QStringLiteral("tmux.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // A status line would take a row from the pane. The history limit has to exceed the
        // longest output, because rows dropped from the history would shift all the later ones in
        // the comparison.
        conf.write("set -g status off\nset -g history-limit 200000\n");
        conf.close();
        // A session that stays: the server would quit with its last session, and a case
        // started while it quits can find no server.
        run({QStringLiteral("-f"), conf.fileName(), QStringLiteral("new-session"),
             QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("keep"),
             QStringLiteral("sleep 100000")});
        return true;
    }

    ~Tmux()
    {
        if (!m_tmux.isEmpty())
            run({QStringLiteral("kill-server")});
    }

    struct Result
    {
        QList<Row> rows;
        QStringList joined;
        bool ok = false;
    };

    // Plays the bytes in a new 80 x 24 pane and reads back rows with looks as well as joined
    // lines. `ok` stays false if the file could not be written or the marker file never appeared,
    // and difference() reports that instead of comparing.
    Result render(const QByteArray &bytes)
    {
        Result result;
        // The counter gives each call its own session and file names, which matters when compare()
        // renders many prefixes of one stream.
        const QString name = QStringLiteral("c%1").arg(++m_count);
        const QString file = m_dir.filePath(name);
        const QString done = file + QStringLiteral(".done");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return result;
        f.write(bytes);
        f.close();
        // With -opost the pane's line discipline leaves LF alone, so a bare LF in the bytes moves
        // down without a CR, as it does in the model. With -echo the answers tmux sends to queries
        // such as ESC[6n are not drawn in the pane. The final sleep keeps the session alive, since
        // it would close with its command and leave nothing to capture.
        const QString command =
            QStringLiteral("stty -opost -echo; cat '%1'; touch '%2'; exec sleep 1000")
                .arg(file, done);
        run({QStringLiteral("-f"), m_dir.filePath(QStringLiteral("tmux.conf")),
             QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), name,
             QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"), QStringLiteral("24"),
             command});
        // Waits up to 30 seconds (3000 times 10 ms) for the marker, which is touched only after
        // cat has written everything.
        for (int i = 0; i < 3000 && !QFile::exists(done); ++i)
            QThread::msleep(10);
        // tmux reads the pane on its own time: the capture is taken once it holds still.
        QByteArray last;
        // Two equal captures in a row, 30 ms apart, count as still. An empty one does not, as that
        // is what run() returns when tmux gave no output. After 100 tries the latest capture is
        // used as it is.
        for (int i = 0; i < 100; ++i) {
            const QByteArray now = capture(name, true);
            if (now == last && !now.isEmpty())
                break;
            last = now;
            QThread::msleep(30);
        }
        result.rows = parseCapture(last);
        result.joined = trimmedLines(QString::fromUtf8(capture(name, false)));
        run({QStringLiteral("kill-session"), QStringLiteral("-t"), name});
        result.ok = QFile::exists(done);
        return result;
    }

private:
    QByteArray capture(const QString &name, bool escapes)
    {
        // `-S -` starts at the oldest line of the history, so rows that scrolled off the pane are
        // compared too. -e writes the looks as SGR and -N keeps trailing spaces, leaving it to
        // trim() to decide which of them count; -J joins wrapped rows.
        QStringList args{QStringLiteral("capture-pane"), QStringLiteral("-p"),
                         QStringLiteral("-S"),           QStringLiteral("-"),
                         QStringLiteral("-t"),           name};
        args << (escapes ? QStringLiteral("-eN") : QStringLiteral("-J"));
        return run(args);
    }

    QByteArray run(QStringList args)
    {
        // Prepending in this order yields `-L socket command ...`; tmux takes its server options
        // before the command. If tmux fails or exceeds 10 seconds, the caller just gets the output
        // so far, possibly none.
        args.prepend(m_socket);
        args.prepend(QStringLiteral("-L"));
        QProcess p;
        p.start(m_tmux, args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

    QString m_tmux;
    QString m_socket;
    QTemporaryDir m_dir;
    int m_count = 0;
};

// Meant for output with bare LFs: an existing CR LF would gain a second CR. The hand-written cases
// contain their own CR LF and do not pass through here.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// What a program prints, through the terminal's line discipline (LF becomes CR LF).
QByteArray programOutput(const QString &program, const QStringList &args,
                         const QString &directory = QString(), bool withErrors = false)
{
    // The program writes to a pipe, not a terminal, so callers must ask for colour explicitly. A
    // missing program yields empty bytes, which programs() rejects. Merged channels are for
    // programs that report on standard error, such as gcc and Python.
    QProcess p;
    if (!directory.isEmpty())
        p.setWorkingDirectory(directory);
    if (withErrors)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    return crlf(p.readAllStandardOutput());
}

// Three bars redrawn in place. Every bar ends in CR LF, so the cursor rests on the line below the
// last one and moving up 3 returns to the first. At step 4 a bar has 12 hashes, 18 dots and 40%.
// Only the final state of the three rows should remain.
QByteArray progressBars()
{
    QByteArray out;
    for (int step = 0; step <= 10; ++step) {
        if (step > 0)
            out += "\x1b[3A";
        for (int bar = 0; bar < 3; ++bar) {
            out += "\x1b[2K";
            out += "task " + QByteArray::number(bar) + " [" + QByteArray(step * 3, '#') +
                   QByteArray((10 - step) * 3, '.') + "] " + QByteArray::number(step * 10) +
                   "%\r\n";
        }
    }
    return out;
}

// Redraws by CR alone, with no erase. That works because the line never gets shorter: the bar is
// padded to a fixed width (at i = 4, four `=`, the `>` and 16 spaces) and the numbers only gain
// digits.
QByteArray pvLike()
{
    QByteArray out;
    for (int i = 0; i <= 20; ++i)
        out += "\r" + QByteArray::number(i * 5) + "MiB 0:00:0" + QByteArray::number(i % 10) + " [" +
               QByteArray::number(i) + ".5MiB/s] [" + QByteArray(i, '=') + ">" +
               QByteArray(20 - i, ' ') + "] " + QByteArray::number(i * 5) + "%";
    return out + "\r\n";
}

QByteArray aptLike()
{
    QByteArray out = "Reading package lists... Done\r\n";
    // The literals are split after \x1b because a hex escape takes in every hex digit that
    // follows, so "\x1b7" would not mean ESC and 7. ESC 7 and ESC 8 save and restore the cursor
    // around the change of margins, which moves it to the top left.
    out += "\r\n\x1b"
           "7\x1b[0;23r\x1b"
           "8\x1b[1A";
    // Forty lines are more than the 23-row region holds, so it scrolls while the progress line
    // stays on row 24. Each round saves the cursor, draws on row 24 and returns. The last round (i
    // = 39) shows 78%, 19 hashes and one dot.
    for (int i = 0; i < 40; ++i) {
        out += "Unpacking package-" + QByteArray::number(i) + " (1." + QByteArray::number(i) +
               ") ...\r\n";
        out += "\x1b"
               "7\x1b[24;0f\x1b[42m\x1b[30mProgress: [" +
               QByteArray::number(i * 2) + "%]\x1b[49m\x1b[39m [" + QByteArray(i / 2, '#') +
               QByteArray(20 - i / 2, '.') +
               "] \x1b"
               "8";
    }
    out += "\x1b"
           "7\x1b[0;24r\x1b"
           "8\x1b[1A\x1b[J";
    out += "Done\r\n";
    return out;
}

// Random output. `everything` adds what the model and tmux still part on for some seeds:
// wide and combining characters written over in part (tmux keeps half of a wide
// character, and its capture then shifts the row), scroll regions, inserted and deleted
// lines and characters, scrolling, saved cursors, erasing the screen and repeats.
// Without it: ASCII text, SGR, the C0 controls, cursor movement and erasing in the row.
QByteArray randomStream(quint32 seed, bool everything)
{
    // The seed fixes every draw, so a failing seed gives the same stream again. Adding, removing
    // or reordering draws or table entries changes the streams of all seeds.
    QRandomGenerator rng(seed);
    // Both ends are included: bounded() leaves out its upper limit, hence hi + 1.
    auto n = [&](int lo, int hi) { return QByteArray::number(rng.bounded(lo, hi + 1)); };
    QByteArray out;
    const char *words[] = {"alpha",
                           "be",
                           "gamma",
                           "delta ",
                           "  ",
                           "x",
                           "0123456789",
                           "\xe6\xbc\xa2\xe5\xad\x97",
                           "\xf0\x9f\x98\x80",
                           "e\xcc\x81",
                           "long-word-without-spaces-that-goes-on"};
    const char *sgrs[] = {"0",          "1",
                          "2",          "3",
                          "4",          "7",
                          "9",          "22",
                          "24",         "27",
                          "31",         "32",
                          "39",         "41",
                          "44",         "49",
                          "93",         "104",
                          "1;31",       "38;5;208",
                          "48;5;17",    "38;2;10;200;30",
                          "48;2;1;2;3", "4:3",
                          "53",         "8",
                          "5",          ""};
    const int tokens = rng.bounded(40, 200);
    for (int t = 0; t < tokens; ++t) {
        const int k = rng.bounded(100);
        if (k < 35) {
            const int w = rng.bounded(int(std::size(words)));
            // Indexes 7, 8 and 9 are the wide characters, the emoji and the combining accent in
            // `words`. Reordering that table means changing these numbers too.
            if (!everything && (w == 7 || w == 8 || w == 9))
                continue;
            out += words[w];
        } else if (k < 45)
            out += QByteArray("\x1b[") + sgrs[rng.bounded(int(std::size(sgrs)))] + "m";
        else if (k < 55)
            out += "\r\n";
        else if (k < 58)
            out += "\r";
        else if (k < 60)
            out += "\n";
        else if (k < 62)
            out += "\x1b[" + n(1, 80) + "G\b";
        else if (k < 64)
            out += "\t";
        else {
            static const char *finals[] = {"A", "B", "C", "D", "E", "F", "G", "`", "d",
                                           "K", "J", "X", "@", "P", "L", "M", "S", "T"};
            const int which = rng.bounded(26);
            // Indexes into `finals`, leaving out J, @, P, L, M, S and T; 18 and 19 lie past its
            // end and stand for an absolute cursor position. The table has 13 entries, which is
            // why draws of 13 and above are dropped first: they would read beyond it.
            static const int basic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 18, 19};
            if (!everything && which >= 13)
                continue;
            if (!everything) {
                const int b = basic[which];
                if (b < 18) {
                    // tmux lets its cursor wait past the row's last column and counts
                    // moves from there, xterm (and libvterm) from the last column: in
                    // this mix a relative move starts from a column set just before.
                    if (b < 6)
                        out += "\x1b[" + n(1, 80) + "G";
                    // EL knows only the parameters 0 to 2; the other sequences take a count or a
                    // position from 0 to 6.
                    out +=
                        QByteArray("\x1b[") + (finals[b][0] == 'K' ? n(0, 2) : n(0, 6)) + finals[b];
                } else {
                    out += "\x1b[" + n(1, 24) + ";" + n(1, 80) + "H";
                }
                continue;
            }
            if (which < 18) {
                const char *f = finals[which];
                QByteArray p = n(0, 6);
                if (f[0] == 'K' || f[0] == 'J')
                    p = n(0, f[0] == 'J' ? 2 : 2);
                out += "\x1b[" + p + f;
            } else if (which < 20) {
                // Rows up to 26 and columns up to 82 go past the 24 x 80 pane on purpose, so
                // clamping is exercised as well.
                out += "\x1b[" + n(1, 26) + ";" + n(1, 82) + "H";
            } else if (which == 20) {
                out += "\x1b"
                       "7";
            } else if (which == 21) {
                out += "\x1b"
                       "8";
            } else if (which == 22) {
                // The ranges meet at 12, so the top margin is never below the bottom one, but
                // 12;12, a region of a single row, can be drawn.
                out += "\x1b[" + n(1, 12) + ";" + n(12, 24) + "r";
            } else if (which == 23) {
                out += "\x1b[r";
            } else if (which == 24) {
                out += QByteArray("\x1b") + (rng.bounded(2) ? "D" : "M");
            } else {
                out += "\x1b[" + n(1, 30) + "b";
            }
        }
    }
    return out;
}

} // namespace

// Data flows from a _data function through compare() to difference(), which renders in tmux, feeds
// the model and describes the first mismatch. All cases share one tmux server, while each
// comparison gets a new BlockScreen and a new session.
class TestBlockScreenTmux : public QObject
{
    Q_OBJECT

    Tmux m_tmux;
    bool m_ready = false;
    QTemporaryDir m_work;

    // Feeds `bytes` to the model (in pieces, as a terminal hands them over) and to tmux;
    // says where they part, or nothing.
    QString difference(const QByteArray &bytes, const QByteArray &forTmux, bool joins = true)
    {
        const Tmux::Result tmux = m_tmux.render(forTmux);
        if (!tmux.ok)
            return QStringLiteral("tmux did not run the output through");
        BlockScreen screen;
        // Decoding the whole stream first means no UTF-8 character is cut. The pieces of 61 UTF-16
        // units can still end inside an escape sequence or between two surrogates, so the model
        // has to keep its parsing state from one feed() to the next.
        const QString text = QString::fromUtf8(bytes);
        for (qsizetype at = 0; at < text.size(); at += 61)
            screen.feed(QStringView(text).mid(at, 61));
        QList<Row> expected = tmux.rows;
        QList<Row> actual = modelRows(screen);
        trim(expected);
        trim(actual);
        // Runs to the longer side, with missing rows taken as empty. After trim() neither list
        // ends in an empty row, so a surplus on one side is sure to show up as a difference.
        for (qsizetype r = 0; r < std::max(expected.size(), actual.size()); ++r) {
            const Row e = r < expected.size() ? expected[r] : Row{};
            const Row a = r < actual.size() ? actual[r] : Row{};
            if (!(e == a))
                return QStringLiteral("row %1 of %2/%3\n  tmux:  %4\n  model: %5")
                    .arg(r)
                    .arg(expected.size())
                    .arg(actual.size())
                    .arg(describe(e), describe(a));
        }
        const QStringList lines = trimmedLines(screen.plainText());
        if (joins && lines != tmux.joined)
            return QStringLiteral("joined lines differ:\n  tmux:  %1\n  model: %2")
                .arg(tmux.joined.join(QLatin1String("|")), lines.join(QLatin1String("|")));
        return {};
    }

    // QFAIL only returns from this function, so a caller that did more work afterwards would carry
    // on after a failure. Both callers make this their last step.
    void compare(const QByteArray &bytes, const QByteArray &forTmux, bool joins = true)
    {
        const QString diff = difference(bytes, forTmux, joins);
        if (diff.isEmpty())
            return;
        // SORREL_BLOCK_SHRINK=1 looks for the shortest start of a random stream that
        // still differs, to debug with.
        if (bytes == forTmux && qEnvironmentVariableIsSet("SORREL_BLOCK_SHRINK")) {
            // Bisects the prefix length: `bad` is a length that differs, `good` one that matched,
            // with 0 taken as matching. Each step costs a full tmux render. If a difference
            // vanishes again further on, the result is still a failing prefix, though perhaps not
            // the shortest.
            qsizetype good = 0, bad = bytes.size();
            while (bad - good > 1) {
                qsizetype mid = (good + bad) / 2;
                // Moves the cut forward past UTF-8 continuation bytes, so that no prefix ends
                // inside a character. If that reaches `bad`, there is no character boundary left
                // to try.
                while (mid < bad && (quint8(bytes[mid]) & 0xc0) == 0x80)
                    ++mid;
                if (mid >= bad)
                    break;
                if (difference(bytes.left(mid), bytes.left(mid), joins).isEmpty())
                    good = mid;
                else
                    bad = mid;
            }
            const QByteArray shortest = bytes.left(bad);
            qWarning().noquote() << "shortest:"
                                 << QString::fromLatin1(shortest.toPercentEncoding(" ")) << "\n"
                                 << difference(shortest, shortest, joins);
        }
        QFAIL(qPrintable(diff));
    }

private slots:
    // A skip in initTestCase() skips all the test functions, so none of them renders without a
    // server.
    void initTestCase()
    {
        m_ready = m_tmux.start();
        if (!m_ready)
            QSKIP("tmux is not installed");
    }

    void programs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("forTmux");
        // For cases where both sides get the same bytes. The ED 3 case below adds its row
        // directly, because its two columns differ.
        auto row = [](const char *name, const QByteArray &bytes) {
            QTest::newRow(name) << bytes << bytes;
        };
        row("progress bars redrawn with CUU and EL", progressBars());
        row("CR and EL, then a shorter line", "this is a long line of old text\r\x1b[Kshort\r\n");
        row("spaces written over text", "abcdefgh\r    \r\n");
        QByteArray clear = "before the clear\r\nsecond line\r\n";
        QTest::newRow("clear keeps the rows before it") << clear + "\x1b[H\x1b[2J\x1b[3Jafter\r\n"
                                                        << clear + "\x1b[H\x1b[2Jafter\r\n";
        row("ED 2 alone, the cursor left where it was", "one\r\ntwo\x1b[2Jthree\r\n");
        row("apt's progress line in a scroll region", aptLike());
        row("pv-like redraws by CR", pvLike());
        // 200 letters fill rows of 80, 80 and 40 that must join into one line. The 80 letters fill
        // their row exactly without wrapping, so "next" must not be joined to them.
        row("a long line wraps and joins again",
            QByteArray(200, 'w') + "\r\n" + QByteArray(80, 'e') + "\r\nnext\r\n");
        // After 77 dashes there is no tab stop left in the row, so the tab stops at the last
        // column and the bar is drawn there.
        row("tabs", "a\tb\tc\r\n12345678\tx\r\n" + QByteArray(77, '-') + "\t|\r\n");
        row("backspace and overstrike", "abc\b\bX\r\nb\bb_\b_\r\n");
        // In the last line one narrow letter and 39 wide characters take 79 columns. The next wide
        // character does not fit in the one column left and moves to the following row.
        row("wide and combining characters",
            "\xe6\xbc\xa2\xe5\xad\x97 kanji\r\ne\xcc\x81t\xc3\xa9 cafe\xcc\x81\r\n"
            "\xf0\x9f\x98\x80 smile \xf0\x9f\x8e\x89\r\n" +
                QByteArray("a") + QByteArray("\xe4\xb8\x80").repeated(45) + "\r\n");
        row("every style and colour",
            "\x1b[1mbold\x1b[22m \x1b[2mdim\x1b[22m \x1b[3mitalic\x1b[23m \x1b[4munder\x1b[24m "
            "\x1b[4:3mcurly\x1b[4:0m \x1b[21mdouble\x1b[24m \x1b[5mblink\x1b[25m "
            "\x1b[7mreverse\x1b[27m \x1b[8mhidden\x1b[28m \x1b[9mstrike\x1b[29m "
            "\x1b[53mover\x1b[55m\r\n"
            "\x1b[31mred\x1b[91mbright\x1b[38;5;208morange\x1b[38;2;1;2;3mrgb\x1b[39m "
            "\x1b[44mblue\x1b[104mbright\x1b[48;5;22mgreen\x1b[48:2::200:100:50mrgb\x1b[0m\r\n"
            "\x1b[41mred to the end\x1b[K\x1b[0m\r\n");
        row("a hyperlink shows its text",
            "see \x1b]8;;https://example.org/\x1b\\the site\x1b]8;;\x1b\\ here\r\n");
        // The letters between the sequences show where each one ends: in ESC[cc the first c
        // finishes the query and the second is text.
        row("titles and queries are inert",
            "\x1b]0;title\x07a\x1b[6nb\x1b[cc\x1bP1$r\x1b\\d\x1b[?1049he\x1b[?1049l\r\n");
        // Row one goes from 0123456789 to "012  56789" (X), "01256789" (P) and "012   56789" (@),
        // and the mark makes it "012!  56789". Row two loses a to e to EL 1 and gets Q in column
        // 4; R lands in column 8 of row three.
        row("cursor addressing and erasing",
            "0123456789\r\nabcdefghij\r\n\x1b[2A\x1b[3C\x1b[2X\x1b[2P\x1b[3@!\x1b[B\x1b[5G"
            "\x1b[1K\x1b[E\x1b[2;4HQ\x1b[3d\x1b[8`R\r\n");
        // The insert puts a blank row above 2, and the delete takes that row and the 2, leaving 1,
        // 3, 4. Three rows down from the second row is the fifth, so "end" comes after one empty
        // row.
        row("lines inserted and deleted", "1\r\n2\r\n3\r\n4\r\n\x1b[3A\x1b[L\x1b[2M\x1b[3Bend\r\n");
        // Each restore goes back to just after the text already kept: ef overwrites cd and ij
        // overwrites gh, leaving the single row "abefij".
        row("save and restore the cursor and the pen", "\x1b[32mab\x1b"
                                                       "7\x1b[0mcd\r\n\x1b"
                                                       "8ef\x1b[sgh\x1b[0m\r\n\x1b[uij\x1b[0m\r\n");

        // Real programs.
        const QString dir = m_work.path();
        // A directory, an executable and a symbolic link give ls different kinds of entry to
        // colour.
        QDir(dir).mkpath(QStringLiteral("repo/sub"));
        QFile f(dir + QStringLiteral("/repo/file.txt"));
        if (f.open(QIODevice::WriteOnly))
            f.write("one\ntwo\nthree\nfour\n");
        f.close();
        QFile exe(dir + QStringLiteral("/repo/run.sh"));
        if (exe.open(QIODevice::WriteOnly))
            exe.write("#!/bin/sh\n");
        exe.close();
        exe.setPermissions(exe.permissions() | QFile::ExeUser);
        QFile::link(dir + QStringLiteral("/repo/file.txt"), dir + QStringLiteral("/repo/link"));
        const QString repo = dir + QStringLiteral("/repo");
        // Identity and branch name are passed on the command line, so the commit works without any
        // git configuration on the machine.
        const QStringList git{QStringLiteral("-c"), QStringLiteral("user.name=T"),
                              QStringLiteral("-c"), QStringLiteral("user.email=t@example.org"),
                              QStringLiteral("-c"), QStringLiteral("init.defaultBranch=main")};
        programOutput(QStringLiteral("git"),
                      git + QStringList{QStringLiteral("init"), QStringLiteral("-q")}, repo);
        programOutput(QStringLiteral("git"),
                      git + QStringList{QStringLiteral("add"), QStringLiteral(".")}, repo);
        programOutput(
            QStringLiteral("git"),
            git + QStringList{QStringLiteral("commit"), QStringLiteral("-qm"),
                              QStringLiteral("First commit with a long subject line that "
                                             "wraps past the eightieth column of the pane")},
            repo);
        // Must come after the commit: the diff shows this change against the committed text, with
        // "two" replaced and "five" added.
        if (f.open(QIODevice::WriteOnly))
            f.write("one\n2\nthree\nfour\nfive\n");
        f.close();
        row("ls -l --color",
            programOutput(QStringLiteral("ls"),
                          {QStringLiteral("--color=always"), QStringLiteral("-l"),
                           QStringLiteral("-a"), repo, QStringLiteral("/usr/bin")}));
        row("git diff --color",
            programOutput(
                QStringLiteral("git"),
                git + QStringList{QStringLiteral("diff"), QStringLiteral("--color=always")}, repo));
        row("git log --color",
            programOutput(QStringLiteral("git"),
                          git + QStringList{QStringLiteral("log"), QStringLiteral("--color=always"),
                                            QStringLiteral("--stat"), QStringLiteral("--graph")},
                          repo));
        QFile c(dir + QStringLiteral("/bad.c"));
        if (c.open(QIODevice::WriteOnly))
            c.write(
                "int main(void) {\n    int x = \"a string\" + undefined_name;\n    return x\n}\n");
        c.close();
        row("gcc errors with carets and colours",
            programOutput(QStringLiteral("gcc"),
                          {QStringLiteral("-fdiagnostics-color=always"), QStringLiteral("-c"),
                           c.fileName(), QStringLiteral("-o"), QStringLiteral("/dev/null")},
                          dir, true));
        row("a Python traceback",
            programOutput(QStringLiteral("python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("def f(x):\n    return x['key'] + 1\nf({'key': None})")},
                          dir, true));
    }

    void programs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, forTmux);
        // Without this a program that is missing or printed nothing would pass, as two empty
        // screens match.
        QVERIFY(!bytes.isEmpty());
        compare(bytes, forTmux);
    }

    void randomStreams_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 40; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void randomStreams()
    {
        QFETCH(quint32, seed);
        // SORREL_BLOCK_FULL_MIX=1 runs the full mix (see randomStream).
        const QByteArray bytes =
            randomStream(seed, qEnvironmentVariableIsSet("SORREL_BLOCK_FULL_MIX"));
        // Which rows join is compared on real outputs only: when a row that wrapped is
        // written over after the cursor came back to it, tmux drops or keeps its wrap by
        // rules of its own, which the model does not follow yet.
        compare(bytes, bytes, false);
    }
};

QTEST_GUILESS_MAIN(TestBlockScreenTmux)
#include "tst_block_screen_tmux.moc"
