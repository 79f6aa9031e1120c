/*
 * Completes words from the file system, PATH and fixed tables of builtins, with no shell process
 * involved. A first word that is not a path is matched against the builtins, the shell's listed
 * names and the executables on PATH; other words go to pathCandidates, which lists one folder.
 * fallbackKnowsCommand consults the same sources to say whether a word would run. Only the builtin
 * tables are kept between calls, folders are read afresh, and the results are not sorted.
 */
#include "core/input/completion/fallback_completer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace sorrel {
namespace {

// Builtins and keywords, which no PATH lookup finds. Those of POSIX sh first; each shell
// adds its own.
const QStringList &builtinsOf(ShellKind shell)
{
    // The order of these lists matters: bash copies posix and zsh copies bash, so a word added to
    // one reaches those built from it. They are built once and live until the program ends, which
    // keeps the returned reference valid.
    static const QStringList posix = {
        u"."_s,       u":"_s,      u"["_s,       u"alias"_s,    u"bg"_s,     u"break"_s,
        u"case"_s,    u"cd"_s,     u"command"_s, u"continue"_s, u"do"_s,     u"done"_s,
        u"elif"_s,    u"else"_s,   u"esac"_s,    u"eval"_s,     u"exec"_s,   u"exit"_s,
        u"export"_s,  u"false"_s,  u"fc"_s,      u"fg"_s,       u"fi"_s,     u"for"_s,
        u"getopts"_s, u"hash"_s,   u"if"_s,      u"in"_s,       u"jobs"_s,   u"kill"_s,
        u"printf"_s,  u"pwd"_s,    u"read"_s,    u"readonly"_s, u"return"_s, u"set"_s,
        u"shift"_s,   u"test"_s,   u"then"_s,    u"times"_s,    u"trap"_s,   u"true"_s,
        u"type"_s,    u"ulimit"_s, u"umask"_s,   u"unalias"_s,  u"unset"_s,  u"until"_s,
        u"wait"_s,    u"while"_s,  u"echo"_s,    u"local"_s,    u"{"_s,      u"}"_s,
        u"!"_s};
    static const QStringList bash =
        posix + QStringList{u"bind"_s,     u"builtin"_s, u"caller"_s,    u"compgen"_s,
                            u"complete"_s, u"compopt"_s, u"declare"_s,   u"dirs"_s,
                            u"disown"_s,   u"enable"_s,  u"function"_s,  u"help"_s,
                            u"history"_s,  u"let"_s,     u"logout"_s,    u"mapfile"_s,
                            u"popd"_s,     u"pushd"_s,   u"readarray"_s, u"select"_s,
                            u"shopt"_s,    u"source"_s,  u"suspend"_s,   u"typeset"_s,
                            u"time"_s,     u"coproc"_s,  u"[["_s,        u"]]"_s};
    static const QStringList zsh =
        bash + QStringList{u"autoload"_s, u"bindkey"_s,  u"compdef"_s, u"emulate"_s, u"print"_s,
                           u"setopt"_s,   u"unsetopt"_s, u"whence"_s,  u"where"_s,   u"which"_s,
                           u"zle"_s,      u"zmodload"_s, u"zstyle"_s,  u"noglob"_s,  u"repeat"_s,
                           u"foreach"_s,  u"end"_s,      u"rehash"_s};
    // Fish's list has no base: a word added to posix must be added here as well if fish knows it.
    static const QStringList fish = {
        u"abbr"_s,        u"and"_s,      u"argparse"_s, u"begin"_s,    u"bg"_s,        u"bind"_s,
        u"block"_s,       u"break"_s,    u"builtin"_s,  u"case"_s,     u"cd"_s,        u"command"_s,
        u"commandline"_s, u"complete"_s, u"contains"_s, u"continue"_s, u"count"_s,     u"echo"_s,
        u"else"_s,        u"emit"_s,     u"end"_s,      u"eval"_s,     u"exec"_s,      u"exit"_s,
        u"false"_s,       u"fg"_s,       u"for"_s,      u"function"_s, u"functions"_s, u"history"_s,
        u"if"_s,          u"jobs"_s,     u"math"_s,     u"not"_s,      u"or"_s,        u"printf"_s,
        u"pwd"_s,         u"random"_s,   u"read"_s,     u"realpath"_s, u"return"_s,    u"set"_s,
        u"set_color"_s,   u"source"_s,   u"status"_s,   u"string"_s,   u"switch"_s,    u"test"_s,
        u"time"_s,        u"true"_s,     u"type"_s,     u"ulimit"_s,   u"wait"_s,      u"while"_s,
        u"alias"_s,       u"funced"_s,   u"funcsave"_s, u"prevd"_s,    u"nextd"_s,     u"dirh"_s,
        u"open"_s,        u"."_s,        u":"_s,        u"["_s};
    switch (shell) {
    case ShellKind::Bash:
        return bash;
    case ShellKind::Zsh:
        return zsh;
    case ShellKind::Fish:
        return fish;
    case ShellKind::PowerShell:
    case ShellKind::Other:
        break;
    }
    return posix;
}

// Reads the PATH of the given environment, not of this process. Empty parts are skipped, as an
// empty name would stand for the process's own working directory.
QStringList pathDirectories(const QProcessEnvironment &environment)
{
    return environment.value(u"PATH"_s).split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

// Folders usually carry the execute permission too, hence the isFile test.
bool isExecutableFile(const QFileInfo &info)
{
    return info.isFile() && info.isExecutable();
}

} // namespace

// Lists the folder before the word's last '/' and keeps the names that begin with the rest. The
// folder is expanded for the listing only; candidates carry it as typed, so "~/pro" can yield
// "~/projects/" rather than an absolute path.
QList<RawCandidate> pathCandidates(const CompletionContext &context, const QString &word,
                                   PathFilter filter)
{
    // With no '/', slash is -1, so the folder is empty and sliced(0) gives the whole word.
    // "src/ma" splits into "src/" and "ma"; "src/" leaves an empty prefix, which matches every
    // name that does not begin with '.'.
    const qsizetype slash = word.lastIndexOf(u'/');
    const QString typedFolder = slash >= 0 ? word.first(slash + 1) : QString();
    const QString namePrefix = word.sliced(slash + 1);
    QString folder = expandTilde(typedFolder, context.environment);
    if (folder.isEmpty())
        folder = context.directory;
    else if (QDir::isRelativePath(folder))
        folder = QDir(context.directory).filePath(folder);

    QList<RawCandidate> out;
    // Hidden has to be asked for, or names beginning with '.' would be missing even when the dot
    // is typed; the test in the loop drops them otherwise.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!name.startsWith(namePrefix) || (name.startsWith(u'.') && !namePrefix.startsWith(u'.')))
            continue;
        const QFileInfo info = it.fileInfo();
        if (filter == PathFilter::Commands && !info.isDir() && !isExecutableFile(info))
            continue;
        if (filter == PathFilter::Folders && !info.isDir())
            continue;
        out.append({typedFolder + name + (info.isDir() ? u"/"_s : QString()), {}, {}});
    }
    return out;
}

