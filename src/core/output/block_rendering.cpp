/*
 * Turns a command's output into text and style runs that are handed over piece by piece. feed()
 * passes each chunk through filter(), which drops string sequences other than OSC 8 links, and
 * lays the rest out on a block screen. takeFrozenRows() moves rows that have become final through
 * BlockTextBuilder into text, line records and runs. publish() empties those stores into a
 * BlockPublication and can add the rows still on the screen as a tail. Positions of final lines
 * count from the document's start, so publications must be applied or merged in order.
 */
#include "core/output/block_rendering.h"

#include "core/output/unit_scan.h"
#include "pty/terminal_defaults.h"

#include <algorithm>

namespace sorrel {

namespace {

// Columns a row's text takes: one a character, unless it holds wide or combined ones.
int columnsOf(const BlockRow &row)
{
    // Printable ASCII only, so that the length is the width; an empty row passes too and gives 0.
    // Anything else is measured by where its last cell ends.
    const bool simple = std::all_of(row.text.cbegin(), row.text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F;
    });
    if (simple)
        return int(row.text.size());
    const QList<BlockRow::Cell> cells = row.cells();
    return cells.isEmpty() ? 0 : cells.constLast().column + cells.constLast().width;
}

// What ends a run of plain text for the string filter: ESC and the C1 string starts.
constexpr bool startsString(char16_t c)
{
    return c == 0x1B || c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// After ESC: what the Escape state does not simply pass on as ESC and itself.
constexpr bool escapeStartsString(char16_t c)
{
    // ESC counts here as well, so that of two ESCs in a row the second gets its own look at what
    // follows it.
    return c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_' || startsString(c);
}

qsizetype trimmedSize(const QString &text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == QLatin1Char(' '))
        --n;
    return n;
}

} // namespace

// Final lines and runs are appended unchanged, since their starts and indexes already count from
// the document's start. The tail is a whole state, not an increment: a later one replaces it, and
// when the later publication has none the earlier one still holds.
void BlockPublication::merge(BlockPublication &&later)
{
    const auto append = [](auto &to, auto &&from) {
        if (to.empty())
            to = std::move(from);
        else
            to.insert(to.end(), std::make_move_iterator(from.begin()),
                      std::make_move_iterator(from.end()));
    };
    if (committed.isEmpty())
        committed = std::move(later.committed);
    else
        committed += later.committed;
    append(lines, std::move(later.lines));
    append(runs, std::move(later.runs));
    if (later.hasTail) {
        hasTail = true;
        tail = std::move(later.tail);
        tailLines = std::move(later.tailLines);
        tailRuns = std::move(later.tailRuns);
    }
    clearStart = later.clearStart;
    append(styles, std::move(later.styles));
    append(links, std::move(later.links));
    screenBytes = later.screenBytes;
}

// Joins wrapped rows into one line. Runs are shifted by the columns of the rows before: after a
// wrapped row of 80 columns, a run at column 3 is stored at 83. The tail and the final reread pass
// `mayBreak` as false, so they keep long lines whole.
void BlockTextBuilder::add(const BlockRow &row, bool mayBreak)
{
    const int offset = openColumns;
    // A wrapped row keeps its trailing spaces, because they lie inside the joined line; only the
    // row that ends a line is trimmed.
    const qsizetype size = row.wrapped ? row.text.size() : trimmedSize(row.text);
    if (!row.wrapped && open.isEmpty() && openRuns.empty() && openColumns == 0) {
        // A line of one row, the most common, goes to the text without the open line.
        endLine(QStringView(row.text).first(size), row.runs, size > 0);
        return;
    }
    open += QStringView(row.text).first(size);
    for (const StyleRun &run : row.runs)
        openRuns.push_back({run.column + offset, run.columns, run.style});
    if (row.wrapped) {
        openColumns += columnsOf(row);
        // The flag stays set until restart() makes a new builder. It stops takeFrozenRows() from
        // releasing more rows, which finish() needs to read the line again unbroken.
        if (mayBreak && open.size() > BlockOutput::kLongestOpenLine) {
            broke = true;
            endLine(true);
        }
        return;
    }
    // A blank last row still ends a line with text when wrapped rows came before it, so the line
    // counts towards `keep`.
    endLine(size > 0 || offset > 0);
}

