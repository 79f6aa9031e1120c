// The output of a running command, kept so that each chunk costs time in proportion to
// its own size: the live text decorateDirectoryListing(stripAnsi(everything so far)) is
// built up line by line, and published as cheap snapshots of append-only storage
// rather than as a fresh copy of the whole text per chunk.
#pragma once

#include "text_filters.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>

namespace sorrel {

// Append-only storage shared by an output buffer and its snapshots.
struct LiveDocument
{
    QString committed; // decorated lines that have ended, each followed by LF
};

// The live text as it was after one chunk. Cheap to copy; stays the same while later
// chunks arrive. Views into it are valid until the next chunk is appended.
class LiveText
{
public:
    LiveText() = default;

    QString toString() const;
    QStringView committed() const; // the finished lines, each ending in LF
    QString tail() const;          // the decorated line still being written
    // Identifies the buffer the text came from; a new buffer starts a new document.
    const void *documentId() const { return m_doc.get(); }

private:
    friend class LiveOutput;
    std::shared_ptr<const LiveDocument> m_doc;
    std::shared_ptr<const QString> m_line; // the current line, without control sequences
    std::shared_ptr<const QString> m_names;
    qsizetype m_committed = 0;
    char16_t m_glyph = 0;
    bool m_fromNames = false; // the tail's text is in m_names rather than in m_line
    qsizetype m_start = 0, m_end = 0;
    QString m_extra; // text of the tail beyond the shared storage (from a held sequence)
};

// Where a line's joined listing name is written; `offset` counts text that lies before
// `text` (a snapshot writes its own characters after the shared ones).
struct NameSink
{
    QString &text;
    qsizetype offset = 0;
    qsizetype size() const { return offset + text.size(); }
};

// What is known about the current line so far, to decorate it without rescanning.
struct LineTracker
{
    qsizetype a = -1;        // where the trimmed line starts (-1: nothing yet)
    qsizetype b = -1;        // where it ends (after its last non-space)
    qsizetype runStart = -1; // start of the current field
    bool inRun = false;
    int runs = 0;                  // fields begun since a
    int confirmedFields = 0;       // fields that lie within [a, b)
    qsizetype lastFieldStart = -1; // start of the last field within [a, b)
    qsizetype nameStart = -1;      // where fields nine onward begin in the names text
    qsizetype nameEnd = -1;        // their end at b
    char16_t head[6] = {};         // the first characters from a, for the prefix rules
    int headLength = 0;

    bool listing = false; // starts like a listing entry, so its name is kept

    void feed(char16_t c, qsizetype index, NameSink names);
};

class LiveOutput
{
public:
    LiveOutput();

    void append(QStringView chunk);
    LiveText snapshot() const;
    // stripAnsi of all text appended since the last clear.
    QString strippedText() const { return strippedParts().join(); }

    // The same text as cheap, shared pieces. Most finished lines are read back from
    // their decorated form in the document, which they equal, or equal but for a CR
    // before the LF; only the others are kept, packed.
    struct StrippedParts
    {
        enum LineKind : quint8
        {
            AsDecorated = 0,
            DecoratedThenCr = 1,
            Packed = 2
        };

        std::shared_ptr<const LiveDocument> doc;
        qsizetype lines = 0;        // finished lines
        QByteArray kinds;           // two bits a line
        QList<QByteArray> packed;   // lines of kind Packed, each ending in LF, in pieces
        qsizetype finishedSize = 0; // characters of the finished lines, LFs included
        QString rest;               // the current line and a held unfinished sequence

        QString join() const;
        // The same, letting go of each packed piece once it has been read.
        QString takeJoined();
        qsizetype size() const { return finishedSize + rest.size(); }
    };
    static constexpr qsizetype kPackedPiece = 1 << 20;
    StrippedParts strippedParts() const;
    // The parts, for a join on another thread, and a clear: the parts read the document,
    // which is never written again once a new one has begun.
    StrippedParts takeStrippedParts();
    void clear();
    bool isEmpty() const
    {
        return m_lines == 0 && m_lineText->isEmpty() && m_stripper.pending().isEmpty();
    }

private:
    void startLine();
    void extendLine(QStringView text);
    void finishLine(QStringView line, QStringView decorated);

    std::shared_ptr<LiveDocument> m_doc;
    // How to read back each line that has ended, without control sequences: a finished
    // command's cleaned text is made from them, and nothing else reads them, so they
    // are kept in the smallest form (see StrippedParts).
    qsizetype m_lines = 0;
    QByteArray m_kinds;
    QList<QByteArray> m_packed;
    qsizetype m_finishedSize = 0;
    std::shared_ptr<QString> m_lineText; // the current line, without control sequences
    std::shared_ptr<QString> m_names;    // fields nine onward of the current line, joined
    CsiStripper m_stripper;
    QString m_scratch; // the stripped text of one chunk
    LineTracker m_line;
};

} // namespace sorrel
