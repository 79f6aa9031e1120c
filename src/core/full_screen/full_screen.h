// Full-screen programs (editors, pagers, monitors) get a terminal screen of their own
// while they run: the output that follows their switch goes to the screen instead of the
// block, and keys go to them raw. Two things open one:
// - the switch to the alternate screen (DECSET 1049, 1047 or 47), seen in the output;
// - where the terminal's mode can be read, a running command's program that takes the
//   terminal out of line mode (a pager that keeps the normal screen, a REPL's editor).
#pragma once

#include "vt/terminal_screen.h"

#include <QList>
#include <QString>

namespace sorrel {

// Finds the switches to and from the alternate screen in output, however it is cut. A
// sequence cut at a chunk's end is held back until the next chunk tells what it is.
class ScreenSwitchScanner
{
public:
    struct Piece
    {
        enum Switch : quint8
        {
            None,
            Enter, // `sequence` switches to the alternate screen
            Leave, // `sequence` switches back
            // `sequence` switches to the alternate screen and back, `flashes` times over,
            // with no escape between (see joinScreenFlashes)
            Flash,
        };
        QString text; // output before the switch
        Switch after = None;
        QString sequence; // the switch itself (it may set other modes too)
        int flashes = 0;
        qsizetype firstFlash = 0; // the length of the first switch there and back, with
                                  // the text between
    };

    // The chunk's text in order, cut at each switch. Text with no escape in it comes back
    // as it is, unsplit and uncopied.
    QList<Piece> feed(const QString &chunk);
    // What is held back, given up (the output ended).
    QString takeHeld() { return std::exchange(m_held, QString()); }

private:
    QString m_held;
};

// Joins each switch to the alternate screen that the same chunk switches back from with
// no escape between (so no query that needs an answer), and the run of such pairs after
// it, into one Flash piece. What was drawn there could never be shown, since the views
// draw after the chunk; a program that toggles the screen thousands of times a chunk
// would otherwise open as many sessions.
QList<ScreenSwitchScanner::Piece> joinScreenFlashes(QList<ScreenSwitchScanner::Piece> pieces);

// One full-screen program's session on an instance.
struct FullScreenSession
{
    enum class Trigger : quint8
    {
        AlternateScreen, // ends when the program leaves it, or its command ends
        LineModeOff,     // ends when its command ends
    };

    FullScreenSession(Trigger trigger, int rows, int columns)
        : trigger(trigger), screen(rows, columns)
    {}

    Trigger trigger;
    TerminalScreen screen;
    QString program;      // the command's first word, for the line the block keeps
    qint64 openedAt = 0;  // the workspace's clock (ms)
    qsizetype block = -1; // the block whose command runs it; -1 when none is known
    bool typedTo = false; // the user sent it keys (a pager that quit at once got none)
    // A program of the shell's had the terminal when it opened, so the shell taking the
    // terminal back means the program has gone.
    bool programInFront = false;
    qint64 fedAt = 0; // when output last came (the workspace's clock)
    int retold = 0;   // times the size was told again after it opened
    // On the normal screen, what the program printed, as long as it stays below a
    // megabyte: a pager that showed all of it and quit by itself leaves it to the block
    // as a terminal would have shown it, colours and all.
    QString printed;
    bool printedWhole = true;
};

// Whether the screen shows anything below its first `rows` rows: a program that drew
// only there still draws for the height it had before.
bool drewBelow(const TerminalScreen &screen, int rows);

// The line a block keeps for a session: "vim: full-screen session, 2 min".
QString fullScreenSummary(const QString &program, qint64 durationMs);
// The program a command line starts, as a person would name it: the first word's file
// name, after any variable assignments and `sudo`/`env`/`exec`/`command`/`nohup`.
QString programOfCommand(const QString &command);

} // namespace sorrel
