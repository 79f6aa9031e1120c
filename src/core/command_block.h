// One submitted command and, once the shell's prompt is back, its output. A value:
// completing a block makes a new one.
#pragma once

#include <QDateTime>
#include <QString>

namespace sorrel {

class CommandBlock
{
public:
    // A running block: no output yet.
    CommandBlock(QString command, QDateTime timestamp)
        : m_command(std::move(command)), m_timestamp(std::move(timestamp))
    {}

    // A completed copy holding the given output; this block stays as it is.
    CommandBlock copyWith(const QString &output) const
    {
        CommandBlock done = *this;
        done.m_output = output;
        done.m_isComplete = true;
        return done;
    }

    const QString &command() const { return m_command; } // trimmed
    const QString &output() const { return m_output; }   // "" while running
    const QDateTime &timestamp() const { return m_timestamp; }
    bool isComplete() const { return m_isComplete; }

private:
    QString m_command;
    QString m_output;
    QDateTime m_timestamp;
    bool m_isComplete = false;
};

} // namespace sorrel
