/*
 * Keeps one shell process running and passes it requests as lines on its standard input, reading
 * framed answers from its output. One request is in flight in m_current and at most one more waits
 * in m_waiting. ask() fills the waiting slot, sendNext() moves it to the process, and
 * readAnswers() or fail() ends it through finishCurrent(), which calls the reply and sends the
 * next. A reply given nullopt means no answer came, and the caller has to manage without the
 * shell.
 */
#include "core/input/completion/completion_helper.h"

namespace sorrel {

CompletionHelper::CompletionHelper(QStringList command, QProcessEnvironment environment,
                                   QObject *parent)
    : QObject(parent), m_command(std::move(command)), m_environment(std::move(environment))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CompletionHelper::fail);
}

CompletionHelper::~CompletionHelper()
{
    // Disconnected before the kill, so that no signal of the dying process reaches this
    // half-destroyed object.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(200);
    }
}

void CompletionHelper::setTimeouts(int startMs, int requestMs)
{
    m_startTimeoutMs = startMs;
    m_requestTimeoutMs = requestMs;
}

// "a b" becomes "=a%20b". Spaces, line breaks and '%' itself are escaped, so a field can't split
// the request or end its line early.
QByteArray CompletionHelper::encodeField(const QString &text)
{
    // Led by '=', so that an empty text is still a field between two spaces.
    const QByteArray utf8 = text.toUtf8();
    QByteArray out(1, '=');
    out.reserve(utf8.size() * 3 + 1);
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : utf8) {
        // Unsigned, since a negative char from a UTF-8 byte above 0x7F would index outside `hex`.
        const auto c = static_cast<unsigned char>(byte);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '/' ||
                           c == '~';
        if (plain) {
            out.append(char(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 15]);
        }
    }
    return out;
}

void CompletionHelper::warmUp(const QByteArray &request)
{
    if (running() || m_unavailable || m_current || m_waiting)
        return;
    ask(request, [](const std::optional<QList<QByteArray>> &) {});
}

void CompletionHelper::letGo()
{
    if (!m_process)
        return;
    // Still connected, the kill would be reported as a crash and run fail() a second time, against
    // whichever request is current by then.
    m_process->disconnect(this);
    m_process->kill();
    // Reaped in the background: the UI thread does not wait for it.
    QProcess *old = m_process.release();
    connect(old, &QProcess::finished, old, &QObject::deleteLater);
    // A process that has already ended won't emit finished again, so it is deleted from here.
    if (old->state() == QProcess::NotRunning)
        old->deleteLater();
}

void CompletionHelper::start()
{
    letGo();
    // Half an answer from the previous process must not run into the first one of the new.
    m_buffer.clear();
    m_fresh = true;
    ++m_starts;
    m_process = std::make_unique<QProcess>();
    QProcess &process = *m_process;
    process.setProgram(m_command.value(0));
    process.setArguments(m_command.mid(1));
    process.setProcessEnvironment(m_environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    connect(&process, &QProcess::readyReadStandardOutput, this, &CompletionHelper::readAnswers);
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            m_unavailable = true;
        if (error == QProcess::FailedToStart || error == QProcess::Crashed)
            fail();
    });
    // A normal exit raises no error, so a request still in flight is failed here.
    connect(&process, &QProcess::finished, this, [this] {
        if (m_current)
            fail();
    });
    process.start();
}

void CompletionHelper::ask(const QByteArray &request, Reply reply)
{
    if (m_unavailable) {
        reply(std::nullopt);
        return;
    }
    // The newer request takes the slot; the displaced one is answered with nullopt at once.
    if (m_waiting)
        std::exchange(m_waiting, std::nullopt)->reply(std::nullopt);
    m_waiting = Pending{request, std::move(reply), 0};
    if (!m_current)
        sendNext();
}

void CompletionHelper::sendNext()
{
    if (!m_waiting || m_current)
        return;
    if (!running())
        start();
    if (m_unavailable) {
        std::exchange(m_waiting, std::nullopt)->reply(std::nullopt);
        return;
    }
    m_current = std::exchange(m_waiting, std::nullopt);
    m_current->id = m_nextId++;
    QByteArray line = QByteArray::number(m_current->id) + ' ' + m_current->request + '\n';
    m_process->write(line);
    // The start timeout holds until this process has given its first matching answer, as start-up
    // files run before it.
    m_timer.start(m_fresh ? m_startTimeoutMs : m_requestTimeoutMs);
}

void CompletionHelper::readAnswers()
{
    m_buffer += m_process->readAllStandardOutput();
    // "\1<id>\0" records... "\2\0"; anything before "\1" is what start-up files printed.
    for (;;) {
        const qsizetype begin = m_buffer.indexOf('\x01');
        if (begin < 0) {
            m_buffer.clear();
            return;
        }
        // The first zero of the pattern also ends the last record: "\1" "7\0ls\0" "\2\0" yields
        // "7" and "ls", and an answer without records just "7".
        const qsizetype end = m_buffer.indexOf(QByteArrayView("\0\x02\0", 3), begin);
        if (end < 0) {
            if (begin > 0)
                m_buffer.remove(0, begin);
            return;
        }
        QList<QByteArray> records = m_buffer.mid(begin + 1, end - begin - 1).split('\0');
        m_buffer.remove(0, end + 3);
        const quint64 id = records.takeFirst().toULongLong();
        if (m_current && id == m_current->id) {
            m_fresh = false;
            finishCurrent(std::move(records));
        }
    }
}

void CompletionHelper::fail()
{
    // Hung, crashed or gone: killed now, started again for the next request.
    letGo();
    finishCurrent(std::nullopt);
}

void CompletionHelper::finishCurrent(std::optional<QList<QByteArray>> records)
{
    m_timer.stop();
    if (m_current) {
        // Moved out and cleared first, so that a reply which calls ask() finds the slot free.
        Reply reply = std::move(m_current->reply);
        m_current.reset();
        reply(std::move(records));
    }
    sendNext();
}

} // namespace sorrel
