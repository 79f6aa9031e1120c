#include "core/workspace/terminal_instance.h"

#include <utility>

namespace sorrel {

SorrelTerminalInstance::SorrelTerminalInstance(std::unique_ptr<PtyProcess> process,
                                               InstanceHost &host, const QString &nonce)
    : pty(std::move(process)), m_host(host), m_promptBlocks(*this, host),
      m_marked(nonce.isEmpty() ? nullptr : std::make_unique<MarkedBlocks>(*this, host, nonce)),
      m_screens(*this, host)
{}

SorrelTerminalInstance::~SorrelTerminalInstance() = default;

void SorrelTerminalInstance::kill()
{
    if (pty) {
        pty->kill();
        // The backend finishes reaping on its own once the object is gone.
        pty.reset();
    }
    outputStream.close();
    m_pendingWork = std::make_unique<QObject>();
}

void SorrelTerminalInstance::receive(const QString &chunk)
{
    trackBracketedPaste(chunk);
    if (m_marked)
        m_marked->feed(chunk);
    else
        m_screens.route(chunk, [this](const QString &text) { m_promptBlocks.output(text); });
    m_screens.flushAnswers();
}

void SorrelTerminalInstance::trackBracketedPaste(QStringView chunk)
{
    // The shell's line editor switches bracketed paste on while it reads a line and off
    // before it runs one; the last switch seen says how a command of several lines is
    // sent. A switch cut by the chunk's end is finished by the next one.
    static constexpr QStringView kSwitch = u"\x1b[?2004";
    QString joined;
    QStringView text = chunk;
    if (!m_pasteSwitchTail.isEmpty()) {
        joined = m_pasteSwitchTail;
        joined += chunk;
        text = joined;
        m_pasteSwitchTail.clear();
    }
    const qsizetype at = text.lastIndexOf(kSwitch);
    if (at >= 0 && at + kSwitch.size() < text.size()) {
        const QChar mode = text[at + kSwitch.size()];
        if (mode == u'h' || mode == u'l')
            bracketedPaste = mode == u'h';
    }
    const qsizetype esc = text.lastIndexOf(u'\x1b');
    if (esc >= 0 && text.size() - esc <= kSwitch.size() && kSwitch.startsWith(text.sliced(esc)))
        m_pasteSwitchTail = text.sliced(esc).toString();
}

QByteArray SorrelTerminalInstance::lineBytes(const QString &text) const
{
    if (!text.contains(u'\n'))
        return (text + u'\r').toUtf8();
    // Pasted, the lines reach the shell's editor as one command line, which Enter then
    // runs; without bracketed paste, each line is entered in turn, as typed.
    if (bracketedPaste)
        return "\x1b[200~" + text.toUtf8() + "\x1b[201~\r";
    QString lines = text;
    lines.replace(u'\n', u'\r');
    return (lines + u'\r').toUtf8();
}

void SorrelTerminalInstance::toBlocks(const QString &text)
{
    if (m_marked && m_marked->active())
        m_marked->appendOutput(text);
    else
        m_promptBlocks.output(text);
}

void SorrelTerminalInstance::shellEnded()
{
    shellExited = true;
    m_screens.close([this](const QString &text) { toBlocks(text); });
    if (m_marked && m_marked->active())
        m_marked->shellEnded();
    else
        m_promptBlocks.shellEnded();
}

void SorrelTerminalInstance::submit(const QString &line, const QString &command)
{
    if (m_marked && m_marked->send(line, command))
        return;
    m_promptBlocks.submit(command);
    m_host.writeToShell(*this, lineBytes(line));
    m_host.scrollToBottom();
}

LiveOutput SorrelTerminalInstance::replaceRunningOutput(LiveOutput kept)
{
    LiveOutput old = std::exchange(outputBuffer, std::move(kept));
    // As after a chunk: output that waits for its block's completed text is not shown.
    if (m_promptBlocks.showsLiveOutput())
        outputStream.add(outputBuffer.snapshot());
    return old;
}

void SorrelTerminalInstance::elideBlockOutput(qsizetype index, const QString &line)
{
    blocks[index] = blocks[index].copyWith(line);
    m_promptBlocks.blockElided(index, line);
}

qint64 SorrelTerminalInstance::runningBytes() const
{
    return outputBuffer.heldBytes() + 2 * qint64(m_promptBlocks.keptTextSize());
}

qsizetype SorrelTerminalInstance::liveBlock() const
{
    if (m_marked && m_marked->active()) {
        if (m_marked->runningBlock() >= 0)
            return m_marked->runningBlock();
        if (m_marked->promptOutputBlock() >= 0)
            return m_marked->promptOutputBlock();
    }
    return !currentCommand.isEmpty() && !blocks.isEmpty() ? blocks.size() - 1 : -1;
}

bool SorrelTerminalInstance::commandRunning() const
{
    if (m_marked && m_marked->active())
        return m_marked->runningBlock() >= 0;
    return !currentCommand.isEmpty() && !blocks.isEmpty() && !blocks.last().isComplete();
}

} // namespace sorrel