// Replaces just the '~', so "~/src" becomes HOME followed by "/src", while "~name" is left as it
// is. The process's home directory serves when the environment has no HOME.
QString expandTilde(const QString &path, const QProcessEnvironment &environment)
{
    if (path == u"~" || path.startsWith(u"~/")) {
        const QString home = environment.value(u"HOME"_s, QDir::homePath());
        return home + path.sliced(1);
    }
    return path;
}

QList<RawCandidate> fallbackCandidates(const CompletionContext &context, const QString &word,
                                       int index)
{
    // A '/' or a leading '~' makes even the first word a path, and PATH is not searched for it;
    // later words are taken as paths whatever they look like.
    if (index > 0 || word.contains(u'/') || word.startsWith(u'~'))
        return pathCandidates(context, word, index == 0 ? PathFilter::Commands : PathFilter::All);
    // The command's name: builtins, then PATH, each name once.
    QList<RawCandidate> out;
    QSet<QString> seen;
    // The first source to give a name wins: "echo" is a builtin and often on PATH too, yet is
    // listed once.
    const auto add = [&](const QString &name) {
        if (name.startsWith(word) && !seen.contains(name)) {
            seen.insert(name);
            out.append({name, {}, u"commands"_s});
        }
    };
    for (const QString &name : builtinsOf(context.shell))
        add(name);
    for (const QString &name : context.shellNames)
        add(name);
    for (const QString &folder : pathDirectories(context.environment)) {
        QDirIterator it(folder, QDir::Files | QDir::Executable);
        while (it.hasNext()) {
            it.next();
            add(it.fileName());
        }
    }
    return out;
}

bool fallbackKnowsCommand(const CompletionContext &context, const QString &word)
{
    // An empty word counts as known, so that it is not reported as a missing command.
    if (word.isEmpty())
        return true;
    if (word.contains(u'/')) {
        QString path = expandTilde(word, context.environment);
        if (QDir::isRelativePath(path))
            path = QDir(context.directory).filePath(path);
        return isExecutableFile(QFileInfo(path));
    }
    if (builtinsOf(context.shell).contains(word) || context.shellNames.contains(word))
        return true;
    // One file test per folder, ending at the first hit, spares listing whole folders as
    // fallbackCandidates does.
    for (const QString &folder : pathDirectories(context.environment)) {
        if (isExecutableFile(QFileInfo(QDir(folder).filePath(word))))
            return true;
    }
    return false;
}

} // namespace sorrel
