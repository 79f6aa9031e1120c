// The terminal screen's text laid out in grapheme clusters, as the block screen lays it
// out: each cluster reaches libvterm as one code point whose width there is utf8proc's,
// and the cells map those stand-ins back to the clusters they stand for.
#pragma once

#include "vt/grapheme_clusters.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

namespace sorrel {

// Sits behind the stream guard, on the text it lets through (whole UTF-8 sequences, no
// controls): plain ASCII and the Latin letters below the combining marks go on as they
// are, since libvterm gives them one column as utf8proc does; any other cluster goes as a
// stand-in from a private-use plane (one column) or from plane 2 (two columns), which
// libvterm sees as one character of that width and never combines. Each distinct cluster
// keeps one stand-in; those no longer on the screen are let go now and then (sweep).
//
// A cluster cut by the end of a feed is written at once; when the next feed goes on with
// it, the cell is written again in place (the screen tells where it landed).
class ScreenClusters
{
public:
    static constexpr char32_t kNarrowBase = 0xF0000; // plane 15: one column in libvterm
    static constexpr char32_t kWideBase = 0x20000;   // plane 2: two columns in libvterm
    static constexpr quint32 kMaxEntries = 0xFFFE;   // stand-ins per plane

    // One byte of text.
    void text(char c, QByteArray &out)
    {
        const auto u = uchar(c);
        if (m_need == 0 && u < 0x80) {
            codePoint(u, out);
            return;
        }
        decode(u, out);
    }
    // Something other than text came: the cluster is written, the next mark joins nothing.
    void breakCluster(QByteArray &out)
    {
        if (m_pending != Pending::None || m_carry || m_clusterer.prevCp >= 0 || m_need > 0)
            breakSlow(out);
    }
    // The feed ends: the cluster being read is written, and may go on in the next feed.
    void endOfInput(QByteArray &out);
    // The same, for bytes the screen writes itself (a resize): nothing goes on.
    void forget();

    // A cluster an emoji selector widens goes as one column first; the screen widens it
    // where it landed with the next cell on the same row, as the blocks do ([at, end) of
    // the feed's output; wide: its two-column stand-in). Taken once per feed.
    struct Widen
    {
        qsizetype at = 0;
        qsizetype end = 0;
        char32_t wide = 0;
    };
    QList<Widen> takeWidens() { return std::exchange(m_widens, {}); }
    // The feed's last cluster was such a one, and was widened.
    void widened()
    {
        m_carryGlyph = m_carryWideGlyph;
        m_carryWidth = 2;
    }
    static void appendUtf8(QByteArray &out, char32_t cp);

    // Where in the feed's output the last cluster's code point begins, -1 when the feed
    // did not end in text; and what libvterm got for it.
    qsizetype trailingAt() const { return m_trailingAt; }
    char32_t trailingGlyph() const { return m_carryGlyph; }
    int trailingWidth() const { return m_carryWidth; }
    // Where that cluster landed on the cursor's row, and whether a selector may still
    // widen it there (the next cell is on the row). Without this, it is not written again.
    void landed(int column, bool canWiden);

    // The cluster a code point of a cell stands for; null for an ordinary one.
    const QString *clusterOf(quint32 code) const
    {
        quint32 index = 0;
        if (code >= kNarrowBase && code < kNarrowBase + m_entries.size())
            index = code - kNarrowBase;
        else if (code >= kWideBase && code < kWideBase + m_entries.size())
            index = code - kWideBase;
        else
            return nullptr;
        const Entry &e = m_entries[index];
        return e.width != 0 ? &e.text : &m_entries[0].text;
    }

    // Letting go of stand-ins: when wanted, the screen marks every code point it holds,
    // then the unmarked go (unless pinned).
    bool wantsSweep() const { return m_live > m_sweepAt; }
    void mark(quint32 code);
    void endSweep();
    // The alternate screen hides the main one, whose cells cannot be read meanwhile: the
    // stand-ins in use when it opened are kept until it closes.
    void setPinned(bool pinned);

    qsizetype standInCount() const { return m_live; }

private:
    struct Entry
    {
        QString text;
        quint8 width = 0; // 0: free
        bool pinned = false;
        bool marked = false;
    };
    enum class Pending : quint8
    {
        None,
        New,     // a cluster to write where the cursor is
        Rewrite, // the last feed's cluster, grown: written again where it landed
        Drop,    // nothing to show (a mark with nothing to sit on)
    };
    static constexpr qsizetype kSweepFloor = 4096;

    void decode(uchar u, QByteArray &out);
    void codePoint(char32_t cp, QByteArray &out);
    void add(char32_t cp, int width);
    void breakSlow(QByteArray &out);
    void flush(QByteArray &out);
    quint32 standIn(const QString &text, int width);

    graphemes::Clusterer m_clusterer;
    // The cluster being read.
    Pending m_pending = Pending::None;
    char32_t m_first = 0;
    QString m_text; // all of it, once it has more than one code point
    int m_count = 0;
    graphemes::ClusterWidth m_width;
    // The last feed's last cluster, which the next feed may go on with.
    bool m_carry = false;
    QString m_carryText;
    graphemes::ClusterWidth m_carryClusterWidth;
    int m_carryWidth = 0;
    char32_t m_carryGlyph = 0;
    char32_t m_carryWideGlyph = 0;
    QList<Widen> m_widens;
    int m_carryColumn = -1;
    bool m_carryCanWiden = false;
    qsizetype m_trailingAt = -1;
    // A UTF-8 sequence being read.
    char32_t m_code = 0;
    int m_need = 0;
    int m_have = 0;

    std::vector<Entry> m_entries{Entry{QStringLiteral("\uFFFD"), 1, true, false}};
    std::vector<quint32> m_free;
    QHash<QString, quint32> m_index[2]; // by columns - 1
    qsizetype m_live = 0;
    qsizetype m_sweepAt = kSweepFloor;
};

} // namespace sorrel
