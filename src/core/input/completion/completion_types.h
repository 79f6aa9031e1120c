// What completion works with: where it asks (the shell, its directory and environment),
// and what comes back (candidates with their kind and description, the text to insert
// at once, the part of the line it replaces).
#pragma once

#include "core/shell/shell_launch.h"

#include <QList>
#include <QMetaType>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace sorrel {

enum class CompletionKind
{
    Folder,
    File,
    Command,
    Option,
    Branch,
    Other
};

// Where a line is completed: the instance's shell, its directory, its environment.
struct CompletionContext
{
    ShellKind shell = ShellKind::Other;
    QString program; // the shell's executable, as it was started
    QProcessEnvironment environment;
    QString directory; // absolute
    // Where the instance's integrated shell lists its aliases and functions (empty: none),
    // and those names as last read, for the fallback.
    QString namesFile;
    QStringList shellNames;
};

// One candidate as a shell (or the fallback) gives it, before it is classified.
struct RawCandidate
{
    QString text; // unquoted
    QString description;
    QString tag; // the shell's own word for what it is (zsh's tag), if any
};

struct CompletionCandidate
{
    QString text;   // unquoted, as listed; a folder ends with '/'
    QString insert; // quoted as the shell reads it, with the space or '/' that follows
    CompletionKind kind = CompletionKind::Other;
    QString description;
};

// The answer for one line and cursor.
struct CompletionList
{
    quint64 id = 0;
    QString line;
    int cursor = 0;
    // The part of `line` a candidate (or the common prefix) replaces: the word at the
    // cursor, up to the cursor.
    int replaceStart = 0;
    int replaceEnd = 0;
    // What every candidate begins with, quoted; empty when it adds nothing to the word.
    QString commonInsert;
    QList<CompletionCandidate> candidates; // at most kMaxListedCompletions
    qsizetype total = 0;                   // how many the shell gave
    bool fromShell = false;                // false: the in-process fallback answered
};

// A list longer than this is cut: nobody scrolls through ten thousand names, and each
// listed one is looked at on disk.
inline constexpr qsizetype kMaxListedCompletions = 500;

} // namespace sorrel

Q_DECLARE_METATYPE(sorrel::CompletionList)
