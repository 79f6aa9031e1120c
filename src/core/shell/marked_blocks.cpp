#include "core/shell/marked_blocks.h"

#include "core/output/text_filters.h"
#include "core/workspace/terminal_instance.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

// What a line that ran nothing printed after it was read (a syntax error, say): the
// text after the shell's echo of the line, which ends at the first line feed.
QString afterEcho(const QString &input)
{
    EscapeStringFilter strings;
    const QString stripped = stripAnsi(strings.feed(input));
    const qsizetype end = stripped.indexOf(u'\n');
    return end < 0 ? QString() : trimmed(QStringView(stripped).sliced(end + 1).toString());
}

} // namespace

MarkedBlocks::MarkedBlocks(SorrelTerminalInstance &instance, InstanceHost &host,
                           const QString &nonce)
    : m_instance(instance), m_host(host), m_scanner(nonce)
{}

void MarkedBlocks::feed(const QString &chunk)
{
    for (const ShellSegment &segment : m_scanner.feed(chunk)) {
        if (segment.kind == ShellSegment::Kind::Text) {
            if (m_active)
                onText(segment.text);
            else
                m_instance.screens().route(segment.text, [this](const QString &text) {
                    m_instance.promptBlocks().output(text);
                });
            continue;
        }
        if (!m_active)
            start();
        onMark(segment);
    }
}

void MarkedBlocks::start()
{
    // What came before the first prompt (start-up messages) is no block's. A command
    // sent before it is read at that prompt.
    SorrelTerminalInstance &instance = m_instance;
    m_active = true;
    instance.promptBlocks().reset();
    instance.outputBuffer.clear();
    if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty() &&
        !instance.blocks.last().isComplete())
        m_pending.append({instance.blocks.size() - 1, false});
    instance.outputStream.add(instance.outputBuffer.snapshot());
}

void MarkedBlocks::onText(const QString &text)
{
    SorrelTerminalInstance &instance = m_instance;
    if (m_phase == Output && m_running >= 0) {
        instance.screens().route(text, [this](const QString &out) { appendOutput(out); });
    } else if (m_phase == Input && !m_pending.isEmpty() && m_pending.constFirst().atPrompt) {
        // The shell read the line and prints before running it: a continuation prompt
        // (an open quote or bracket) or an error. The block shows it meanwhile.
        m_input += text;
        const qsizetype echoEnd = m_input.indexOf(u'\n');
        if (echoEnd >= 0 && m_pending.constFirst().block == instance.blocks.size() - 1) {
            instance.outputBuffer.clear();
            EscapeStringFilter strings;
            instance.outputBuffer.append(strings.feed(QStringView(m_input).sliced(echoEnd + 1)));
            if (!instance.outputStream.isClosed())
                instance.outputStream.add(instance.outputBuffer.snapshot());
        }
    }
}

void MarkedBlocks::appendOutput(const QString &text)
{
    if (m_running < 0)
        return;
    SorrelTerminalInstance &instance = m_instance;
    if (!instance.blockOutput)
        instance.blockOutput = std::make_unique<BlockOutput>();
    instance.blockOutput->feed(text);
    if (!instance.outputStream.isClosed())
        instance.outputStream.add(instance.blockOutput->snapshot());
    // Past the budget for held output, the oldest output goes (see output_budget.h).
    if (m_host.countHeldOutput(instance, InstanceHost::HeldChange::RunningGrew))
        m_host.changeState();
    m_host.scrollToBottom();
}

void MarkedBlocks::onMark(const ShellSegment &mark)
{
    SorrelTerminalInstance &instance = m_instance;
    using Kind = ShellSegment::Kind;
    // A command that ends or is replaced ends its full-screen program too, however that
    // program left (killed, say, with its screen still switched).
    if (mark.kind == Kind::PromptStart || mark.kind == Kind::OutputStart ||
        mark.kind == Kind::CommandEnd)
        instance.screens().endWithCommand([this](const QString &text) { appendOutput(text); });
    switch (mark.kind) {
    case Kind::Text:
        break;
    case Kind::Directory:
        m_host.changeState([&] { instance.cwd = mark.text; });
        break;
    case Kind::PromptStart:
        // A prompt with no end mark for the running command (the shell lost it), or with
        // no start mark at all for the line read at the last prompt (its echo ended in a
        // line feed): nothing more comes for that block. A prompt drawn again before the
        // line was read (the terminal was resized) changes nothing.
        if (m_running >= 0)
            complete(m_running, std::nullopt, -1);
        else if (!m_pending.isEmpty() && m_pending.constFirst().atPrompt && m_input.contains(u'\n'))
            completeUnran();
        m_phase = Prompt;
        break;
    case Kind::PromptEnd:
        // The shell reads its next line here: the oldest block not yet run is that line.
        m_phase = Input;
        m_input.clear();
        if (!m_pending.isEmpty())
            m_pending.first().atPrompt = true;
        break;
    case Kind::OutputStart:
        if (m_running >= 0)
            complete(m_running, std::nullopt, -1);
        m_phase = Output;
        m_input.clear();
        // A command line that no block stands for (none was sent) prints to nowhere.
        m_strings = EscapeStringFilter();
        // Views show that it runs (the sidebar, the header's clock).
        m_host.changeState([&] {
            if (m_pending.isEmpty()) {
                m_running = -1;
            } else {
                // Timed from when it could start: the shell reports no times of its own,
                // and a quick command's marks often come in one read.
                const Pending next = m_pending.takeFirst();
                m_running = next.block;
                m_startedAt = std::max(next.sentAt, m_lastEndAt);
            }
        });
        instance.outputBuffer.clear();
        instance.blockOutput.reset();
        if (m_running >= 0) {
            instance.blockOutput = std::make_unique<BlockOutput>();
            if (!instance.outputStream.isClosed())
                instance.outputStream.add(instance.blockOutput->snapshot());
        }
        break;
    case Kind::CommandEnd:
        m_lastEndAt = m_host.now();
        if (m_running >= 0)
            complete(m_running, mark.status, m_lastEndAt - m_startedAt);
        m_phase = Starting;
        break;
    }
}

