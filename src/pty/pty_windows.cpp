// The Windows launcher: each shell runs on a pseudo console (conpty_win32.h), whose threads
// hand output and the shell's end to the UI thread as queued calls.

#include "pty/conpty_win32.h"
#include "pty/pty.h"

#include <QDir>

namespace sorrel {
namespace {

class WindowsPtyProcess final : public PtyProcess
{
public:
    ~WindowsPtyProcess() override { kill(); }

    void attach(std::shared_ptr<conpty::Session> session)
    {
        m_session = std::move(session);
        m_processId = m_session->processId();
    }

    qint64 processId() const override { return m_processId; }

    bool write(const QByteArray &bytes) override
    {
        return !m_finished && m_session && m_session->write(bytes.toStdString());
    }

    bool resize(int rows, int columns) override
    {
        return !m_finished && m_session &&
               m_session->resize(short(qBound(1, columns, 32767)), short(qBound(1, rows, 32767)));
    }

    void kill() override
    {
        m_finished = true;
        if (m_session) {
            // Terminates the shell and closes the console on a helper thread; after this
            // returns no callback runs, and calls already queued are ignored below.
            m_session->shutdown();
            m_session.reset();
        }
    }

    // On the UI thread, queued from the session's threads.
    void deliver(const QByteArray &chunk)
    {
        if (!m_finished)
            emit outputReceived(chunk);
    }

    void end()
    {
        if (m_finished)
            return;
        kill(); // releases the session's threads and handles; the receiver may delete us
        emit exited();
    }

private:
    std::shared_ptr<conpty::Session> m_session;
    qint64 m_processId = -1;
    bool m_finished = false;
};

class WindowsPtyLauncher final : public PtyLauncher
{
public:
    PtyStartResult start(const PtyStartOptions &options) override
    {
        conpty::LaunchSpec spec;
        // The command line's first word picks the program (a bare name is searched by
        // CreateProcessW), so it is the executable; the rest are the arguments after argv[0].
        spec.argv.push_back(options.executable.toStdWString());
        for (qsizetype i = 1; i < options.arguments.size(); ++i)
            spec.argv.push_back(options.arguments.at(i).toStdWString());
        for (const QString &entry : options.environment.toStringList())
            spec.environment.push_back(entry.toStdWString());
        const QString directory = options.workingDirectory.value_or(
            options.environment.value(QStringLiteral("USERPROFILE")));
        spec.workingDirectory = QDir::toNativeSeparators(directory).toStdWString();
        spec.columns = short(qBound(1, options.columns, 32767));
        spec.rows = short(qBound(1, options.rows, 32767));

        auto process = std::make_unique<WindowsPtyProcess>();
        WindowsPtyProcess *target = process.get();
        // The target outlives every callback (kill() waits them out), and a call queued to it
        // is dropped if it is destroyed first.
        conpty::Callbacks callbacks;
        callbacks.output = [target](std::string chunk) {
            QMetaObject::invokeMethod(
                target,
                [target, bytes = QByteArray::fromStdString(chunk)] { target->deliver(bytes); },
                Qt::QueuedConnection);
        };
        callbacks.ended = [target] {
            QMetaObject::invokeMethod(
                target, [target] { target->end(); }, Qt::QueuedConnection);
        };

        std::wstring error;
        auto session = conpty::Session::start(spec, std::move(callbacks), &error);
        if (!session) {
            // The session gives only the platform's text, which `error` carries.
            m_lastFailure = PtyStartFailure{PtyStartStep::StartSession, 0};
            return {nullptr,
                    QStringLiteral("Failed to create PTY: ") + QString::fromStdWString(error),
                    m_lastFailure};
        }
        process->attach(std::move(session));
        return {std::move(process), QString()};
    }

    std::optional<PtyStartFailure> lastFailure() const override { return m_lastFailure; }

private:
    std::optional<PtyStartFailure> m_lastFailure;
};

} // namespace

std::unique_ptr<PtyLauncher> createSystemPtyLauncher()
{
    return std::make_unique<WindowsPtyLauncher>();
}

} // namespace sorrel
