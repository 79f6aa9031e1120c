// The output of a running command, kept so that each chunk costs time in proportion to
// its own size: the live text decorateDirectoryListing(stripAnsi(everything so far)) is
// built up line by line, and published as cheap snapshots of append-only storage
// rather than as a fresh copy of the whole text per chunk. An unfinished control
// sequence at the end counts as text until it ends, and is kept the same way, so that
// one that grows for megabytes costs no more than a line that does.
#pragma once

#include "core/output/text_filters.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

namespace sorrel {

// The bytes `text` takes in UTF-8 (a lone surrogate counted as two).
qint64 utf8Size(QStringView text);

// Append-only storage shared by an output buffer and its snapshots.
struct LiveDocument
{
    QString committed; // decorated lines that have ended, each followed by LF
    // Its buffer has gone on with a new document: nothing more is written here, unless a
    // completed output that is this text, with more at its end, writes that end.
    bool retired = false;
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
    // Makes `tail`, which holds previous.tail(), this tail(). When this one only adds to
    // the end of the same line, just what it adds is appended: a view that follows a line
    // growing for megabytes then copies each character once, not once per frame. Returns
    // whether the first previous.tailSettled() characters stayed as they were.
    bool updateTail(QString &tail, const LiveText &previous) const;
    // How much of tail() stays as it is while the same line grows: all but what an
    // unfinished control sequence at its end shows for now.
    qsizetype tailSettled() const { return tailSize() - (m_heldEnd - m_heldStart); }
    // Identifies the buffer the text came from; a new buffer starts a new document.
    const void *documentId() const { return m_doc.get(); }

private:
    friend class LiveOutput;
    qsizetype tailSize() const;

    // The tail is the glyph (and a space) when it has one, a range of the line's text
    // (or of its joined listing names), then a range of the held sequence's text (or of
    // the names it adds).
    std::shared_ptr<const LiveDocument> m_doc;
    std::shared_ptr<const QString> m_text;
    std::shared_ptr<const QString> m_held;
    qsizetype m_committed = 0;
    qsizetype m_start = 0, m_end = 0;         // in m_text
    qsizetype m_heldStart = 0, m_heldEnd = 0; // in m_held
    char16_t m_glyph = 0;
};

// Where a line's joined listing name is written; `offset` counts text that lies before
// `text` (the held sequence's names follow the line's own).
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

        std::shared_ptr<LiveDocument> doc;
        qsizetype settled = 0;      // the document's settled text, before the lines
        qsizetype lines = 0;        // finished lines
        QByteArray kinds;           // two bits a line
        QList<QByteArray> packed;   // lines of kind Packed, each ending in LF, in pieces
        qsizetype finishedSize = 0; // characters of the finished lines, LFs included
        QString rest;               // the current line
        QString held;               // an unfinished control sequence, as received

        QString settledText() const;
        // All of it, the held sequence as text (stripAnsi leaves an unfinished one).
        QString join() const;
        // The text without the held sequence, letting go of each packed piece once read.
        QString takeText();
        qsizetype size() const { return settled + finishedSize + rest.size() + held.size(); }

        // Reads the finished lines in order, each as the stripped text has it (without its
        // LF, and without a CR before that, which most output from a terminal has and
        // which is told apart), and where its decorated form lies in the document.
        class Lines
        {
        public:
            // Where the next line is read from.
            struct Position
            {
                qsizetype index = 0;   // the line
                qsizetype at = 0;      // its decorated form in the document
                qsizetype piece = 0;   // the packed piece, and the place in it, that the
                qsizetype inPiece = 0; // next packed line is read from
            };

            explicit Lines(const StrippedParts &parts);
            // Moves on to the next line; false past the last one.
            bool next();
            QStringView line() const { return m_line; }
            bool endsWithCr() const { return m_cr; }
            // Where the line just read started; where the next one starts.
            const Position &lineStart() const { return m_start; }
            const Position &position() const { return m_next; }
            void seek(const Position &position) { m_next = position; }

        private:
            const StrippedParts &m_parts;
            Position m_start, m_next;
            QStringView m_line;
            bool m_cr = false;
            QString m_scratch; // a line that the document does not hold
        };
    };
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
    void finishLine(QStringView line, StrippedParts::LineKind kind);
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
