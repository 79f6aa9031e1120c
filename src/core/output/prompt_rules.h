// How the shell's output is read: which directory a prompt names, whether a chunk
// ends like a prompt, and the cleaned text a finished command keeps. Pure functions
// with hand-written linear matchers (shell output can be huge and hostile).
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace sorrel {

// The directory named by the first prompt form that occurs in the chunk, by priority:
// "PS <dir>>", then "<X>:\<...>>", then a line ending in "$" or "#". Empty when none.
std::optional<QString> promptDirectory(QStringView chunk);

// True when the chunk ends, but for white space, with "$", "#" or ">", or holds "PS ".
bool endsWithPrompt(QStringView chunk);

// The output a finished command keeps: control sequences, listing headers, prompt lines
// and doubled blank lines removed, then trimmed.
QString cleanOutput(const QString &buffer);
// The same for text whose control sequences are already gone (stripping twice is not
// the same as once: removing one sequence can join the pieces of another).
// Takes the text by value, so that each step can let go of the one before it.
QString cleanStrippedOutput(QString stripped);

// The steps of cleanOutput, exposed for tests. Each filters its own copy of the text
// in place: pass an rvalue to spare the copy.
QString removeDirectoryHeaderLines(QString text);
QString removeListingHeaderLines(QString text);
QString removePromptLines(QString text);
QString collapseBlankLines(QString text);

// Whether text[at, at + lowerWord.size()) equals the lower-case ASCII word, ignoring
// the case of ASCII letters; false when the range leaves the text.
bool equalsFolded(QStringView text, qsizetype at, QStringView lowerWord);

} // namespace sorrel
