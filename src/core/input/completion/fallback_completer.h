// Completion without a shell to ask: files and folders relative to the directory (with
// '~'), commands on PATH, the shell's builtins and the aliases and functions it listed. Computed
// in-process from QtCore's view of the file system; safe to run off the UI thread.
#pragma once

#include "core/input/completion/completion_types.h"

#include <QStringList>

namespace sorrel {

// Candidates for the word `word` (unquoted), the `index`-th of its command.
QList<RawCandidate> fallbackCandidates(const CompletionContext &context, const QString &word,
                                       int index);

// Entries of the folder that `word` names up to its last '/', whose names begin with
// what follows it (a name beginning with '.' only when that is typed); folders end with
// '/'. Commands: folders and executable files.
enum class PathFilter
{
    All,
    Folders,
    Commands
};
QList<RawCandidate> pathCandidates(const CompletionContext &context, const QString &word,
                                   PathFilter filter);

// Whether `word` runs as a command in the fallback's view: a builtin or keyword of the
// shell, an alias or function it listed, an executable on PATH, or an executable file
// named by a path.
bool fallbackKnowsCommand(const CompletionContext &context, const QString &word);

// '~' and '~/...' made absolute with HOME; any other text as it is.
QString expandTilde(const QString &path, const QProcessEnvironment &environment);

} // namespace sorrel
