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
    if (m_marked)
        m_marked->feed(chunk);
    else
        m_screens.route(chunk, [this](const QString &text) { m_promptBlocks.output(text); });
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
    m_host.writeToShell(*this, (line + u'\r').toUtf8());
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
    return outputBuffer.heldBytes() + 2 * qint64(m_promptBlocks.keptTextSize()) +
           (blockOutput ? blockOutput->bytesHeld() : 0);
}

bool SorrelTerminalInstance::commandRunning() const
{
    if (m_marked && m_marked->active())
        return m_marked->runningBlock() >= 0;
    return !currentCommand.isEmpty() && !blocks.isEmpty() && !blocks.last().isComplete();
}

} // namespace sorrel
