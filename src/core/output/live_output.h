// The output of a running command, kept so that each chunk costs time in proportion to
// its own size: the live text decorateDirectoryListing(stripAnsi(everything so far)) is
// built up line by line, and published as cheap snapshots of append-only storage
// rather than as a fresh copy of the whole text per chunk. An unfinished control
// sequence at the end counts as text until it ends, and is kept the same way, so that
// one that grows for megabytes costs no more than a line that does.
#pragma once

#include "core/output/line_tracker.h"
#include "core/output/live_text.h"
#include "core/output/stripped_parts.h"
#include "core/output/text_filters.h"
#include "core/output/unit_scan.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

namespace sorrel {

class LiveOutput
{
public:
    LiveOutput();
    // Its storage is shared with its snapshots: a copy would write into the original's.
    LiveOutput(const LiveOutput &) = delete;
    LiveOutput &operator=(const LiveOutput &) = delete;
    LiveOutput(LiveOutput &&) = default;
    LiveOutput &operator=(LiveOutput &&) = default;

    void append(QStringView chunk);
    // Appends text whose control sequences are already gone; no sequence may be held.
    void appendStripped(QStringView text);
    // Starts afresh with a document that begins with `settled`: final, decorated text
    // (empty, or ending in LF) that is shown first but is not part of the stripped text.
    void startAfter(QString settled);
    // Makes room in the document for this many characters in one allocation: a large one
    // then grows by remapping its pages, where one built up from small pieces may be
    // copied as it grows.
    void reserve(qsizetype characters) { m_doc->committed.reserve(characters); }
    LiveText snapshot() const;
    // stripAnsi of all text appended since the last clear.
    QString strippedText() const { return strippedParts().join(); }

    // The same text as cheap, shared pieces (see StrippedParts).
    using StrippedParts = sorrel::StrippedParts;
    static constexpr qsizetype kPackedPiece = 4 << 20;
    StrippedParts strippedParts() const;
    // The parts, for a join on another thread, and a fresh buffer that goes on with the
    // same stream (a held sequence stays held): the parts read the document, which is
    // never written again once a new one has begun.
    StrippedParts takeStrippedParts();
    void clear();
    bool isEmpty() const
    {
        return m_doc->committed.isEmpty() && m_lineText->isEmpty() && held().isEmpty();
    }
    // Some stripped text has been appended (a held sequence is not text yet).
    bool hasText() const { return m_lines > 0 || !m_lineText->isEmpty(); }
    QStringView held() const { return m_stripper.pending(); }
    // The settled text it started after, the stripped text and the held sequence.
    qsizetype size() const
    {
        return m_settled + m_finishedSize + m_lineText->size() + held().size();
    }

    // For a budget of held output, from running totals: the bytes its text takes (two a
    // character of the document and of the current line, one a packed byte), and the
    // UTF-8 size of the stripped text (neither the settled text nor a held sequence).
    qint64 heldBytes() const;
    qint64 textUtf8Size() const { return m_textUtf8; }
    qsizetype finishedLines() const { return m_lines; }
    QStringView settledText() const { return QStringView(m_doc->committed).first(m_settled); }
    QStringView currentLine() const { return *m_lineText; }
    const void *documentId() const { return m_doc.get(); }
    // Calls `visit` with each finished line of the stripped text (without its LF), from the
    // first or from the last, until it returns false. Only the lines visited are read.
    enum class Order
    {
        FirstToLast,
        LastToFirst
    };
    void forEachLine(Order order, const std::function<bool(QStringView)> &visit) const;

private:
    void appendText(QStringView text);
    void startLine();
    void extendLine(QStringView text);
    void finishLine(QStringView line, FinishedLineKind kind);
    void followHeld();

    std::shared_ptr<LiveDocument> m_doc;
    qsizetype m_settled = 0; // text the document starts with, before the lines
    // How to read back each line that has ended, without control sequences: a finished
    // command's cleaned text is made from them, and nothing else reads them, so they
    // are kept in the smallest form (see StrippedParts).
    qsizetype m_lines = 0;
    QByteArray m_kinds;
    QList<QByteArray> m_packed;
    qsizetype m_finishedSize = 0;
    qint64 m_packedBytes = 0;
    qint64 m_textUtf8 = 0;
    std::shared_ptr<QString> m_lineText; // the current line, without control sequences
    std::shared_ptr<QString> m_names;    // fields nine onward of the current line, joined
    CsiStripper m_stripper;
    QString m_scratch; // the stripped text of one chunk
    QString m_entry;   // a listing entry's decorated form
    LineTracker m_line;
    // The held sequence taken as text: its characters, the names they add, and the line
    // with them. They grow with the sequence, and start over when another one is held.
    std::shared_ptr<QString> m_heldText;
    std::shared_ptr<QString> m_heldNames;
    LineTracker m_heldLine;
    quint64 m_heldCount = 0; // the stripper's count for the sequence they follow
};

} // namespace sorrel
