#include "core/workspace/terminal_instance.h"

#include <algorithm>
#include <new>
#include <utility>

namespace sorrel {

SorrelTerminalInstance::SorrelTerminalInstance(std::unique_ptr<PtyProcess> process,
                                               InstanceHost &host, const QString &nonce)
    : pty(std::move(process)), m_host(host), m_promptBlocks(*this, host),
      m_marked(nonce.isEmpty() ? nullptr : std::make_unique<MarkedBlocks>(*this, host, nonce)),
      m_screens(*this, host)
{}

SorrelTerminalInstance::~SorrelTerminalInstance() = default;

void SorrelTerminalInstance::setWatched(bool watched)
{
    if (pty)
        pty->setWatched(watched);
    if (m_marked)
        m_marked->setWatched(watched);
}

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

template <typename Step> void SorrelTerminalInstance::survive(Step step)
{
    // The one place an output pipeline's allocation failure is caught: what a failure
    // can leave half-written is the running output, which then goes whole; past here
    // the exception would reach the event loop, which aborts.
    try {
        step();
    } catch (const std::bad_alloc &) {
        allocationFailed();
    }
}

void SorrelTerminalInstance::receive(const QString &chunk)
{
    survive([&] {
        trackBracketedPaste(chunk);
        if (m_marked)
            m_marked->feed(chunk);
        else
            m_screens.route(chunk, [this](const QString &text) { m_promptBlocks.output(text); });
        m_screens.flushAnswers();
    });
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
    // Found by its '?', rare in output, with the vectorised search for one character: a
    // search for the whole switch costs every chunk a slow pass over all of it.
    qsizetype at = -1;
    for (qsizetype q = text.indexOf(u'?', 2); q >= 0; q = text.indexOf(u'?', q + 1)) {
        if (text.sliced(q - 2).startsWith(kSwitch))
            at = q - 2;
    }
    if (at >= 0 && at + kSwitch.size() < text.size()) {
        const QChar mode = text[at + kSwitch.size()];
        if (mode == u'h' || mode == u'l')
            bracketedPaste = mode == u'h';
    }
    const qsizetype tailFrom = std::max<qsizetype>(0, text.size() - kSwitch.size());
    const qsizetype inTail = text.sliced(tailFrom).lastIndexOf(u'\x1b');
    const qsizetype esc = inTail < 0 ? -1 : tailFrom + inTail;
    if (esc >= 0 && kSwitch.startsWith(text.sliced(esc)))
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
    survive([&] {
        m_screens.close([this](const QString &text) { toBlocks(text); });
        if (m_marked && m_marked->active())
            m_marked->shellEnded();
        else
            m_promptBlocks.shellEnded();
    });
}

void SorrelTerminalInstance::submit(const QString &line, const QString &command)
{
    survive([&] {
        if (m_marked && m_marked->send(line, command))
            return;
        m_promptBlocks.submit(command);
        m_host.writeToShell(*this, lineBytes(line));
        m_host.scrollToBottom();
    });
}

Elided SorrelTerminalInstance::runningExtent() const
{
    const QStringView settled = outputBuffer.settledText();
    return {settled.count(u'\n') + outputBuffer.finishedLines() +
                (outputBuffer.currentLine().isEmpty() ? 0 : 1),
            utf8Size(settled) + outputBuffer.textUtf8Size()};
}

void SorrelTerminalInstance::allocationFailed()
{
    try {
        const Elided gone = runningExtent();
        outputBuffer = LiveOutput(); // let go of first: that is the room the line needs
        outputBuffer.appendStripped(elisionLine(gone) + u'\n');
        if (m_promptBlocks.showsLiveOutput() && !outputStream.isClosed())
            outputStream.add(outputBuffer.snapshot());
        m_host.allocationFailed(*this);
        m_host.changeState();
    } catch (const std::bad_alloc &) {
        // Nothing more can be let go of here; the next chunk tries again.
    }
}

LiveOutput SorrelTerminalInstance::replaceRunningOutput(LiveOutput kept)
{
    LiveOutput old = std::exchange(outputBuffer, std::move(kept));
    // As after a chunk: output that waits for its block's completed text is not shown.
    if (m_promptBlocks.showsLiveOutput())
        outputStream.add(outputBuffer.snapshot());
    return old;
}

void SorrelTerminalInstance::elideBlockOutput(qsizetype index, qsizetype from, qsizetype to,
                                              const QString &line)
{
    const QString old = blocks[index].output();
    const qsizetype settled = blockSettledLength(index);
    if (to > settled) {
        from = std::min(from, settled);
        to = old.size();
    }
    const bool breakBefore = from > 0 && old[from - 1] != u'\n';
    const bool rest = to < old.size();
    QString text;
    text.reserve(from + line.size() + 2 + (old.size() - to));
    text += QStringView(old).first(from);
    if (breakBefore)
        text += u'\n';
    text += line;
    if (rest) {
        text += u'\n';
        text += QStringView(old).sliced(to);
    }
    blocks[index] = blocks[index].copyWith(text);
    m_promptBlocks.blockElided(index, from, to, old.size(), text);
}

qsizetype SorrelTerminalInstance::blockSettledLength(qsizetype index) const
{
    return m_promptBlocks.settledLength(index);
}

qint64 SorrelTerminalInstance::runningBytes() const
{
    return outputBuffer.heldBytes() + 2 * qint64(m_promptBlocks.keptTextSize()) +
           (blockOutput ? blockOutput->bytesHeld() : 0);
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
