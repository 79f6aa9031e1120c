/*
 * Finds a shell's saved history file from its environment, reads the newest part of it and turns
 * it into commands in the file's order. shellHistoryFile gives the path, loadShellHistory reads at
 * most `kMaxHistoryBytes` from the end, and parseShellHistory picks the parser for the shell's
 * format. Escapes are undone on the raw bytes before UTF-8 is decoded, and each command goes
 * through addEntry, which applies the command input's rules. A shell kind without a parser gets an
 * empty path, which loads as an empty list.
 */
#include "core/input/shell_history.h"

#include "core/input/input_model.h"
#include "core/output/text_filters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

// Lines without their LF (and a CR before it, from a file edited elsewhere).
QList<QByteArrayView> splitLines(QByteArrayView bytes)
{
    // The views point into `bytes`, so its buffer must outlive them. A final line break adds no
    // empty line, while an empty line in between is kept.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArrayView line = bytes.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        start = end + 1;
    }
    return lines;
}

void addEntry(QStringList &out, const QString &raw)
{
    QString text = trimmed(raw);
    if (text.isEmpty())
        return;
    const InputNotice notice = cleanInputText(text);
    // Looked at again, since cleaning can leave nothing but blanks. A text that is too long is
    // dropped whole, as a cut command would be a different one.
    if (notice == InputNotice::TooLong || trimmed(text).isEmpty())
        return;
    out.append(text);
}

bool isBashTimeLine(QByteArrayView line)
{
    // At least one digit must follow: `#1700000000` is a time line, `#` and `#12a` are not.
    if (line.size() < 2 || line[0] != '#')
        return false;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
    }
    return true;
}

QByteArray unmetafy(QByteArrayView bytes)
{
    // zsh writes certain bytes as 0x83 followed by the byte XOR 0x20. The escape can fall inside a
    // UTF-8 character, so it is undone before decoding: C4 83 A3 becomes C4 83, since A3 XOR 20 is
    // 83. A 0x83 at the very end has no byte to change and is kept.
    constexpr char kMeta = char(0x83);
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == kMeta && i + 1 < bytes.size())
            out.append(char(bytes[++i] ^ 0x20));
        else
            out.append(bytes[i]);
    }
    return out;
}

// `: 1700000000:0;` before the command, or nothing.
qsizetype zshExtendedPrefix(QByteArrayView line)
{
    if (!line.startsWith(": "))
        return 0;
    qsizetype i = 2;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        return i > from;
    };
    if (!digits() || i >= line.size() || line[i] != ':')
        return 0;
    ++i;
    if (!digits() || i >= line.size() || line[i] != ';')
        return 0;
    // In `: 1700000000:0;ls` the semicolon is at 14, so 15 is returned and the caller's slice
    // begins at `ls`.
    return i + 1;
}

QString unescapeFish(QByteArrayView value)
{
    QByteArray out;
    out.reserve(value.size());
    // Pairs are consumed from left to right, so an escaped backslash followed by `n` gives a
    // backslash and an `n`, not a line break. Other escapes stay as written.
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            if (value[i + 1] == 'n') {
                out.append('\n');
                ++i;
                continue;
            }
            if (value[i + 1] == '\\') {
                out.append('\\');
                ++i;
                continue;
            }
        }
        out.append(value[i]);
    }
    return QString::fromUtf8(out);
}

} // namespace

QStringList parseBashHistory(const QByteArray &bytes)
{
    const QList<QByteArrayView> lines = splitLines(bytes);
    // A single time line anywhere decides how the file is read: without one, each line is a
    // command; after one, the lines up to the next time line form one command.
    bool timed = false;
    for (const QByteArrayView line : lines) {
        if (isBashTimeLine(line)) {
            timed = true;
            break;
        }
    }
    QStringList out;
    if (!timed) {
        for (const QByteArrayView line : lines)
            addEntry(out, QString::fromUtf8(line));
        return out;
    }
    // Lines before the first time line were written before timestamps were on: one each.
    QByteArray entry;
    bool inEntry = false;
    for (const QByteArrayView line : lines) {
        if (isBashTimeLine(line)) {
            if (inEntry)
                addEntry(out, QString::fromUtf8(entry));
            entry.clear();
            inEntry = true;
        } else if (!inEntry) {
            addEntry(out, QString::fromUtf8(line));
        } else {
            if (!entry.isEmpty())
                entry.append('\n');
            entry.append(line);
        }
    }
    // No time line follows the last command, so it is still waiting to be added.
    if (inEntry)
        addEntry(out, QString::fromUtf8(entry));
    return out;
}