void BlockTextBuilder::addPlain(QLatin1StringView row, bool wrapped, bool mayBreak)
{
    if (!wrapped) {
        while (!row.isEmpty() && row.back() == QLatin1Char(' '))
            row.chop(1);
    }
    if (!wrapped && open.isEmpty() && openRuns.empty() && openColumns == 0) {
        endLine(row, std::span<const StyleRun>(), !row.isEmpty());
        return;
    }
    const int offset = openColumns;
    open += row;
    if (wrapped) {
        openColumns += int(row.size()); // a column a character
        if (mayBreak && open.size() > BlockOutput::kLongestOpenLine) {
            broke = true;
            endLine(true);
        }
        return;
    }
    endLine(!row.isEmpty() || offset > 0);
}

void BlockTextBuilder::endLine(bool hadText)
{
    endLine(QStringView(open), openRuns, hadText);
    open.clear();
    openRuns.clear();
    openColumns = 0;
}

// The line record is made before its runs go in, as it needs the run count from before them.
// `keep` is set after the text but before the LF, so cutting there drops the last LF and trailing
// blank lines. With position 10, "abc" gives start 10, keep 13, and the next line starts at 14; a
// blank line there leaves keep at 13.
template <typename Line, typename Runs>
void BlockTextBuilder::endLine(Line line, const Runs &lineRuns, bool hadText)
{
    const qsizetype start = position();
    if (!lineRuns.empty()) {
        lines->push_back({start, quint32(runCount()), quint32(lineRuns.size())});
        runs->insert(runs->end(), lineRuns.begin(), lineRuns.end());
    }
    *text += line;
    if (hadText)
        keep = position();
    *text += QLatin1Char('\n');
}

BlockRendering::BlockRendering()
{
    restart(0, 0);
}

// `textBase` is how many characters the document already holds, so new positions carry on from
// there. The style and link counters go back to 0 with the new screen, so the caller must start a
// new look too. The filter's state is left alone: a string cut by the restart still ends where it
// should.
void BlockRendering::restart(qsizetype textBase, qsizetype keep)
{
    m_screen =
        std::make_unique<BlockScreen>(kDefaultTerminalSize.rows, kDefaultTerminalSize.columns);
    m_text.clear();
    m_lines.clear();
    m_runs.clear();
    m_builder = BlockTextBuilder{};
    m_builder.text = &m_text;
    m_builder.lines = &m_lines;
    m_builder.runs = &m_runs;
    m_builder.textBase = textBase;
    m_builder.keep = keep;
    m_rowsTaken = 0;
    m_released = Released{};
    m_released.chars = textBase;
    m_released.keep = keep;
    m_clearStart = -1;
    m_stylesSent = 0;
    m_linksSent = 0;
    // No base is ever -1, so the next publish(true) is sure to send a tail.
    m_tailChange = ~quint64(0);
    m_tailBase = -1;
}

