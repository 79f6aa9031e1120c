// The history the user's shell saved: where bash, zsh and fish keep it and how each
// writes it. Parsing is pure and takes any bytes; only loadShellHistory() reads a file.
// A new instance, or the app started again, recalls these commands.
#pragma once

#include "core/shell/shell_launch.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace sorrel {

struct ShellHistoryFile
{
    ShellKind kind = ShellKind::Other;
    QString path; // empty: the shell keeps none we know of
    bool operator==(const ShellHistoryFile &) const = default;
};

// Each returns the commands oldest first, a multi-line command as one entry, with what
// the command input may not hold left out; blank entries are dropped.
// bash: one command a line; with `#<seconds>` time lines, a command is everything up to
// the next time line (several lines with lithist).
QStringList parseBashHistory(const QByteArray &bytes);
// zsh: plain lines or extended ones (`: <start>:<elapsed>;<command>`), metafied bytes
// (0x83 then the byte XOR 0x20), a line ending in a backslash continued on the next.
QStringList parseZshHistory(const QByteArray &bytes);
// fish: `- cmd: <command>` records, with `\n` and `\\` escaped; other keys are skipped.
QStringList parseFishHistory(const QByteArray &bytes);
QStringList parseShellHistory(ShellKind kind, const QByteArray &bytes);

// Where the shell keeps its history, from the environment it is started with: HISTFILE
// when exported, else the shell's default (zsh has none of its own: the usual names are
// tried, `exists` saying which one is there). The shell's own value, where something can
// ask it, goes straight to loadShellHistory().
ShellHistoryFile shellHistoryFile(ShellKind kind, const QProcessEnvironment &environment,
                                  const std::function<bool(const QString &)> &exists = {});

// At most the last kMaxHistoryBytes of the file are read, and the newest
// kMaxHistoryEntries kept: the newest commands are the ones recalled.
constexpr qint64 kMaxHistoryBytes = qint64(8) << 20;
constexpr qsizetype kMaxHistoryEntries = 20000;
QStringList loadShellHistory(const ShellHistoryFile &file);

} // namespace sorrel
