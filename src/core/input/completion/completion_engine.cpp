#include "core/input/completion/completion_engine.h"

#include "core/input/completion/command_words.h"
#include "core/input/completion/fallback_completer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

using namespace Qt::StringLiterals;

// The scripts live in this static library: they need registering by hand.
static void registerCompletionScripts()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(completion);
        return true;
    }();
    Q_UNUSED(done);
}

namespace sorrel {
namespace {

constexpr qint64 kCheckKeptMs = 10000;
// A folder whose entries take this many bytes holds a thousand names or more (ext4: about
// 32 bytes a name; tmpfs and btrfs count less): fish lists it slower than we do.
constexpr qint64 kLargeFolderBytes = 32 * 1024;

QString script(const QString &name)
{
    registerCompletionScripts();
    QFile file(u":/sorrel/completion/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool isGitRefCommand(const CommandWords &words)
{
    static const QSet<QString> takesRefs = {
        u"checkout"_s, u"switch"_s,      u"merge"_s, u"rebase"_s, u"branch"_s, u"log"_s,
        u"diff"_s,     u"cherry-pick"_s, u"reset"_s, u"show"_s,   u"push"_s,   u"pull"_s};
    if (words.current < 2)
        return false;
    const QString &program = words.unquoted.at(0);
    return (program == u"git" || program.endsWith(u"/git")) &&
           takesRefs.contains(words.unquoted.at(1));
}

// What a candidate is: from what the shell said, else from its form, else from the disk.
CompletionKind classify(const CompletionContext &context, const CommandWords &words,
                        RawCandidate &candidate)
{
    const QString &tag = candidate.tag;
    const QString &description = candidate.description;
    if (tag.contains(u"option") || (candidate.text.startsWith(u'-') && words.current > 0))
        return CompletionKind::Option;
    if (tag.contains(u"head") || tag.contains(u"branch") ||
        description.contains(u"Branch", Qt::CaseInsensitive))
        return CompletionKind::Branch;
    QString path = expandTilde(candidate.text, context.environment);
    if (QDir::isRelativePath(path))
        path = QDir(context.directory).filePath(path);
    const bool commandWord = words.current == 0 && !candidate.text.contains(u'/');
    if (!commandWord) {
        const QFileInfo info(path);
        if (info.isDir()) {
            if (!candidate.text.endsWith(u'/'))
                candidate.text.append(u'/');
            return CompletionKind::Folder;
        }
        if (info.exists())
            return CompletionKind::File;
    }
    if (commandWord || tag.contains(u"command") || tag.contains(u"builtin") ||
        tag.contains(u"function") || tag.contains(u"alias") || tag.contains(u"reserved"))
        return CompletionKind::Command;
    if (isGitRefCommand(words))
        return CompletionKind::Branch;
    return CompletionKind::Other;
}

// The helper's records as candidates. "\3f" and "\3d" stand for the word's files and
// folders, or its folders: read here from the disk, faster than the shell lists them.
QList<RawCandidate> parseRecords(const QList<QByteArray> &records, const CompletionContext &context,
                                 const QString &word)
{
    QList<RawCandidate> out;
    out.reserve(records.size());
    for (const QByteArray &record : records) {
        if (record.isEmpty())
            continue;
        if (record.startsWith('\x03')) {
            const PathFilter filter = record.endsWith('d') ? PathFilter::Folders : PathFilter::All;
            QList<RawCandidate> found = pathCandidates(context, word, filter);
            // fish matches a name anywhere in it, in any case, when none begins with it.
            if (found.isEmpty() && !word.isEmpty() && context.shell == ShellKind::Fish) {
                for (RawCandidate &candidate : pathCandidates(context, {}, filter)) {
                    if (candidate.text.contains(word, Qt::CaseInsensitive))
                        found.append(std::move(candidate));
                }
            }
            // In name order, as the shell lists them (bash's lists are sorted anyway).
            std::sort(found.begin(), found.end(),
                      [](const RawCandidate &a, const RawCandidate &b) { return a.text < b.text; });
            out.append(std::move(found));
            continue;
        }
        const QList<QByteArray> parts = record.split('\t');
        out.append({QString::fromUtf8(parts.at(0)), QString::fromUtf8(parts.value(1)),
                    QString::fromUtf8(parts.value(2))});
    }
    return out;
}

// Runs `work` on a pool thread and `done` with its result back on the UI thread, unless
// `receiver` has gone by then.
template <typename Work, typename Done> void offThread(QObject *receiver, Work work, Done done)
{
    QThreadPool::globalInstance()->start(
        [guard = QPointer<QObject>(receiver), work = std::move(work), done = std::move(done)] {
            auto result = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, done, result = std::move(result)] {
                    if (guard)
                        done(result);
                },
                Qt::QueuedConnection);
        });
}

} // namespace

CompletionEngine::CompletionEngine(QObject *parent) : QObject(parent)
{
    m_clock.start();
}

CompletionEngine::~CompletionEngine() = default;

QStringList CompletionEngine::defaultHelperCommand(ShellKind shell, const QString &program)
{
    switch (shell) {
    case ShellKind::Bash:
        // Interactive, so that ~/.bashrc is read as in a terminal (and bash-completion
        // with it), but fed from a pipe.
        return {program, u"-i"_s, u"-c"_s, script(u"bash.sh"_s)};
    case ShellKind::Fish:
        return {program, u"-i"_s, u"-c"_s, script(u"fish.fish"_s)};
    case ShellKind::Zsh:
        // The user's configuration is read by the zsh it starts in its pseudo-terminal.
        return {program, u"-f"_s, u"-c"_s, script(u"zsh.zsh"_s)};
    case ShellKind::PowerShell:
    case ShellKind::Other:
        break;
    }
    return {};
}

void CompletionEngine::setHelperCommand(ShellKind shell, const QStringList &command)
{
    if (command.isEmpty())
        m_commandOverrides.remove(int(shell));
    else
        m_commandOverrides.insert(int(shell), command);
    m_helpers.clear();
}

void CompletionEngine::setTimeouts(int startMs, int requestMs)
{
    m_startTimeoutMs = startMs;
    m_requestTimeoutMs = requestMs;
    for (auto &[key, helper] : m_helpers)
        helper->setTimeouts(startMs, requestMs);
}

QString CompletionEngine::helperKey(const CompletionContext &context) const
{
    QStringList environment = context.environment.toStringList();
    environment.sort();
    return QString::number(int(context.shell)) + u'\n' + context.program + u'\n' +
           QString::number(qHash(environment.join(u'\n')));
}

CompletionHelper *CompletionEngine::helper(const CompletionContext &context)
{
    const QString key = helperKey(context);
    if (auto it = m_helpers.find(key); it != m_helpers.end())
        return it->second->unavailable() ? nullptr : it->second.get();
    QStringList command = m_commandOverrides.value(int(context.shell));
    if (command.isEmpty())
        command = defaultHelperCommand(context.shell, context.program);
    if (command.isEmpty() || command.constLast().isEmpty())
        return nullptr;
    auto helper = std::make_unique<CompletionHelper>(command, context.environment);
    helper->setTimeouts(m_startTimeoutMs, m_requestTimeoutMs);
    return m_helpers.emplace(key, std::move(helper)).first->second.get();
}

CompletionHelper *CompletionEngine::helperFor(const CompletionContext &context) const
{
    const auto it = m_helpers.find(helperKey(context));
    return it == m_helpers.end() ? nullptr : it->second.get();
}

void CompletionEngine::warmUp(const CompletionContext &context)
{
    CompletionHelper *h = helper(context);
    const QTemporaryDir *probe = probeFolder();
    if (!h || !probe)
        return;
    // A command's arguments, where the shells load most of their completion code (zsh's
    // _arguments and _path_files, bash-completion's loader); no names to list.
    CompletionContext empty = context;
    empty.directory = probe->filePath(u"empty"_s);
    const QString line = u"ls "_s;
    h->warmUp(completionRequest(empty, line, int(line.size())));
}

void CompletionEngine::cancel()
{
    m_latestComplete = m_nextId++;
}

quint64 CompletionEngine::complete(const CompletionContext &context, const QString &line,
                                   int cursor)
{
    const quint64 id = m_nextId++;
    m_latestComplete = id;
    const CommandWords words = commandWordsAt(line, cursor);
    // The command's name may be an alias or function defined in the instance, which the
    // helper, a shell of its own, does not know.
    const QString &typed = words.unquoted.at(words.current);
    QStringList names;
    if (words.current == 0 && !typed.contains(u'/'))
        names = m_names.startingWith(context.namesFile, typed);
    CompletionHelper *h = helper(context);
    if (!h) {
        CompletionContext withNames = context;
        withNames.shellNames = names;
        completeInProcess(id, withNames, line, cursor);
        return id;
    }
    const QByteArray request = completionRequest(context, line, cursor);
    h->ask(request,
           [this, id, context, line, cursor, names](std::optional<QList<QByteArray>> records) {
               if (id != m_latestComplete)
                   return; // a newer line was asked about
               if (!records) {
                   CompletionContext withNames = context;
                   withNames.shellNames = names;
                   completeInProcess(id, withNames, line, cursor);
                   return;
               }
               // Thousands of names are sorted and looked at on disk: not on the UI thread.
               offThread(
                   this,
                   [context, line, cursor, names, records = std::move(*records)] {
                       const CommandWords words = commandWordsAt(line, cursor);
                       QList<RawCandidate> raw =
                           parseRecords(records, context, words.unquoted.at(words.current));
                       for (const QString &name : names)
                           raw.append({name, {}, u"function"_s});
                       return makeList(context, line, cursor, std::move(raw), true);
                   },
                   [this, id](CompletionList list) {
                       if (id != m_latestComplete)
                           return;
                       list.id = id;
                       emit completed(list);
                   });
           });
    return id;
}

QByteArray CompletionEngine::completionRequest(const CompletionContext &context,
                                               const QString &line, int cursor)
{
    const CommandWords words = commandWordsAt(line, cursor);
    const auto field = &CompletionHelper::encodeField;
    QByteArray request = "c " + field(context.directory);
    switch (context.shell) {
    case ShellKind::Fish:
        request += ' ' + field(line.first(cursor)) + ' ' + field(line.first(words.currentStart)) +
                   ' ' + field(fishProbeFor(context, words));
        break;
    case ShellKind::Zsh:
        // The word as read here: the helper says "all files" only where zsh's word is the
        // same, since the folder is then listed by it.
        request += ' ' + field(line) + ' ' + QByteArray::number(cursor) + ' ' +
                   field(words.unquoted.at(words.current));
        break;
    default:
        request += ' ' + field(line) + ' ' + QByteArray::number(cursor) + ' ' +
                   QByteArray::number(words.current) + ' ' +
                   field(words.unquoted.at(words.current));
        for (const QString &word : words.raw)
            request += ' ' + field(word);
        break;
    }
    return request;
}

QString CompletionEngine::fishProbeFor(const CompletionContext &context, const CommandWords &words)
{
    // A plain word only: a path, an option, a variable or quoting is fish's to read.
    const QString &raw = words.raw.at(words.current);
    const bool plain = std::none_of(raw.cbegin(), raw.cend(), [](QChar c) {
        return QStringView(u"/\\'\"$~*?[{}()<>|;&# \t").contains(c);
    });
    if (words.current == 0 || !plain || raw.startsWith(u'-') ||
        QFileInfo(context.directory).size() < kLargeFolderBytes)
        return {};
    const QTemporaryDir *probe = probeFolder();
    return probe ? probe->path() : QString();
}

const QTemporaryDir *CompletionEngine::probeFolder()
{
    if (!m_probe) {
        auto probe = std::make_unique<QTemporaryDir>();
        QFile file(probe->filePath(u"p"_s));
        if (!probe->isValid() || !QDir(probe->path()).mkdir(u"empty"_s) ||
            !file.open(QIODevice::WriteOnly))
            return nullptr;
        m_probe = std::move(probe);
    }
    return m_probe.get();
}

void CompletionEngine::completeInProcess(quint64 id, const CompletionContext &context,
                                         const QString &line, int cursor)
{
    const CommandWords words = commandWordsAt(line, cursor);
    const QString word = words.unquoted.at(words.current);
    const int index = words.current;
    offThread(
        this,
        [context, line, cursor, word, index] {
            return makeList(context, line, cursor, fallbackCandidates(context, word, index), false);
        },
        [this, id](CompletionList list) {
            if (id != m_latestComplete)
                return;
            list.id = id;
            emit completed(list);
        });
}

quint64 CompletionEngine::checkCommand(const CompletionContext &context, const QString &word)
{
    const quint64 id = m_nextId++;
    m_latestCheck = id;
    // Defined in the instance since the helper started: known at once, cached or not.
    if (m_names.of(context.namesFile).contains(word)) {
        QMetaObject::invokeMethod(
            this, [this, id, word] { deliverCheck(id, {}, word, true); }, Qt::QueuedConnection);
        return id;
    }
    const QString key = helperKey(context) + u'\n' + word;
    if (const auto it = m_checked.constFind(key);
        it != m_checked.cend() && m_clock.elapsed() - it->at < kCheckKeptMs) {
        const bool known = it->known;
        QMetaObject::invokeMethod(
            this, [this, id, word, known] { deliverCheck(id, {}, word, known); },
            Qt::QueuedConnection);
        return id;
    }
    CompletionHelper *h = helper(context);
    if (!h) {
        checkInProcess(id, context, word);
        return id;
    }
    const QByteArray request = "t " + CompletionHelper::encodeField(context.directory) + ' ' +
                               CompletionHelper::encodeField(word);
    h->ask(request, [this, id, key, context, word](std::optional<QList<QByteArray>> records) {
        if (id != m_latestCheck)
            return;
        if (!records) {
            checkInProcess(id, context, word);
            return;
        }
        const QByteArray type = records->value(0).trimmed();
        deliverCheck(id, key, word, !type.isEmpty() && type != "none");
    });
    return id;
}

void CompletionEngine::checkInProcess(quint64 id, const CompletionContext &context,
                                      const QString &word)
{
    offThread(
        this, [context, word] { return fallbackKnowsCommand(context, word); },
        [this, id, word](bool known) { deliverCheck(id, {}, word, known); });
}

void CompletionEngine::deliverCheck(quint64 id, const QString &key, const QString &word, bool known)
{
    if (!key.isEmpty())
        m_checked.insert(key, {known, m_clock.elapsed()});
    if (id == m_latestCheck)
        emit commandChecked(id, word, known);
}

CompletionList CompletionEngine::makeList(const CompletionContext &context, const QString &line,
                                          int cursor, QList<RawCandidate> raw, bool fromShell)
{
    CompletionList list;
    list.line = line;
    list.cursor = cursor;
    list.fromShell = fromShell;
    const CommandWords words = commandWordsAt(line, cursor);
    list.replaceStart = words.currentStart;
    list.replaceEnd = cursor;
    const QString &typed = words.unquoted.at(words.current);

    // Each text once; a trailing space is the shell's way of saying the word is done.
    QList<RawCandidate> unique;
    unique.reserve(raw.size());
    QSet<QString> seen;
    for (RawCandidate &candidate : raw) {
        while (candidate.text.endsWith(u' ') && !candidate.text.endsWith(u"\\ "))
            candidate.text.chop(1);
        if (candidate.text.isEmpty() || seen.contains(candidate.text))
            continue;
        seen.insert(candidate.text);
        unique.append(std::move(candidate));
    }
    // fish and zsh order their own lists; bash's and ours are sorted as bash would show.
    if (!fromShell || context.shell == ShellKind::Bash) {
        std::sort(unique.begin(), unique.end(),
                  [](const RawCandidate &a, const RawCandidate &b) { return a.text < b.text; });
    }
    list.total = unique.size();

    const bool keepTilde = typed.startsWith(u'~');
    const int listed = int(std::min(unique.size(), kMaxListedCompletions));
    QStringList texts;
    texts.reserve(unique.size());
    for (qsizetype i = 0; i < unique.size(); ++i) {
        RawCandidate &candidate = unique[i];
        if (i < listed) {
            CompletionCandidate out;
            out.kind = classify(context, words, candidate);
            out.text = candidate.text;
            out.description = candidate.description;
            const bool open = out.kind == CompletionKind::Folder || out.text.endsWith(u'=');
            out.insert = quoteWord(out.text, context.shell, words.openQuote, !open, keepTilde);
            if (!open)
                out.insert.append(u' ');
            list.candidates.append(std::move(out));
        }
        texts.append(candidate.text);
    }
    const QString common = commonPrefix(texts);
    if (common.size() > typed.size() && common.startsWith(typed))
        list.commonInsert = quoteWord(common, context.shell, words.openQuote, false, keepTilde);
    return list;
}

} // namespace sorrel
