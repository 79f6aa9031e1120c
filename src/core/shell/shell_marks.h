// Finds the marks that an integrated shell prints around its prompts and commands, in
// the decoded text of its output, and splits that text into plain runs and marks.
//
// The marks, each an OSC sequence ended by BEL (ESC \ and the C1 forms are accepted too):
//
//   ESC ] 133 ; A ; sorrel=<nonce> BEL            the prompt starts
//   ESC ] 133 ; B ; sorrel=<nonce> BEL            the prompt ends (input would follow)
//   ESC ] 133 ; C ; sorrel=<nonce> BEL            a command line runs: its output follows
//   ESC ] 133 ; D ; <status> ; sorrel=<nonce> BEL  it ended with that exit status
//   ESC ] 7 ; file://<host><path> ; sorrel=<nonce> BEL
//                                                  the working directory, at each prompt;
//                                                  <path> is percent-encoded UTF-8
//
// Other `key=value` fields may stand next to the nonce and are ignored. Only marks with
// this instance's nonce count. Every other complete OSC 133 or OSC 7 sequence is taken
// out of the text and dropped, so output can neither act as a mark nor leave one on
// screen. Everything else, other escape sequences included, stays in the text.
//
// The shells print per prompt: D (only after a C), the directory, then A, the prompt
// text, B. A line that runs nothing (empty, a syntax error, cancelled) gives no C and no
// D, only the next prompt. A and B may come again around a prompt that the shell redraws.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace sorrel {

struct ShellSegment
{
    enum class Kind
    {
        Text,
        PromptStart,
        PromptEnd,
        OutputStart,
        CommandEnd,
        Directory
    };

    Kind kind = Kind::Text;
    QString text;   // Text: the plain text; Directory: the decoded path
    int status = 0; // CommandEnd: the exit status

    friend bool operator==(const ShellSegment &, const ShellSegment &) = default;
};

// One per shell instance, fed with its decoded chunks in order. A mark split between
// chunks is found; the part of a possible mark at the end of a chunk is held back until
// the next chunk shows what it is (at most MaxMarkLength characters: a longer sequence
// is passed on as text). Linear in the length of the text.
class ShellMarkScanner
{
public:
    static constexpr qsizetype MaxMarkLength = 4096;

    // An empty nonce accepts no mark: every mark-shaped sequence is dropped.
    explicit ShellMarkScanner(QString nonce);

    // The chunk as segments, in order; adjacent text is joined into one segment.
    QList<ShellSegment> feed(QStringView chunk);
    // At the end of the output: the held-back text, if any.
    QList<ShellSegment> finish();

    // Characters held back for the next chunk.
    qsizetype heldLength() const { return m_held.size(); }

private:
    enum class State
    {
        Text,
        Escape,
        Code,
        Body,
        BodyEscape
    };

    void step(QChar c, QList<ShellSegment> &out);
    void startSequence(QChar c);
    void completeSequence(QList<ShellSegment> &out);
    void release(QList<ShellSegment> &out); // the held text goes out as text

    QString m_nonce;
    State m_state = State::Text;
    QString m_held; // the sequence so far, exactly as received
    QString m_code; // its number ("133" or "7", while still possible)
    QString m_body; // what follows the number's ';'
};

} // namespace sorrel