// The state lives in members, so a sequence may be cut anywhere between two calls. For ESC
// `]0;title` BEL `ok`, the `]` leads to Head, `0;` is not `8;` and leads to Skip, BEL returns to
// Text, and only `ok` comes out.
QString BlockRendering::filter(QStringView text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (m_state == StringState::Text) {
            // Text between escapes is taken whole: one append per run, not per character.
            // So is an escape that starts no string (a colour, a cursor move).
            const char16_t *units = text.utf16();
            // An ESC that is the chunk's last unit ends the run, since only the next chunk tells
            // whether it starts a string. It is held back by the Escape state and written once
            // that is known.
            qsizetype end = nextEscapeOrC1(units, i, n);
            while (end < n && (!startsString(units[end]) || (units[end] == 0x1B && end + 1 < n &&
                                                             !escapeStartsString(units[end + 1]))))
                end = nextEscapeOrC1(units, end + 1, n);
            if (end > i) {
                out.append(text.constData() + i, end - i);
                i = end;
                if (i == n)
                    break;
            }
        }
        const QChar qc = text[i];
        const char16_t c = qc.unicode();
        switch (m_state) {
        case StringState::Text:
            if (c == 0x1B)
                m_state = StringState::Escape;
            else if (c == 0x9D)
                m_state = StringState::Head, m_head.clear();
            else if (c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F)
                m_state = StringState::Skip;
            else
                out += qc;
            break;
        case StringState::Escape:
            if (c == u']') {
                m_state = StringState::Head;
                m_head.clear();
            } else if (c == u'P' || c == u'X' || c == u'^' || c == u'_') {
                m_state = StringState::Skip;
            } else if (c == 0x1B) {
                out += QChar(0x1B); // the first one was on its own
            } else {
                out += QChar(0x1B);
                out += qc;
                m_state = StringState::Text;
            }
            break;
        case StringState::Head:
            if (c == u'\n' || c == 0x07 || c == 0x18 || c == 0x1A || c == 0x1B || c == 0x9C) {
                m_state = c == 0x1B ? StringState::SkipEscape : StringState::Text;
                if (c == u'\n')
                    out += qc;
                break;
            }
            m_head += qc;
            if (m_head.size() == 2) {
                if (m_head == QLatin1String("8;")) {
                    // The introducer was held back until the head was known, so it is written now,
                    // in its ESC form even when the string began with 0x9D.
                    out += QLatin1String("\x1b]8;");
                    m_state = StringState::Link;
                } else {
                    m_state = StringState::Skip;
                }
            }
            break;
        case StringState::Link:
        case StringState::LinkEscape:
            // Whichever terminator came, the screen gets ESC and a backslash.
            if (c == 0x07 || c == 0x9C || (m_state == StringState::LinkEscape && c == u'\\')) {
                out += QLatin1String("\x1b\\");
                m_state = StringState::Text;
            } else if (c == u'\n' || c == 0x18 || c == 0x1A) {
                // Never ended: it ends at its line, as other strings do.
                out += QLatin1String("\x1b\\");
                if (c == u'\n')
                    out += QLatin1String("\r\n");
                m_state = StringState::Text;
            } else if (c == 0x1B) {
                m_state = StringState::LinkEscape;
            } else {
                // The ESC was held back as a possible terminator; it was none, so it goes back
                // into the link.
                if (m_state == StringState::LinkEscape)
                    out += QChar(0x1B);
                out += qc;
                m_state = StringState::Link;
            }
            break;
        case StringState::Skip:
        case StringState::SkipEscape:
            if (c == 0x07 || c == 0x9C || c == 0x18 || c == 0x1A ||
                (m_state == StringState::SkipEscape && c == u'\\')) {
                m_state = StringState::Text;
            } else if (c == u'\n') {
                if (m_lastInString == u'\r')
                    out += QLatin1Char('\r'); // the line's end, not the string's
                out += qc;
                m_state = StringState::Text;
            } else {
                m_state = c == 0x1B ? StringState::SkipEscape : StringState::Skip;
            }
            // Set after the tests above, so that at an LF it still holds the unit before it.
            m_lastInString = c;
            break;
        }
    }
    return out;
}

void BlockRendering::feed(QStringView text)
{
    m_screen->feed(filter(text));
    takeFrozenRows();
}

// True when the open line was waiting for the row after the last one taken, but the screen no
// longer marks that last row as wrapped.
bool BlockRendering::openLineEnded() const
{
    return m_builder.lineIsOpen() && m_rowsTaken > 0 && !m_screen->rowWrapped(m_rowsTaken - 1);
}

