// One submitted command and, once the shell's prompt is back, its output. A value:
// completing a block makes a new one.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace sorrel {

class BlockLook;

class CommandBlock
{
public:
    // A running block: no output yet. `directory` is where it runs, when the shell said
    // so (an integrated shell); otherwise headers show the instance's directory.
    CommandBlock(QString command, QDateTime timestamp,
                 std::optional<QString> directory = std::nullopt)
        : m_command(std::move(command)), m_timestamp(std::move(timestamp)),
          m_directory(std::move(directory))
    {}

    // A completed copy holding the given output; this block stays as it is.
    CommandBlock copyWith(const QString &output) const
    {
        CommandBlock done = *this;
        done.m_output = output;
        done.m_isComplete = true;
        return done;
    }

    // The same, with what the shell reported at the command's end: its exit status and
    // how long it ran. A line that ran nothing has neither.
    CommandBlock copyWith(const QString &output, std::optional<int> exitStatus,
                          qint64 durationMs) const
    {
        CommandBlock done = copyWith(output);
        done.m_exitStatus = exitStatus;
        done.m_durationMs = durationMs;
        return done;
    }

    // The same, with the colours and styles of an integrated shell's output.
    CommandBlock copyWith(const QString &output, std::optional<int> exitStatus, qint64 durationMs,
                          std::shared_ptr<const BlockLook> look) const
    {
        CommandBlock done = copyWith(output, exitStatus, durationMs);
        done.m_look = std::move(look);
        return done;
    }

    const QString &command() const { return m_command; } // trimmed
    const QString &output() const { return m_output; }   // "" while running
    const QDateTime &timestamp() const { return m_timestamp; }
    bool isComplete() const { return m_isComplete; }
    const std::optional<QString> &directory() const { return m_directory; }
    const std::optional<int> &exitStatus() const { return m_exitStatus; }
    qint64 durationMs() const { return m_durationMs; } // -1 when not known
    // How its output looked as a terminal showed it; null for plain text.
    const std::shared_ptr<const BlockLook> &look() const { return m_look; }

private:
    QString m_command;
    QString m_output;
    QDateTime m_timestamp;
    std::optional<QString> m_directory;
    std::optional<int> m_exitStatus;
    qint64 m_durationMs = -1;
    std::shared_ptr<const BlockLook> m_look;
    bool m_isComplete = false;
};

} // namespace sorrel
