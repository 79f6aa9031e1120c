#include "core/output/block_output.h"

#include "core/output/unit_scan.h"
#include "pty/terminal_defaults.h"

#include <algorithm>

namespace sorrel {

namespace {

// Columns a row's text takes: one a character, unless it holds wide or combined ones.
int columnsOf(const BlockRow &row)
{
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

std::span<const StyleRun> BlockLook::find(const std::vector<Line> &lines,
                                          const std::vector<StyleRun> &runs, qsizetype start)
{
    const auto at = std::lower_bound(lines.begin(), lines.end(), start,
                                     [](const Line &l, qsizetype s) { return l.start < s; });
    if (at == lines.end() || at->start != start)
        return {};
    return std::span<const StyleRun>(runs).subspan(at->first, at->count);
}

std::span<const StyleRun> BlockLook::runsOf(qsizetype lineStart) const
{
    const std::span<const StyleRun> final = find(m_lines, m_runs, lineStart);
    return final.empty() ? find(m_tailLines, m_tailRuns, lineStart) : final;
}

const BlockStyle &BlockLook::style(quint32 id) const
{
    if (m_screen)
        return m_screen->style(id);
    static const BlockStyle plain;
    return id < m_styles.size() ? m_styles[id] : plain;
}

QString BlockLook::linkTarget(quint32 link) const
{
    if (m_screen)
        return m_screen->linkTarget(link);
    return link < m_links.size() ? m_links[link] : QString();
}

qint64 BlockLook::bytesHeld() const
{
    return qint64(m_lines.capacity() * sizeof(Line) + m_runs.capacity() * sizeof(StyleRun) +
                  m_tailLines.capacity() * sizeof(Line) + m_tailRuns.capacity() * sizeof(StyleRun) +
                  m_styles.capacity() * sizeof(BlockStyle) + m_links.capacity() * sizeof(QString));
}

BlockOutput::BlockOutput()
    : m_screen(
          std::make_shared<BlockScreen>(kDefaultTerminalSize.rows, kDefaultTerminalSize.columns)),
      m_look(std::make_shared<BlockLook>()), m_doc(std::make_shared<LiveDocument>())
{
    m_look->m_screen = m_screen;
    m_builder.text = &m_doc->committed;
    m_builder.lines = &m_look->m_lines;
    m_builder.runs = &m_look->m_runs;
}

void BlockOutput::Builder::add(const BlockRow &row, bool mayBreak)
{
    const int offset = openColumns;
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
        if (mayBreak && open.size() > kLongestOpenLine) {
            broke = true;
            endLine(true);
        }
        return;
    }
    endLine(size > 0 || offset > 0);
}

void BlockOutput::Builder::endLine(bool hadText)
{
    endLine(open, openRuns, hadText);
    open.clear();
    openRuns.clear();
    openColumns = 0;
}

template <typename Runs>
void BlockOutput::Builder::endLine(QStringView line, const Runs &lineRuns, bool hadText)
{
    const qsizetype start = text->size();
    if (!lineRuns.empty()) {
        lines->push_back({start, quint32(runs->size()), quint32(lineRuns.size())});
        runs->insert(runs->end(), lineRuns.begin(), lineRuns.end());
    }
    *text += line;
    if (hadText)
        keep = text->size();
    *text += QLatin1Char('\n');
}

QString BlockOutput::filter(QStringView text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (m_state == StringState::Text) {
            // Text between escapes is taken whole: one append per run, not per character.
            // So is an escape that starts no string (a colour, a cursor move).
            const char16_t *units = text.utf16();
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
                    out += QLatin1String("\x1b]8;");
                    m_state = StringState::Link;
                } else {
                    m_state = StringState::Skip;
                }
            }
            break;
        case StringState::Link:
        case StringState::LinkEscape:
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
            m_lastInString = c;
            break;
        }
    }
    return out;
}

void BlockOutput::feed(QStringView text)
{
    m_screen->feed(filter(text));
    takeFrozenRows();
}

void BlockOutput::takeFrozenRows()
{
    const qint64 frozen = m_screen->frozenRowCount();
    const qint64 clear = m_screen->lastClearRow();
    Released at = m_released;
    for (; m_rowsTaken < frozen; ++m_rowsTaken) {
        if (m_rowsTaken == clear)
            m_look->m_clearStart = m_doc->committed.size();
        m_builder.add(m_screen->row(m_rowsTaken), true);
        if (m_builder.open.isEmpty() && m_builder.openRuns.empty() && !m_builder.broke)
            at = {m_rowsTaken + 1, m_doc->committed.size(), m_builder.keep, m_look->m_lines.size(),
                  m_look->m_runs.size()};
    }
    // Rows taken into the text are not held twice; a line shown broken is read again
    // from the rows at its end, so they stay from the first such line on.
    if (at.rows > m_released.rows) {
        m_released = at;
        m_screen->releaseRowsBefore(at.rows);
    }
}

