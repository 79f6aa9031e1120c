// Completion for the command input: asks a helper of the instance's own shell (bash's
// programmable completion, zsh's completion system, fish's completions), or, for any
// other shell and whenever a helper fails, the in-process fallback. Every answer comes
// later, by signal: the UI thread never waits. An answer for a request that a newer one
// has replaced is dropped.
#pragma once

#include "core/input/completion/command_words.h"
#include "core/input/completion/completion_helper.h"
#include "core/input/completion/completion_types.h"
#include "core/input/completion/shell_names.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTemporaryDir>
#include <map>
#include <memory>

namespace sorrel {

class CompletionEngine : public QObject
{
    Q_OBJECT
public:
    explicit CompletionEngine(QObject *parent = nullptr);
    ~CompletionEngine() override;

    // Completes the word at `cursor`; `completed` follows with the same id, unless a
    // newer request came first.
    quint64 complete(const CompletionContext &context, const QString &line, int cursor);
    // Whether `word` is a command, alias, function or builtin of the shell;
    // `commandChecked` follows, unless a newer check came first.
    quint64 checkCommand(const CompletionContext &context, const QString &word);
    // Forgets the pending completion: its answer is dropped.
    void cancel();

    // The helper's program and arguments for a kind of shell, in place of the shell's
    // own (tests: a stand-in that hangs). An empty list restores the default.
    void setHelperCommand(ShellKind shell, const QStringList &command);
    void setTimeouts(int startMs, int requestMs);
    // Starts the helper for `context` ahead of its first request, and has it complete a
    // line once in an empty folder (its answer goes nowhere).
    void warmUp(const CompletionContext &context);
    // The helper serving `context`, once one was started (tests read its state).
    CompletionHelper *helperFor(const CompletionContext &context) const;

    // The helper's command for a shell: its program with the script of resources/shell/
    // completion; empty for shells without one.
    static QStringList defaultHelperCommand(ShellKind shell, const QString &program);
    // Classifies, quotes and lists raw candidates for the word at `cursor`.
    static CompletionList makeList(const CompletionContext &context, const QString &line,
                                   int cursor, QList<RawCandidate> raw, bool fromShell);

signals:
    void completed(const sorrel::CompletionList &list);
    void commandChecked(quint64 id, const QString &word, bool known);

private:
    CompletionHelper *helper(const CompletionContext &context);
    QString helperKey(const CompletionContext &context) const;
    // The helper's request for completing `line` at `cursor` (without the id).
    QByteArray completionRequest(const CompletionContext &context, const QString &line, int cursor);
    // An empty folder of our own, with an empty folder "empty" in it and a file "p"; null
    // when it cannot be made.
    const QTemporaryDir *probeFolder();
    void completeInProcess(quint64 id, const CompletionContext &context, const QString &line,
                           int cursor);
    void checkInProcess(quint64 id, const CompletionContext &context, const QString &word);
    void deliverCheck(quint64 id, const QString &key, const QString &word, bool known);
    // The folder fish's helper probes whether it would list files (see fish.fish), when
    // the word at the cursor lies in a large folder; empty otherwise.
    QString fishProbeFor(const CompletionContext &context, const CommandWords &words);

    std::map<QString, std::unique_ptr<CompletionHelper>> m_helpers;
    QHash<int, QStringList> m_commandOverrides;
    int m_startTimeoutMs = 5000;
    int m_requestTimeoutMs = 1500;
    quint64 m_nextId = 1;
    quint64 m_latestComplete = 0;
    quint64 m_latestCheck = 0;
    // Command checks, remembered for a while: the first word is asked about on every
    // keystroke that follows it.
    struct Known
    {
        bool known = false;
        qint64 at = 0;
    };
    QHash<QString, Known> m_checked;
    ShellNames m_names; // what the instances' integrated shells defined
    std::unique_ptr<QTemporaryDir> m_probe;
    QElapsedTimer m_clock;
};

} // namespace sorrel
