/*
 * Turns text bytes into code points, gathers these into grapheme clusters and writes each finished
 * cluster as one code point. A cluster is known to be complete only when the next one begins,
 * something other than text comes or the feed ends, so flush() runs one step behind codePoint().
 * Clusters that cannot go as they are get a slot from standIn(), which stays taken until a sweep
 * finds it neither marked nor pinned. After endOfInput(), landed() must give the column before the
 * next feed's text, or a continued cluster is not rewritten.
 */
#include "vt/screen_clusters.h"

#include <algorithm>
#include <utility>

namespace sorrel {

void ScreenClusters::decode(uchar u, QByteArray &out)
{
    if (m_need > 0) {
        if (u >= 0x80 && u <= 0xBF) {
            m_code = (m_code << 6) | (u & 0x3F);
            ++m_have;
            if (--m_need > 0)
                return;
            const char32_t c = m_code;
            // m_have counts the lead byte too. C3 A9 gives (3 << 6) | 0x29 = 0xE9 with m_have 2
            // and passes; the overlong C0 80 gives 0 and becomes U+FFFD, as do all five- and
            // six-byte forms.
            const bool valid = (m_have == 2 && c >= 0x80) ||
                               (m_have == 3 && c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) ||
                               (m_have == 4 && c >= 0x10000 && c <= 0x10FFFF);
            codePoint(valid ? c : 0xFFFD, out);
            return;
        }
        // Cut short (the guard passes sequences on whole, so only in a sequence of its own).
        m_need = 0;
        codePoint(0xFFFD, out);
        // A byte from 0xC0 up falls through instead, since it may open a sequence of its own.
        if (u < 0x80) {
            codePoint(u, out);
            return;
        }
    }
    if (u >= 0xC0 && u < 0xFE) {
        m_need = u < 0xE0 ? 1 : u < 0xF0 ? 2 : u < 0xF8 ? 3 : u < 0xFC ? 4 : 5;
        m_have = 1;
        m_code = u & (0x3F >> m_need);
        return;
    }
    codePoint(0xFFFD, out); // a stray continuation byte, FE or FF
}

void ScreenClusters::codePoint(char32_t cp, QByteArray &out)
{
    int width = 1;
    if (!m_clusterer.breaksBefore(cp, width)) {
        if (m_pending != Pending::None) {
            add(cp, width);
            return;
        }
        if (std::exchange(m_carry, false)) {
            // The last feed's cluster goes on: it is written again where it landed, or,
            // where that is not known, the rest of it is let go.
            m_pending = m_carryColumn >= 0 ? Pending::Rewrite : Pending::Drop;
            m_text = m_carryText;
            // Any count above one makes add() extend the carried text rather than start again from
            // m_first.
            m_count = 2;
            m_width = m_carryClusterWidth;
            add(cp, width);
        }
        return; // a mark with nothing to sit on shows nothing
    }
    // The old cluster must go out first, as flush() reads the fields overwritten below.
    flush(out);
    m_carry = false;
    m_width = graphemes::ClusterWidth{};
    m_width.first = width;
    m_width.inert = graphemes::isInert(cp);
    m_first = cp;
    m_count = 1;
    m_pending = m_width.columns() == 0 ? Pending::Drop : Pending::New;
}

void ScreenClusters::add(char32_t cp, int width)
{
    m_width.widest = std::max(m_width.widest, width);
    m_width.presentation = m_width.presentation || cp == 0xFE0F;
    if (m_pending == Pending::Drop)
        return;
    if (m_count == 1) {
        m_text.clear();
        graphemes::appendUtf16(m_text, m_first);
    }
    // Counted even when the text is full, so flush() still takes m_text and not m_first alone.
    ++m_count;
    if (m_text.size() + (cp >= 0x10000 ? 2 : 1) > graphemes::kMaxClusterUnits)
        return;
    graphemes::appendUtf16(m_text, cp);
}

void ScreenClusters::breakSlow(QByteArray &out)
{
    // The replacement character goes through codePoint() before the flush, so it is written too,
    // after the cluster it follows.
    if (m_need > 0) {
        m_need = 0;
        codePoint(0xFFFD, out);
    }
    flush(out);
    m_carry = false;
    m_clusterer.reset();
}

void ScreenClusters::flush(QByteArray &out)
{
    const Pending kind = std::exchange(m_pending, Pending::None);
    if (kind == Pending::None || kind == Pending::Drop)
        return;
    int width = m_width.columns();
    if (kind == Pending::Rewrite) {
        // The cell keeps its columns, but for a selector widening it as the blocks do.
        if (m_carryWidth != 1 || width != 2 || !m_carryCanWiden)
            width = m_carryWidth;
        // Back to the cell by relative moves, which neither origin mode nor the scroll
        // region change; writing the same width again leaves the cursor as it was.
        out.append('\r');
        // Column 0 needs the carriage return alone: a terminal reads a move by 0 as a move by 1.
        if (m_carryColumn > 0)
            out.append("\x1b[" + QByteArray::number(m_carryColumn) + 'C');
    }
    // Taken after the moves, so the offset is that of the glyph itself.
    m_trailingAt = out.size();
    char32_t glyph = m_first;
    const bool passes =
        m_count == 1 && (m_first < 0x80 || (m_first >= 0xA0 && m_first < 0x300 && width == 1));
    const bool widens = kind == Pending::New && width == 2 && m_width.first == 1;
    if (!passes) {
        const QString single = m_count == 1 ? QString::fromUcs4(&m_first, 1) : QString();
        const QString &text = m_count == 1 ? single : m_text;
        if (widens) {
            glyph = kNarrowBase + standIn(text, 1);
            m_carryWideGlyph = kWideBase + standIn(text, 2);
            width = 1;
        } else {
            glyph = (width == 2 ? kWideBase : kNarrowBase) + standIn(text, width);
        }
    }
    appendUtf8(out, glyph);
    if (widens)
        m_widens.append({m_trailingAt, out.size(), m_carryWideGlyph});
    m_carryGlyph = glyph;
    m_carryWidth = width;
}

void ScreenClusters::endOfInput(QByteArray &out)
{
    // Cleared before flush(), which sets it again only if a glyph is written.
    m_trailingAt = -1;
    if (m_pending == Pending::Drop) {
        m_pending = Pending::None;
        return;
    }
    if (m_pending == Pending::None)
        return; // a cluster carried from before goes on carrying
    QString text = m_count == 1 ? QString::fromUcs4(&m_first, 1) : m_text;
    const graphemes::ClusterWidth width = m_width;
    flush(out);
    m_carry = true;
    m_carryText = std::move(text);
    m_carryClusterWidth = width;
    // Unknown until landed() is called; a mark that goes on with the cluster before then is
    // dropped.
    m_carryColumn = -1;
}

void ScreenClusters::forget()
{
    QByteArray none;
    breakSlow(none);
}

void ScreenClusters::landed(int column, bool canWiden)
{
    m_carryColumn = column;
    m_carryCanWiden = canWiden;
}

quint32 ScreenClusters::standIn(const QString &text, int width)
{
    // The index is per width, so one text may hold two slots, but a slot has one width and thus
    // belongs to one plane.
    QHash<QString, quint32> &index = m_index[width - 1];
    if (const auto it = index.constFind(text); it != index.cend())
        return *it;
    quint32 at = 0;
    if (!m_free.empty()) {
        at = m_free.back();
        m_free.pop_back();
    } else if (m_entries.size() < kMaxEntries) {
        at = quint32(m_entries.size());
        m_entries.emplace_back();
    } else {
        return 0; // every stand-in is on the screen: the replacement character
    }
    Entry &e = m_entries[at];
    e.text = text;
    e.width = quint8(width);
    e.pinned = false;
    e.marked = false;
    index.insert(text, at);
    ++m_live;
    return at;
}

void ScreenClusters::mark(quint32 code)
{
    if (code >= kNarrowBase && code < kNarrowBase + m_entries.size())
        m_entries[code - kNarrowBase].marked = true;
    else if (code >= kWideBase && code < kWideBase + m_entries.size())
        m_entries[code - kWideBase].marked = true;
}

void ScreenClusters::endSweep()
{
    if (m_carry)
        mark(quint32(m_carryGlyph));
    // Slot 0 is the replacement character that standIn() falls back on, and is never freed.
    for (size_t at = 1; at < m_entries.size(); ++at) {
        Entry &e = m_entries[at];
        if (e.width == 0)
            continue;
        // The exchange stands first so that a pinned slot loses its mark too; otherwise the mark
        // would outlive this sweep.
        if (std::exchange(e.marked, false) || e.pinned)
            continue;
        // The text is the key, so the index entry goes before the text is cleared.
        m_index[e.width - 1].remove(e.text);
        e.text = QString();
        e.width = 0;
        m_free.push_back(quint32(at));
        --m_live;
    }
    // With 3000 left the next sweep waits for more than 6000, with 1000 for more than 4096, which
    // keeps sweeps rare as the table grows.
    m_sweepAt = std::max(kSweepFloor, 2 * m_live);
}

void ScreenClusters::setPinned(bool pinned)
{
    // Unpinning frees nothing by itself; the next sweep decides by the marks.
    for (size_t at = 1; at < m_entries.size(); ++at)
        m_entries[at].pinned = pinned && m_entries[at].width != 0;
}

void ScreenClusters::appendUtf8(QByteArray &out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        // U+F0005 comes out as F3 B0 80 85.
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace sorrel