LiveText BlockOutput::snapshot()
{
    if (m_screen->changeCount() == m_publishedChange && m_published.documentId())
        return m_published;
    m_publishedChange = m_screen->changeCount();
    m_screen->takeDamage();
    // The screen's rows, after the final ones: few, so they are read again each time.
    auto tail = std::make_shared<QString>();
    std::vector<BlockLook::Line> lines;
    std::vector<StyleRun> runs;
    const qsizetype base = m_doc->committed.size();
    Builder b{tail.get(), &lines, &runs, m_builder.open, m_builder.openRuns, m_builder.openColumns};
    const qint64 rows = m_screen->rowCount();
    const qint64 clear = m_screen->lastClearRow();
    for (qint64 r = m_rowsTaken; r < rows; ++r) {
        if (r == clear)
            m_look->m_clearStart = base + tail->size();
        b.add(m_screen->row(r), false);
    }
    if (!b.open.isEmpty() || !b.openRuns.empty()) {
        const qsizetype start = tail->size();
        if (!b.openRuns.empty())
            lines.push_back({start, quint32(runs.size()), quint32(b.openRuns.size())});
        runs.insert(runs.end(), b.openRuns.begin(), b.openRuns.end());
        *tail += b.open;
        b.keep = tail->size();
    }
    tail->truncate(b.keep); // trailing blank rows show nothing yet
    for (BlockLook::Line &line : lines)
        line.start += base;
    m_look->m_tailLines = std::move(lines);
    m_look->m_tailRuns = std::move(runs);

    LiveText text;
    text.m_doc = m_doc;
    text.m_committed = base;
    text.m_text = tail;
    text.m_start = 0;
    text.m_end = tail->size();
    m_published = text;
    return text;
}

BlockOutput::Result BlockOutput::finish()
{
    m_screen->finish();
    takeFrozenRows();
    BlockLook &look = *m_look;
    // A clear with nothing after it (`clear` alone) leaves no row to mark it.
    if (m_screen->lastClearRow() >= m_rowsTaken)
        look.m_clearStart = m_doc->committed.size();
    if (!m_builder.open.isEmpty() || !m_builder.openRuns.empty())
        m_builder.endLine(true);
    // The text is the document's own buffer when no view reads past its end: the views
    // then take the completed output as the text they show, held once rather than twice.
    QString text;
    if (!m_builder.broke && m_builder.keep >= m_published.m_committed) {
        m_doc->committed.truncate(m_builder.keep);
        text = m_doc->committed;
    } else {
        text = QStringView(m_doc->committed).first(m_builder.keep).toString();
    }
    if (m_builder.broke) {
        // A long line was shown broken while it ran: its text and runs are read anew from
        // the rows still held, after what was built before them.
        const Released &from = m_released;
        QString whole = QStringView(m_doc->committed).first(from.chars).toString();
        std::vector<BlockLook::Line> lines(look.m_lines.begin(),
                                           look.m_lines.begin() + qsizetype(from.lines));
        std::vector<StyleRun> runs(look.m_runs.begin(), look.m_runs.begin() + qsizetype(from.runs));
        Builder b;
        b.text = &whole;
        b.lines = &lines;
        b.runs = &runs;
        b.keep = from.keep;
        const qint64 clear = m_screen->lastClearRow();
        for (qint64 r = from.rows; r < m_screen->rowCount(); ++r) {
            if (r == clear)
                look.m_clearStart = whole.size();
            b.add(m_screen->row(r), false);
        }
        if (clear >= m_screen->rowCount())
            look.m_clearStart = whole.size();
        if (!b.open.isEmpty() || !b.openRuns.empty())
            b.endLine(true);
        whole.truncate(b.keep);
        text = std::move(whole);
        look.m_lines = std::move(lines);
        look.m_runs = std::move(runs);
    }
    look.m_tailLines.clear();
    look.m_tailRuns.clear();
    if (look.m_clearStart > text.size())
        look.m_clearStart = text.size();
    quint32 top = 0;
    for (const StyleRun &run : look.m_runs)
        top = std::max(top, run.style);
    for (quint32 id = 0; id <= top && !look.m_lines.empty(); ++id)
        look.m_styles.push_back(m_screen->style(id));
    for (const BlockStyle &style : look.m_styles) {
        if (style.link == 0)
            continue;
        if (style.link >= look.m_links.size())
            look.m_links.resize(style.link + 1);
        look.m_links[style.link] = m_screen->linkTarget(style.link);
    }
    look.m_screen.reset();
    look.m_runs.shrink_to_fit();
    look.m_lines.shrink_to_fit();
    Result result{std::move(text), nullptr};
    if (!look.m_lines.empty() || look.m_clearStart >= 0)
        result.look = m_look;
    // What is left is held by the views' live text until they let go of it.
    m_doc->retired = true;
    return result;
}

qsizetype BlockOutput::elideMiddle(qsizetype headChars,
                                   const std::function<QString(qint64, qint64)> &line)
{
    takeFrozenRows();
    const QString &committed = m_doc->committed;
    const qsizetype cut = headChars > 0 ? committed.lastIndexOf(u'\n', headChars - 1) + 1 : 0;
    if (committed.size() - cut < headChars)
        return 0;
    const QString screenRows = snapshot().tail();
    const QStringView gone = QStringView(committed).sliced(cut);
    const qint64 lines = gone.count(u'\n');
    // A new document and a new screen: the views begin again with what is kept.
    auto doc = std::make_shared<LiveDocument>();
    doc->committed = committed.first(cut) + line(lines, gone.size()) + u'\n';
    m_doc->retired = true;
    m_doc = doc;
    m_screen =
        std::make_shared<BlockScreen>(kDefaultTerminalSize.rows, kDefaultTerminalSize.columns);
    m_look = std::make_shared<BlockLook>();
    m_look->m_screen = m_screen;
    m_builder = Builder{};
    m_builder.text = &m_doc->committed;
    m_builder.lines = &m_look->m_lines;
    m_builder.runs = &m_look->m_runs;
    m_builder.keep = m_doc->committed.size() - 1;
    m_rowsTaken = 0;
    m_released = Released{};
    m_publishedChange = ~quint64(0);
    m_published = LiveText();
    QString again = screenRows;
    again.replace(u'\n', QLatin1String("\r\n"));
    m_screen->feed(again);
    takeFrozenRows();
    return gone.size();
}

qint64 BlockOutput::bytesHeld() const
{
    return m_screen->bytesHeld() + 2 * qint64(m_doc->committed.capacity()) + m_look->bytesHeld();
}

} // namespace sorrel
