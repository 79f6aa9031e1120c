// What a running command's output shows, as published after each chunk: append-only
// storage shared by the output buffer and its snapshots, and a snapshot that reads it.
#pragma once

#include <QString>
#include <QStringView>
#include <memory>

namespace sorrel {

class LiveOutput;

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
    friend class BlockOutput;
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

} // namespace sorrel