void BlockRendering::takeFrozenRows()
{
    const qint64 frozen = m_screen->frozenRowCount();
    const qint64 clear = m_screen->lastClearRow();
    // The row that went on into the screen's first row no longer does: that row was
    // erased whole after the rows before it were taken.
    if (openLineEnded())
        m_builder.endLine(true);
    Released at = m_released;
    for (; m_rowsTaken < frozen; ++m_rowsTaken) {
        // Read before the row is added, so it is where that row's text will begin.
        if (m_rowsTaken == clear)
            m_clearStart = m_builder.position();
        QLatin1StringView plain;
        bool wrapped = false;
        if (m_screen->plainRow(m_rowsTaken, plain, wrapped))
            m_builder.addPlain(plain, wrapped, true);
        else
            m_builder.add(m_screen->row(m_rowsTaken), true);
        // Moves on only where no line is open, so a reread always begins at a line's start. If
        // rows 0 to 4 end their lines and 5 and 6 are wrapped, `at.rows` is 5: rows 5 and 6 stay
        // on the screen in case their line gets broken later.
        if (!m_builder.lineIsOpen() && !m_builder.broke)
            at = {m_rowsTaken + 1, m_builder.position(), m_builder.keep, m_builder.lineCount(),
                  m_builder.runCount()};
    }
    // Rows taken into the text are not held twice; a line shown broken is read again
    // from the rows at its end, so they stay from the first such line on.
    if (at.rows > m_released.rows) {
        m_released = at;
        m_screen->releaseRowsBefore(at.rows);
    }
}

BlockPublication BlockRendering::publish(bool withTail)
{
    BlockPublication p;
    const qsizetype base = m_builder.position();
    // The tail is rebuilt when the screen changed, or when the final text grew, as its line starts
    // depend on that. Otherwise `hasTail` stays false and the receiver keeps the tail it has.
    if (withTail && (m_screen->changeCount() != m_tailChange || base != m_tailBase)) {
        m_tailChange = m_screen->changeCount();
        m_tailBase = base;
        m_screen->takeDamage();
        // The screen's rows, after the final ones: few, so they are read again each time.
        p.hasTail = true;
        p.tail = std::make_shared<QString>();
        BlockTextBuilder b;
        b.text = p.tail.get();
        b.lines = &p.tailLines;
        b.runs = &p.tailRuns;
        // Works on copies of the open line, so the screen's first row joins what it continues
        // while the final builder stays as it was for the rows still to freeze.
        b.open = m_builder.open;
        b.openRuns = m_builder.openRuns;
        b.openColumns = m_builder.openColumns;
        const qint64 rows = m_screen->rowCount();
        const qint64 clear = m_screen->lastClearRow();
        for (qint64 r = m_rowsTaken; r < rows; ++r) {
            if (r == clear)
                m_clearStart = base + p.tail->size();
            b.add(m_screen->row(r), false);
        }
        // The last row wraps and nothing follows yet, so its line is written without an LF.
        if (b.lineIsOpen()) {
            const qsizetype start = p.tail->size();
            if (!b.openRuns.empty())
                p.tailLines.push_back({start, quint32(p.tailRuns.size()), quint32(b.openRuns.size())});
            p.tailRuns.insert(p.tailRuns.end(), b.openRuns.begin(), b.openRuns.end());
            *p.tail += b.open;
            b.keep = p.tail->size();
        }
        p.tail->truncate(b.keep); // trailing blank rows show nothing yet
        // Starts were counted within the tail; the views look lines up by position in the whole
        // text.
        for (BlockLook::Line &line : p.tailLines)
            line.start += base;
    }
    p.committed = std::exchange(m_text, QString());
    p.lines = std::exchange(m_lines, {});
    p.runs = std::exchange(m_runs, {});
    // The bases grow by what was just moved out, so positions do not jump: base 100 with 20
    // characters becomes base 120 with none, and the next line starts at 120 either way.
    m_builder.textBase += p.committed.size();
    m_builder.linesBase += p.lines.size();
    m_builder.runsBase += p.runs.size();
    p.clearStart = m_clearStart;
    // Each style and link is sent once, in id order, because the receiver appends them and uses
    // the id as the index.
    for (const quint32 n = m_screen->styleCount(); m_stylesSent < n; ++m_stylesSent)
        p.styles.push_back(m_screen->style(m_stylesSent));
    for (const quint32 n = m_screen->linkCount(); m_linksSent < n; ++m_linksSent)
        p.links.push_back(m_screen->linkTarget(m_linksSent));
    p.screenBytes = m_screen->bytesHeld();
    return p;
}

} // namespace sorrel
