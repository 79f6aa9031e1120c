// A running command's output without its control sequences, as cheap, shared pieces that
// another thread can join or read line by line: what a finished command's cleaned text is
// made from.
#pragma once

#include "core/output/finished_lines.h"
#include "core/output/live_text.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <memory>

namespace sorrel {

// Most finished lines are read back from their decorated form in the document, which they
// equal, or equal but for a CR before the LF; only the others are kept, packed.
struct StrippedParts
{
    using LineKind = FinishedLineKind;
    using enum FinishedLineKind;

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
        using Position = FinishedLinePosition;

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

} // namespace sorrel
