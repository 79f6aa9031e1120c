// The fast road: the parser, printable text cell by cell, clusters and C0 controls.
#include "vt/block_screen_private.h"

#include <algorithm>

namespace sorrel {

namespace {

// DEC special graphics for 0x5f-0x7e, as xterm maps them.
constexpr char16_t kLineDrawing[32] = {
    0x00a0, 0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1, 0x2424, 0x240b,
    0x2518, 0x2510, 0x250c, 0x2514, 0x253c, 0x23ba, 0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c,
    0x2524, 0x2534, 0x252c, 0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7};

} // namespace

// Moves down one row and leaves col alone, so a caller that wraps must set col to 0 itself. With
// 24 rows, row 22 becomes 23 and reach() is told of it; from row 23 the screen scrolls by one and
// row stays 23.
void BlockScreen::Private::newlineFast()
{
    if (row + 1 < rows) {
        ++row;
        reach(row);
    } else {
        scrollUp(0, rows, 1);
    }
}

// Writes one cluster of one or two columns at the cursor. col may end up equal to cols: the cursor
// then waits past the last column, and the wrap happens only when the next character comes.
void BlockScreen::Private::putFast(quint32 cp, int width)
{
    // With 80 columns, a wide character at col 79 does not fit: the row is marked wrapped with a
    // pad of 1, the column left unused, and the character goes to column 0 below. A narrow one at
    // col 80 gives a pad of 0. Both marks are set before newlineFast(), which may move row or
    // scroll.
    if (col + width > cols) {
        live(row).wrapped = true;
        live(row).pad = cols - std::min(col, cols);
        newlineFast();
        col = 0;
    }
    writeCell(row, col, cp, width, penId);
    lastRow = row;
    lastCol = col;
    lastWidth = width;
    col += width;
}

// Keeps a cluster for later while libvterm holds the cursor. Code point, width and the flag for
// extra text share one word; a longer text sits in queuedExtras, with its index in the entry, or
// -1 for none.
void BlockScreen::Private::queueCluster(quint32 cp, int width, const QString *extra)
{
    queue.push_back(Queued{cp | quint32(width) << kWidthShift | (extra ? kExtra : 0),
                           extra ? qint32(queuedExtras.size()) : -1, penId});
    if (extra)
        queuedExtras.push_back(*extra);
    // batch gets a filler of the same width, not the text itself: U+4E00 for two columns, x for
    // one. Each queue entry adds exactly one filler, so the two must grow together.
    if (width == 2)
        batch += "\xe4\xb8\x80";
    else
        batch.push_back('x');
    lastQueued = true;
}

// A code point that starts a cluster.
void BlockScreen::Private::startCluster(char32_t cp, int cpWidth)
{
    lastCluster = ClusterWidth{};
    lastCluster.first = cpWidth;
    lastCluster.inert = isInert(cp);
    const int width = lastCluster.columns();
    // Cleared before the early return, so that REP finds nothing to repeat after a cluster of no
    // width. It is set again only once a cell has been written or queued.
    lastSingle = 0;
    if (width == 0) {
        lastCellValid = false; // a mark with nothing to sit on shows nothing
        return;
    }
    // The pen must be settled first, because both roads below store penId with the cell.
    settlePen();
    if (inVterm && !leaveVterm()) {
        queueCluster(quint32(cp), width, nullptr);
    } else {
        putFast(quint32(cp), width);
        lastQueued = false;
    }
    lastCellValid = true;
    lastSingle = quint32(cp);
}

// A code point that joins the cluster before it.
void BlockScreen::Private::extendCluster(char32_t cp, int cpWidth)
{
    // Taken before lastCluster changes, to tell below whether this very code point is what makes
    // the cluster two columns wide.
    const int columnsBefore = lastCluster.columns();
    lastCluster.widest = std::max(lastCluster.widest, cpWidth);
    lastCluster.presentation = lastCluster.presentation || cp == 0xfe0f;
    // REP repeats a single code point only, so a cluster that has grown is no longer a candidate.
    lastSingle = 0;
    if (!lastCellValid)
        return;
    QString *text = nullptr;
    quint32 *cell = nullptr;
    if (lastQueued) {
        Queued &q = queue.back();
        // The first mark to join moves the lone code point into a string of its own and sets
        // kExtra; later marks are appended to that string. The live cell in the other branch goes
        // through the same steps.
        if (q.extra < 0) {
            q.extra = qint32(queuedExtras.size());
            queuedExtras.emplace_back();
            appendUtf16(queuedExtras.back(), q.cp & kCodeMask);
            q.cp |= kExtra;
        }
        text = &queuedExtras[size_t(q.extra)];
    } else {
        LiveRow &lr = live(lastRow);
        cell = &lr.cells[size_t(lastCol)].cp;
        QString &e = lr.setExtra(lastCol);
        if (!(*cell & kExtra)) {
            e.clear();
            appendUtf16(e, *cell & kCodeMask);
            *cell |= kExtra;
        }
        text = &e;
        damage(lastRow);
    }
    // The limit counts UTF-16 units, so a code point from 0x10000 up counts as two. The base
    // character is already in the string and stays.
    if (text->size() + (cp >= 0x10000 ? 2 : 1) > kMaxClusterUnits)
        return; // a hostile pile of marks on one letter is cut short
    // An emoji selector widens its cluster where the next cell is free to take it.
    const bool widens = cell && lastCluster.columns() == 2 && widthOf(*cell) == 1 &&
                        !inVterm && col == lastCol + 1 && col < cols;
    // Where it cannot (the row's last cell, or text libvterm has placed), the cell keeps
    // its one column, and its text leaves out what would make it measure two.
    const int cellWidth = cell ? widthOf(*cell) : widthOf(queue.back().cp);
    // Only the code point that takes the cluster from under two columns to two is left out, such
    // as U+FE0F after a narrow symbol in the last column.
    if (!widens && columnsBefore < 2 && lastCluster.columns() == 2 && cellWidth == 1)
        return;
    appendUtf16(*text, cp);
    if (widens) {
        LiveRow &lr = live(lastRow);
        // The cell about to become the right half may have been the left half of another wide
        // character. Its own right half, of width 0, would be orphaned, so it is blanked.
        if (lastCol + 2 < cols && widthOf(lr.cells[size_t(lastCol + 2)].cp) == 0)
            lr.cells[size_t(lastCol + 2)].cp = kBlank;
        *cell = (*cell & ~(3u << kWidthShift)) | (2u << kWidthShift);
        lr.cells[size_t(lastCol + 1)] = Cell{kRightHalf, lr.cells[size_t(lastCol)].style};
        // The cursor steps over the new right half: a cluster at column 5 had col at 6, and now
        // has it at 7.
        col = lastCol + 2;
        lastWidth = 2;
    }
}

void BlockScreen::Private::codePoint(char32_t cp)
{
    // Mapped before the clusterer sees it, so breaks and widths are those of the glyph drawn: q
    // (0x71) is entry 18, U+2500.
    if (lineDrawing[shift] && cp >= 0x5f && cp <= 0x7e)
        cp = kLineDrawing[cp - 0x5f];
    int width = 1;
    // breaksBefore() also fills in width for this code point, so it must be called before width is
    // used.
    if (clusterer.breaksBefore(cp, width))
        startCluster(cp, width);
    else
        extendCluster(cp, width);
}

// Printable text [from, to) of s, no controls in it.
void BlockScreen::Private::text(const char16_t *s, qsizetype from, qsizetype to)
{
    // Both callers pass at least one unit, which the read of s[i] below relies on.
    if (altScreen)
        return;
    qsizetype i = from;
    // The last run ended in a high surrogate. If its other half comes first now, they make one
    // code point; if not, U+FFFD is shown for the lost half and s[i] is handled afresh by the
    // loop.
    if (pendingHigh) {
        const char16_t high = pendingHigh;
        pendingHigh = 0;
        if (QChar::isLowSurrogate(s[i])) {
            codePoint(QChar::surrogateToUcs4(high, s[i]));
            ++i;
        } else {
            codePoint(0xfffd);
        }
    }
    // The fast road is closed while libvterm holds the cursor, while line drawing is on, and after
    // a code point outside ASCII, which the clusterer may have to join to this one. A single slow
    // character can open it again, since startCluster() tries leaveVterm().
    while (i < to) {
        // Plain ASCII on the fast road, a cell at a time.
        if (!inVterm && !lineDrawing[shift] && s[i] >= 0x20 && s[i] < 0x7f &&
            (clusterer.prevCp < 0 || (clusterer.prevCp >= 0x20 && clusterer.prevCp < 0x7f))) {
            settlePen();
            qsizetype j = i;
            while (j < to && s[j] >= 0x20 && s[j] < 0x7f) {
                if (col >= cols) {
                    live(row).wrapped = true;
                    newlineFast();
                    col = 0;
                }
                // As many as fit in the row, straight in.
                LiveRow &lr = live(row);
                // With 80 columns and col 78, five letters are written as two, leaving col at 80;
                // the next pass wraps and writes the other three from column 0.
                const qsizetype n = std::min<qsizetype>(to - j, cols - col);
                qsizetype k = 0;
                Cell *cells = lr.cells.data();
                // Starting on the right half of a wide character cuts it in two, so its left half
                // is blanked. This has to come before the write, which destroys the width that
                // shows it.
                if (widthOf(cells[col].cp) == 0 && col > 0)
                    cells[col - 1].cp = kBlank;
                for (; k < n && s[j + k] >= 0x20 && s[j + k] < 0x7f; ++k)
                    cells[col + k] = Cell{quint32(s[j + k]) | (1u << kWidthShift), penId};
                // The same at the other end: if the run covered a left half, the right half after
                // it is blanked.
                if (col + k < cols && widthOf(cells[col + k].cp) == 0)
                    cells[col + k].cp = kBlank;
                lr.touched = true;
                damage(row);
                col += int(k);
                j += k;
            }
            // From here on the run leaves the state that startCluster(), putFast() and the
            // clusterer would have left after its last letter. A combining mark that follows, even
            // in a later feed(), thus joins that letter, and REP can repeat it.
            lastRow = row;
            lastCol = col - 1;
            lastWidth = 1;
            lastCellValid = true;
            lastQueued = false;
            lastSingle = s[j - 1];
            lastCluster = ClusterWidth{1, 0, false, false};
            clusterer.prevCp = s[j - 1];
            clusterer.state = 0;
            clusterer.prevClass = UTF8PROC_BOUNDCLASS_OTHER;
            clusterer.prevAlone = false;
            i = j;
            continue;
        }
        char32_t cp = s[i];
        if (QChar::isHighSurrogate(cp)) {
            // The other half may come with the next input. If a control comes instead,
            // breakClusters() shows U+FFFD.
            if (i + 1 >= to) {
                pendingHigh = char16_t(cp);
                return;
            }
            if (QChar::isLowSurrogate(s[i + 1])) {
                cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
                ++i;
            } else {
                cp = 0xfffd;
            }
        } else if (QChar::isLowSurrogate(cp)) {
            cp = 0xfffd;
        }
        codePoint(cp);
        ++i;
    }
}

// Something other than text came: the next mark has nothing to join.
void BlockScreen::Private::breakClusters()
{
    // Done before the reset, so that U+FFFD is placed ahead of whatever the coming control does,
    // and no later mark can join it.
    if (pendingHigh) {
        pendingHigh = 0;
        codePoint(0xfffd);
    }
    clusterer.reset();
    lastCellValid = false;
    lastSingle = 0;
}

void BlockScreen::Private::control(char16_t c)
{
    if (altScreen)
        return;
    switch (c) {
    case u'\r':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\b':
    case u'\t':
        break;
    // SO and SI only choose which of the two lineDrawing flags applies, and return before
    // breakClusters(): a mark after them still joins its letter.
    case 0x0e: // SO
        shift = 1;
        return;
    case 0x0f: // SI
        shift = 0;
        return;
    default:
        return; // BEL, NUL and the rest do nothing visible
    }
    // Must precede the test of col below, as it may print a U+FFFD and move the cursor.
    breakClusters();
    // What libvterm does with a cursor waiting at a row's end is libvterm's to say.
    if ((inVterm && !leaveVterm()) || (col >= cols && c != u'\r')) {
        enterVterm();
        sendVterm(std::string(1, char(c)));
        return;
    }
    switch (c) {
    case u'\r':
        col = 0;
        break;
    case u'\n':
    case u'\v':
    case u'\f':
        newlineFast();
        break;
    case u'\b':
        if (col > 0)
            --col;
        break;
    case u'\t':
        // Stops are every eight columns, and the cursor never waits past the end: col 10 goes to
        // 16, and col 75 of 80 goes to 79.
        col = std::min((col / 8 + 1) * 8, cols - 1);
        break;
    }
}

// Runs the input through the parser. The state lives in members, so a sequence may be split at any
// point between two calls. A branch that uses continue has either moved i itself or wants the same
// unit read again.
void BlockScreen::Private::feed(QStringView input)
{
    const auto *s = reinterpret_cast<const char16_t *>(input.utf16());
    const qsizetype n = input.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i];
        switch (parse) {
        case Parse::Ground: {
            if (c >= 0x20 && c != 0x7f && c != 0x1b) {
                qsizetype j = i + 1;
                while (j < n && s[j] >= 0x20 && s[j] != 0x7f && s[j] != 0x1b)
                    ++j;
                text(s, i, j);
                i = j;
                continue;
            }
            if (c == 0x1b)
                parse = Parse::Escape;
            else if (c != 0x7f)
                control(c);
            break;
        }
        case Parse::Escape:
            if (c == u'[') {
                parse = Parse::Csi;
                csiLeader = csiIntermediate = 0;
                csiBroken = false;
                // Old values stay in params; a slot counts only below paramCount and is set to -1,
                // meaning not given, when it is opened.
                paramCount = 0;
                paramDigits = false;
            } else if (c == u']') {
                parse = Parse::Osc;
                osc.clear();
                oscOverflow = false;
            } else if (c == u'P' || c == u'_' || c == u'^' || c == u'X') {
                parse = Parse::String;
            } else if (c >= 0x20 && c <= 0x2f) {
                escIntermediate = c;
                parse = Parse::EscapeIntermediate;
            } else if (c == 0x1b) {
                // ESC ESC: the first one is dropped
            } else if (c < 0x20) {
                // CAN and SUB abandon a sequence. Other controls act at once and the sequence goes
                // on after them.
                if (c == 0x18 || c == 0x1a)
                    parse = Parse::Ground;
                else
                    control(c);
            } else {
                parse = Parse::Ground;
                escape(c);
            }
            break;
        case Parse::EscapeIntermediate:
            if (c >= 0x30 && c <= 0x7e) {
                parse = Parse::Ground;
                escapeWithIntermediate(escIntermediate, c);
            } else if (c == 0x1b) {
                parse = Parse::Escape;
            } else if (c < 0x20) {
                if (c == 0x18 || c == 0x1a)
                    parse = Parse::Ground;
                else
                    control(c);
            } else if (c > 0x7e) {
                parse = Parse::Ground;
            }
            break;
        case Parse::Csi:
            if (c >= u'0' && c <= u'9') {
                if (csiIntermediate)
                    csiBroken = true;
                if (paramCount == 0) {
                    paramCount = 1;
                    params[0] = -1;
                    subParam[0] = false;
                }
                int &p = params[size_t(paramCount - 1)];
                // Capped at every digit, so a long number cannot overflow: 12 goes from -1 to 1 to
                // 12.
                p = std::min((p < 0 ? 0 : p) * 10 + (c - u'0'), kMaxParam);
            } else if (c == u';' || c == u':') {
                if (csiIntermediate)
                    csiBroken = true;
                // A separator that comes first opens an empty parameter before it, so ;5 gives -1
                // and 5.
                if (paramCount == 0) {
                    paramCount = 1;
                    params[0] = -1;
                    subParam[0] = false;
                }
                if (paramCount < kMaxParams) {
                    params[size_t(paramCount)] = -1;
                    subParam[size_t(paramCount)] = c == u':';
                    ++paramCount;
                }
            } else if (c >= 0x3c && c <= 0x3f) {
                // A leader such as ? counts only ahead of all parameters. A broken sequence is
                // still read to its final character, so its remains are not printed, and csi()
                // then ignores it.
                if (paramCount == 0 && csiLeader == 0)
                    csiLeader = c;
                else
                    csiBroken = true;
            } else if (c >= 0x20 && c <= 0x2f) {
                csiIntermediate = c;
            } else if (c >= 0x40 && c <= 0x7e) {
                parse = Parse::Ground;
                csi(c);
            } else if (c == 0x1b) {
                parse = Parse::Escape;
            } else if (c == 0x18 || c == 0x1a) {
                parse = Parse::Ground;
            } else if (c < 0x20) {
                control(c); // controls act inside a sequence
            } else {
                parse = Parse::Ground; // not a sequence after all: dropped
            }
            break;
        case Parse::Osc:
            if (c == 0x07) {
                parse = Parse::Ground;
                oscEnd();
            } else if (c == 0x1b) {
                parse = Parse::OscEscape;
            } else if (c == 0x18 || c == 0x1a) {
                parse = Parse::Ground;
            } else if (osc.size() < kMaxOsc) {
                osc.append(QChar(c));
            } else {
                // The rest is swallowed but not stored, and the flag records that the text was
                // cut.
                oscOverflow = true;
            }
            break;
        case Parse::OscEscape:
            if (c == u'\\') {
                parse = Parse::Ground;
                oscEnd();
            } else {
                // No backslash followed, so the string is dropped without oscEnd().
                parse = Parse::Escape;
                continue; // the ESC began the next sequence
            }
            break;
        case Parse::String:
            if (c == 0x1b)
                parse = Parse::StringEscape;
            else if (c == 0x18 || c == 0x1a)
                parse = Parse::Ground;
            break;
        case Parse::StringEscape:
            if (c == u'\\') {
                parse = Parse::Ground;
            } else if (c != 0x1b) {
                // Unlike in an OSC, an ESC here starts no new sequence: unless a backslash
                // completes the terminator, the string goes on.
                parse = Parse::String;
            }
            break;
        }
        ++i;
    }
    // Queued text is flushed before the changes are counted, and changes rises by at most one per
    // call however much was drawn.
    flush();
    if (dirty) {
        ++changes;
        dirty = false;
    }
}

} // namespace sorrel