QStringList parseZshHistory(const QByteArray &bytes)
{
    const QByteArray plain = unmetafy(bytes);
    QStringList out;
    QByteArray entry;
    bool continued = false;
    for (QByteArrayView line : splitLines(plain)) {
        // The time prefix is looked for only on a command's first line; on a continued line the
        // same characters are part of the command. `echo a\` followed by `b` gives `echo a`, a
        // line break and `b`.
        if (!continued) {
            entry.clear();
            line = line.sliced(zshExtendedPrefix(line));
        }
        // zsh writes a backslash before each line break of a command.
        continued = line.endsWith('\\');
        if (continued) {
            entry.append(line.chopped(1));
            entry.append('\n');
            continue;
        }
        entry.append(line);
        addEntry(out, QString::fromUtf8(entry));
    }
    if (continued)
        addEntry(out, QString::fromUtf8(entry));
    return out;
}

QStringList parseFishHistory(const QByteArray &bytes)
{
    QStringList out;
    for (const QByteArrayView line : splitLines(bytes)) {
        // A command of several lines is still one line here, its breaks written as `\n`; lines
        // that do not start this way are passed over.
        if (line.startsWith("- cmd: "))
            addEntry(out, unescapeFish(line.sliced(7)));
    }
    return out;
}

QStringList parseShellHistory(ShellKind kind, const QByteArray &bytes)
{
    switch (kind) {
    case ShellKind::Bash:
        return parseBashHistory(bytes);
    case ShellKind::Zsh:
        return parseZshHistory(bytes);
    case ShellKind::Fish:
        return parseFishHistory(bytes);
    case ShellKind::PowerShell:
    case ShellKind::Other:
        break;
    }
    return {};
}

ShellHistoryFile shellHistoryFile(ShellKind kind, const QProcessEnvironment &environment,
                                  const std::function<bool(const QString &)> &exists)
{
    const QString home = environment.value(u"HOME"_s, QDir::homePath());
    const QString histfile = environment.value(u"HISTFILE"_s);
    switch (kind) {
    case ShellKind::Bash:
        return {kind, histfile.isEmpty() ? home + u"/.bash_history"_s : histfile};
    case ShellKind::Zsh: {
        if (!histfile.isEmpty())
            return {kind, histfile};
        // Our integration moves ZDOTDIR aside; the user's own is kept beside it.
        QString dot = environment.value(QString::fromLatin1(UserZdotdirVariable));
        // When the variable is set but empty, ZDOTDIR is not consulted, as it may name the
        // integration's directory; the home directory is used instead.
        if (dot.isEmpty() && !environment.contains(QString::fromLatin1(UserZdotdirVariable)))
            dot = environment.value(u"ZDOTDIR"_s);
        if (dot.isEmpty())
            dot = home;
        const QStringList candidates{dot + u"/.zsh_history"_s, dot + u"/.histfile"_s,
                                     home + u"/.zsh_history"_s};
        const auto there = exists ? exists : [](const QString &p) { return QFileInfo::exists(p); };
        for (const QString &candidate : candidates) {
            if (there(candidate))
                return {kind, candidate};
        }
        // With none of them there, the first is named all the same; loadShellHistory returns an
        // empty list if it cannot be opened.
        return {kind, candidates.first()};
    }
    case ShellKind::Fish: {
        QString data = environment.value(u"XDG_DATA_HOME"_s);
        if (data.isEmpty())
            data = home + u"/.local/share"_s;
        QString session = environment.value(u"fish_history"_s);
        if (session.isEmpty())
            session = u"fish"_s;
        return {kind, data + u"/fish/"_s + session + u"_history"_s};
    }
    case ShellKind::PowerShell:
    case ShellKind::Other:
        break;
    }
    return {kind, QString()};
}

QStringList loadShellHistory(const ShellHistoryFile &file)
{
    if (file.path.isEmpty())
        return {};
    QFile in(file.path);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = in.size();
    bool cut = false;
    if (size > kMaxHistoryBytes) {
        cut = in.seek(size - kMaxHistoryBytes);
        if (!cut)
            return {};
    }
    QByteArray bytes = in.read(kMaxHistoryBytes);
    if (cut) {
        // The first line may have been cut: it starts after the first line break.
        const qsizetype firstBreak = bytes.indexOf('\n');
        // From `cho a\nls` only `ls` is kept. A tail without any line break is a piece of one line
        // and goes whole.
        bytes.remove(0, firstBreak < 0 ? bytes.size() : firstBreak + 1);
    }
    QStringList entries = parseShellHistory(file.kind, bytes);
    // The oldest entries stand first, so the surplus goes from the front.
    if (entries.size() > kMaxHistoryEntries)
        entries.remove(0, entries.size() - kMaxHistoryEntries);
    return entries;
}

} // namespace sorrel
