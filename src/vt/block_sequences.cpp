// Escape and CSI sequences other than SGR: passed to libvterm re-encoded, or handled here.
#include "vt/block_screen_private.h"

#include <algorithm>

namespace sorrel {

std::string BlockScreen::Private::reencode(char final, int count, int fallback) const
{
    std::string s = "\x1b[";
    for (int i = 0; i < count; ++i) {
        if (i)
            s.push_back(';');
        s += std::to_string(param(i, fallback));
    }
    s.push_back(final);
    return s;
}

void BlockScreen::Private::repeat(int n)
{
    if (!lastCellValid || lastSingle == 0)
        return;
    n = std::min(n, rows * cols);
    QString unit;
    appendUtf16(unit, lastSingle);
    for (int k = 0; k < n; ++k)
        text(reinterpret_cast<const char16_t *>(unit.utf16()), 0, unit.size());
    lastSingle = 0; // a sequence came after the character: a second REP has none to repeat
}

// What a program draws on the alternate screen is not the block's output: it is left
// out, and with 1049 the cursor comes back where it was.
void BlockScreen::Private::alternateScreen(bool on, bool withCursor)
{
    if (on == altScreen)
        return;
    breakClusters();
    flush();
    if (on && withCursor) {
        altRow = row;
        altCol = col;
        if (inVterm) {
            VTermPos pos;
            vterm_state_get_cursorpos(state, &pos);
            altRow = pos.row;
            altCol = pos.col;
        }
    }
    altScreen = on;
    if (!on && withCursor) {
        if (inVterm) {
            sendVterm(cup(altRow, std::min(altCol, cols - 1)));
        } else {
            row = altRow;
            col = altCol;
        }
    }
}

void BlockScreen::Private::csi(char16_t final)
{
    if (csiBroken)
        return;
    if (altScreen && !(csiLeader == u'?' && (final == u'h' || final == u'l')))
        return;
    if (csiLeader == 0 && csiIntermediate == 0 && final == u'm') {
        sgr();
        return;
    }
    if (csiLeader == u'?' && csiIntermediate == 0 && (final == u'h' || final == u'l')) {
        for (int i = 0; i < paramCount; ++i)
            if (params[size_t(i)] == 47 || params[size_t(i)] == 1047 || params[size_t(i)] == 1049)
                alternateScreen(final == u'h', params[size_t(i)] == 1049);
        if (altScreen)
            return;
        for (int i = 0; i < paramCount; ++i)
            if (params[size_t(i)] == 7) {
                breakClusters();
                autowrap = final == u'h';
                sendVterm(final == u'h' ? "\x1b[?7h" : "\x1b[?7l");
                if (!autowrap) {
                    // A cursor waiting at the row's end waits no more: the next character
                    // takes the last column, as in xterm.
                    sendVterm("\x1b[" + std::to_string(vtermCursor().col + 1) + 'G');
                }
            }
        return;
    }
    if (csiLeader != 0 || csiIntermediate != 0)
        return;
    switch (final) {
    case u'K':
        breakClusters();
        if (param(0, 0) <= 2) {
            if (!inVterm || leaveVterm()) {
                if (col < cols) {
                    settlePen();
                    const int mode = param(0, 0);
                    eraseInRow(row, mode == 0 ? col : 0, mode == 1 ? col + 1 : cols);
                    return;
                }
            }
            sendVterm(reencode('K', 1, 0));
        }
        return;
    case u'J': {
        breakClusters();
        const int mode = param(0, 0);
        int r = row, c = col;
        if (inVterm) {
            flush();
            VTermPos pos;
            vterm_state_get_cursorpos(state, &pos);
            r = pos.row;
            c = pos.col;
        }
        // An erase from the top left is a clear when it erases something: a shell that
        // tidies its prompt's line with one (zsh) clears nothing.
        if (mode == 2 || (mode == 0 && r == 0 && c == 0 && liveHasText())) {
            clearScreen();
            return;
        }
        if (mode <= 1)
            sendVterm(reencode('J', 1, 0));
        return; // ED 3 would drop the history: rows are kept
    }
    case u'@':
    case u'P':
        breakClusters();
        if (regionSet) {
            const VTermPos pos = vtermCursor();
            if (pos.row < regionTop || pos.row > regionBottom) {
                // libvterm shifts no cells in a row outside the scroll region; xterm does.
                sendVterm("\x1b[r" + cup(pos.row, pos.col) + reencode(char(final), 1, 1) + "\x1b[" +
                          std::to_string(regionTop + 1) + ';' + std::to_string(regionBottom + 1) +
                          'r' + cup(pos.row, pos.col));
                return;
            }
        }
        sendVterm(reencode(char(final), 1, 1));
        return;
    case u'A':
    case u'B':
    case u'E':
    case u'F':
        breakClusters();
        if (regionSet) {
            // A cursor in the scroll region stops at its margin, as in xterm and tmux;
            // libvterm stops only at the screen's edge.
            const VTermPos pos = vtermCursor();
            const bool up = final == u'A' || final == u'F';
            const int room = up ? (pos.row >= regionTop ? pos.row - regionTop : pos.row)
                                : (pos.row <= regionBottom ? regionBottom - pos.row
                                                           : rows - 1 - pos.row);
            const int count = std::min(std::max(param(0, 1), 1), room);
            if (count > 0)
                sendVterm("\x1b[" + std::to_string(count) + char(final));
            else if (final == u'E' || final == u'F')
                sendVterm("\r");
            return;
        }
        sendVterm(reencode(char(final), 1, 1));
        return;
    case u'C':
    case u'D':
    case u'G':
    case u'`':
    case u'a':
    case u'd':
    case u'e':
    case u'X':
    case u'L':
    case u'S':
    case u'T':
    case u'I':
    case u'Z':
        breakClusters();
        sendVterm(reencode(char(final), 1, 1));
        return;
    case u'M':
        breakClusters();
        sendVterm(reencode('M', 1, 1), true);
        return;
    case u'H':
    case u'f':
        breakClusters();
        sendVterm(reencode('H', 2, 1));
        return;
    case u'r': {
        breakClusters();
        const int top = std::max(param(0, 1), 1);
        const int bottom = param(1, rows) == 0 ? rows : std::min(param(1, rows), rows);
        // A region of less than two rows is refused, and the cursor stays, as xterm has it.
        if (top >= bottom)
            return;
        regionSet = !(top == 1 && bottom == rows);
        regionTop = top - 1;
        regionBottom = bottom - 1;
        // The cursor goes home, as xterm has it (libvterm 0.1 leaves it).
        if (paramCount == 0)
            sendVterm("\x1b[r\x1b[H");
        else
            sendVterm("\x1b[" + std::to_string(param(0, 1)) + ';' + std::to_string(param(1, rows)) +
                      "r\x1b[H");
        return;
    }
    case u's':
        breakClusters();
        saveCursor();
        return;
    case u'u':
        breakClusters();
        restoreCursor();
        return;
    case u'b':
        repeat(std::max(param(0, 1), 1));
        return;
    default:
        return;
    }
}

void BlockScreen::Private::reset()
{
    breakClusters();
    beforePenChange();
    pen = BlockStyle{};
    penDirty = true;
    lineDrawing[0] = lineDrawing[1] = false;
    shift = 0;
    clearScreen();
    regionSet = false;
    autowrap = true;
    if (vt)
        sendVterm("\x1b[r\x1b[?7h\x1b[H");
    row = col = 0;
}

void BlockScreen::Private::escape(char16_t c)
{
    if (altScreen)
        return;
    switch (c) {
    case u'7':
        breakClusters();
        saveCursor();
        break;
    case u'8':
        breakClusters();
        restoreCursor();
        break;
    case u'D':
    case u'E':
    case u'M':
        breakClusters();
        sendVterm(std::string("\x1b") + char(c));
        break;
    case u'c':
        reset();
        break;
    default:
        break;
    }
}

void BlockScreen::Private::escapeWithIntermediate(char16_t intermediate, char16_t c)
{
    if (intermediate == u'(' || intermediate == u')')
        lineDrawing[intermediate == u'(' ? 0 : 1] = c == u'0';
}

} // namespace sorrel