bool MarkedBlocks::send(const QString &text, const QString &command)
{
    if (!m_active)
        return false;
    SorrelTerminalInstance &instance = m_instance;
    const QByteArray line = (text + u'\r').toUtf8();
    // While a command runs, a line is its input (an answer to a question, a line for a
    // REPL), which it echoes into its own block: no new block.
    // So is a line sent while the shell waits for the rest of the last one.
    const bool continues = !m_pending.isEmpty() && m_pending.constFirst().atPrompt &&
                           m_phase == Input && m_input.contains(u'\n');
    if (m_running >= 0 || continues) {
        m_host.writeToShell(instance, line);
        return true;
    }
    m_host.changeState([&] {
        instance.blocks.append(CommandBlock(command, QDateTime::currentDateTime(), instance.cwd));
        instance.currentCommand = command;
        // The shell reads one line at its prompt; lines typed ahead wait for later ones.
        const bool atPrompt = m_phase == Input && m_pending.isEmpty();
        if (atPrompt)
            m_input.clear();
        m_pending.append({instance.blocks.size() - 1, atPrompt, m_host.now()});
    });
    m_host.writeToShell(instance, line);
    m_host.scrollToBottom();
    return true;
}

void MarkedBlocks::complete(qsizetype index, std::optional<int> status, qint64 durationMs)
{
    SorrelTerminalInstance &instance = m_instance;
    m_running = -1;
    // The block holds what the terminal showed: its text as a copy gives it, and its look.
    BlockOutput::Result done =
        instance.blockOutput ? instance.blockOutput->finish() : BlockOutput::Result{};
    instance.blockOutput.reset();
    instance.outputBuffer.clear();
    m_host.changeState([&] {
        if (m_pending.isEmpty())
            instance.currentCommand.clear();
    });
    settle(index, done.text, status, durationMs, std::move(done.look));
}

void MarkedBlocks::settle(qsizetype index, const QString &text, std::optional<int> status,
                          qint64 durationMs, std::shared_ptr<const BlockLook> look)
{
    SorrelTerminalInstance &instance = m_instance;
    if (index >= instance.blocks.size())
        return;
    m_host.changeState([&] {
        instance.blocks[index] =
            instance.blocks[index].copyWith(text, status, durationMs, std::move(look));
    });
    m_host.countHeldOutput(instance, InstanceHost::HeldChange::BlockCompleted);
    m_host.scrollToBottom();
}

void MarkedBlocks::completeUnran()
{
    SorrelTerminalInstance &instance = m_instance;
    const qsizetype index = m_pending.takeFirst().block;
    const QString said = afterEcho(std::exchange(m_input, QString()));
    instance.outputBuffer.clear();
    m_host.changeState([&] {
        if (index < instance.blocks.size())
            instance.blocks[index] = instance.blocks[index].copyWith(said);
        if (m_pending.isEmpty() && m_running < 0)
            instance.currentCommand.clear();
    });
}

void MarkedBlocks::shellEnded()
{
    SorrelTerminalInstance &instance = m_instance;
    if (m_running >= 0)
        complete(m_running, std::nullopt, -1);
    while (!m_pending.isEmpty()) {
        const qsizetype index = m_pending.takeFirst().block;
        m_host.changeState([&] {
            if (index < instance.blocks.size())
                instance.blocks[index] = instance.blocks[index].copyWith(QString());
        });
    }
    m_host.changeState([&] { instance.currentCommand.clear(); });
}

} // namespace sorrel
