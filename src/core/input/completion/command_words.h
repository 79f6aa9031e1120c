// The words of the command at the cursor, as a POSIX shell or fish splits them (quotes,
// backslashes, command separators), and the quoting that puts a completed word back the
// way the shell reads it. Pure text functions; no shell is asked.
#pragma once

#include "core/shell/shell_launch.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sorrel {

struct CommandWords
{
    QStringList raw;      // each word as typed, quotes included
    QStringList unquoted; // each word as the shell would read it (no expansion)
    int current = 0;      // index of the word at the cursor (it may be a new, empty one)
    int currentStart = 0; // where the word at the cursor begins in the line
    // The quote the word at the cursor is inside of at the cursor ('\'', '"'), or 0.
    char16_t openQuote = 0;
};

// The words of the command (after the last ; | & ( or line break before the cursor) up
// to the cursor; what follows the cursor is not read.
CommandWords commandWordsAt(QStringView line, int cursor);

// The line's first word, as the shell reads it, and where it ends in the line; an empty
// word and -1 when the line has none (blank, or it begins with a separator).
struct FirstWord
{
    QString word;
    int start = -1;
    int end = -1;
};
FirstWord firstWordOf(QStringView line);

// `text` as one word of the shell: special characters backslash-escaped (bash and zsh
// alike; fish has its own set), or inside `openQuote` when the word began with one.
// `closed` ends the quote. A leading '~' is kept as it is when `keepTilde`.
QString quoteWord(QStringView text, ShellKind shell, char16_t openQuote, bool closed,
                  bool keepTilde);

// The longest text every string of `texts` begins with.
QString commonPrefix(const QStringList &texts);

} // namespace sorrel
