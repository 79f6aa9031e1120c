// One helper shell process that answers completion requests over pipes (the scripts in
// resources/shell/completion): started with the user's configuration, kept running, fed
// one request at a time. A helper that takes too long is killed and started again; it
// never makes anyone wait.
#pragma once

#include "core/input/completion/completion_types.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace sorrel {

class CompletionHelper : public QObject
{
    Q_OBJECT
public:
    // The answer's records, or nothing when the helper failed, hung or was replaced by a
    // newer request before it answered.
    using Reply = std::function<void(std::optional<QList<QByteArray>>)>;

    // `command` is the program and its arguments; it runs in `environment`.
    CompletionHelper(QStringList command, QProcessEnvironment environment,
                     QObject *parent = nullptr);
    ~CompletionHelper() override;

    // Sends one request line (fields already encoded, see encodeField). A request that
    // waits for its turn is replaced by a newer one, and answered with nothing.
    void ask(const QByteArray &request, Reply reply);

    // How long the first answer of a new process may take (the user's start-up files run
    // first), and every later one.
    void setTimeouts(int startMs, int requestMs);
    // Starts the process now and has it answer `request` (its answer goes nowhere), so
    // that the first real request finds the user's start-up files read and the shell's
    // completion code loaded. Nothing when a process is running already.
    void warmUp(const QByteArray &request);
    // A process has answered and waits for the next request.
    bool ready() const { return running() && !m_fresh && !m_current; }

    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    // The running process's id, 0 when none.
    qint64 processId() const { return running() ? m_process->processId() : 0; }
    // Processes started so far (the first one included).
    int starts() const { return m_starts; }
    // The program could not be started at all: asking again is pointless.
    bool unavailable() const { return m_unavailable; }

    // A field of a request: "=", then every byte but letters, digits and "-_./~" as %XX.
    static QByteArray encodeField(const QString &text);

private:
    void start();
    // Kills the running process, if any, and lets it be reaped on its own.
    void letGo();
    void sendNext();
    void readAnswers();
    void fail();
    void finishCurrent(std::optional<QList<QByteArray>> records);

    QStringList m_command;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    QTimer m_timer;
    QByteArray m_buffer;
    int m_startTimeoutMs = 5000;
    int m_requestTimeoutMs = 1500;
    bool m_fresh = true; // no answer yet from this process
    int m_starts = 0;
    bool m_unavailable = false;
    quint64 m_nextId = 1;

    struct Pending
    {
        QByteArray request;
        Reply reply;
        quint64 id = 0;
    };
    std::optional<Pending> m_current;
    std::optional<Pending> m_waiting;
};

} // namespace sorrel
