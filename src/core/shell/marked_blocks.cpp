// Blocks of an integrated shell, made by its marks rather than by the prompt rules: a
// block runs from its command's output-start mark to its end mark, and holds exactly
// what the command printed in between. The prompt, the echoed line and anything else
// printed outside those marks belong to no block.
#include "core/output/completed_output.h"
#include "core/output/text_filters.h"
#include "core/workspace/terminal_state.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

bool clearsScreen(const QString &command)
{
    const QString lower = trimmed(command).toLower();
    return lower == u"clear"_s || lower == u"cls"_s;
}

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

void SorrelTerminalState::onMarkedOutput(const std::shared_ptr<SorrelTerminalInstance> &instance,
                                         const QString &chunk)
{
    MarkedShell &marked = *instance->marked;
    for (const ShellSegment &segment : marked.scanner.feed(chunk)) {
        if (segment.kind == ShellSegment::Kind::Text) {
            if (marked.active)
                onMarkedText(*instance, segment.text);
            else
                routeOutput(*instance, segment.text, [this, &instance](const QString &text) {
                    onPlainOutput(instance, text);
                });
            continue;
        }
        if (!marked.active)
            startMarkedBlocks(*instance);
        onMark(*instance, segment);
    }
}

void SorrelTerminalState::startMarkedBlocks(SorrelTerminalInstance &instance)
{
    // What came before the first prompt (start-up messages) is no block's. A command
    // sent before it is read at that prompt.
    MarkedShell &marked = *instance.marked;
    marked.active = true;
    instance.lastBlock = LastBlockOutput();
    instance.outputBuffer.clear();
    if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty() &&
        !instance.blocks.last().isComplete())
        marked.pending.append({instance.blocks.size() - 1, false});
    instance.outputStream.add(instance.outputBuffer.snapshot());
}

void SorrelTerminalState::onMarkedText(SorrelTerminalInstance &instance, const QString &text)
{
    MarkedShell &marked = *instance.marked;
    if (marked.phase == MarkedShell::Output && marked.running >= 0) {
        routeOutput(instance, text,
                    [this, &instance](const QString &out) { appendMarkedOutput(instance, out); });
    } else if (marked.phase == MarkedShell::Input && !marked.pending.isEmpty() &&
               marked.pending.constFirst().atPrompt) {
        // The shell read the line and prints before running it: a continuation prompt
        // (an open quote or bracket) or an error. The block shows it meanwhile.
        marked.input += text;
        const qsizetype echoEnd = marked.input.indexOf(u'\n');
        if (echoEnd >= 0 && marked.pending.constFirst().block == instance.blocks.size() - 1) {
            instance.outputBuffer.clear();
            EscapeStringFilter strings;
            instance.outputBuffer.append(
                strings.feed(QStringView(marked.input).sliced(echoEnd + 1)));
            if (!instance.outputStream.isClosed())
                instance.outputStream.add(instance.outputBuffer.snapshot());
        }
    }
}

void SorrelTerminalState::appendMarkedOutput(SorrelTerminalInstance &instance, const QString &text)
{
    instance.outputBuffer.append(instance.marked->strings.feed(text));
    if (!instance.outputStream.isClosed())
        instance.outputStream.add(instance.outputBuffer.snapshot());
    // Past the budget for held output, the oldest output goes (see output_budget.h).
    if (m_outputBudget.afterChunk(_terminals, instance))
        setState();
    _scrollToBottom();
}

void SorrelTerminalState::onMark(SorrelTerminalInstance &instance, const ShellSegment &mark)
{
    MarkedShell &marked = *instance.marked;
    using Kind = ShellSegment::Kind;
    // A command that ends or is replaced ends its full-screen program too, however that
    // program left (killed, say, with its screen still switched).
    if (mark.kind == Kind::PromptStart || mark.kind == Kind::OutputStart ||
        mark.kind == Kind::CommandEnd) {
        closeFullScreen(instance, blockSink(instance));
        instance.screenSwitches.takeHeld();
    }
    switch (mark.kind) {
    case Kind::Text:
        break;
    case Kind::Directory:
        setState([&] { instance.cwd = mark.text; });
        break;
    case Kind::PromptStart:
        // A prompt with no end mark for the running command (the shell lost it), or with
        // no start mark at all for the line read at the last prompt (its echo ended in a
        // line feed): nothing more comes for that block. A prompt drawn again before the
        // line was read (the terminal was resized) changes nothing.
        if (marked.running >= 0)
            completeMarkedBlock(instance, marked.running, std::nullopt, -1);
        else if (!marked.pending.isEmpty() && marked.pending.constFirst().atPrompt &&
                 marked.input.contains(u'\n'))
            completeUnranBlock(instance);
        marked.phase = MarkedShell::Prompt;
        break;
    case Kind::PromptEnd:
        // The shell reads its next line here: the oldest block not yet run is that line.
        marked.phase = MarkedShell::Input;
        marked.input.clear();
        if (!marked.pending.isEmpty())
            marked.pending.first().atPrompt = true;
        break;
    case Kind::OutputStart:
        if (marked.running >= 0)
            completeMarkedBlock(instance, marked.running, std::nullopt, -1);
        marked.phase = MarkedShell::Output;
        marked.input.clear();
        // A command line that no block stands for (none was sent) prints to nowhere.
        marked.strings = EscapeStringFilter();
        // Views show that it runs (the sidebar, the header's clock).
        setState([&] {
            if (marked.pending.isEmpty()) {
                marked.running = -1;
            } else {
                // Timed from when it could start: the shell reports no times of its own,
                // and a quick command's marks often come in one read.
                const MarkedShell::Pending next = marked.pending.takeFirst();
                marked.running = next.block;
                marked.startedAt = std::max(next.sentAt, marked.lastEndAt);
            }
        });
        instance.outputBuffer.clear();
        if (marked.running >= 0 && !instance.outputStream.isClosed())
            instance.outputStream.add(instance.outputBuffer.snapshot());
        break;
    case Kind::CommandEnd:
        marked.lastEndAt = m_clock.elapsed();
        if (marked.running >= 0)
            completeMarkedBlock(instance, marked.running, mark.status,
                                marked.lastEndAt - marked.startedAt);
        marked.phase = MarkedShell::Starting;
        break;
    }
}

bool SorrelTerminalState::sendToMarkedShell(SorrelTerminalInstance &instance, const QString &text,
                                            const QString &command)
{
    if (!instance.marked || !instance.marked->active)
        return false;
    MarkedShell &marked = *instance.marked;
    // While a command runs, a line is its input (an answer to a question, a line for a
    // REPL), which it echoes into its own block: no new block.
    // So is a line sent while the shell waits for the rest of the last one.
    const bool continues = !marked.pending.isEmpty() && marked.pending.constFirst().atPrompt &&
                           marked.phase == MarkedShell::Input && marked.input.contains(u'\n');
    if (marked.running >= 0 || continues) {
        Q_UNUSED(command);
        writeToShell(instance, text);
        return true;
    }
    setState([&] {
        instance.blocks.append(CommandBlock(command, QDateTime::currentDateTime(), instance.cwd));
        instance.currentCommand = command;
        // The shell reads one line at its prompt; lines typed ahead wait for later ones.
        const bool atPrompt = marked.phase == MarkedShell::Input && marked.pending.isEmpty();
        if (atPrompt)
            marked.input.clear();
        marked.pending.append({instance.blocks.size() - 1, atPrompt, m_clock.elapsed()});
    });
    writeToShell(instance, text);
    _scrollToBottom();
    return true;
}

void SorrelTerminalState::completeMarkedBlock(SorrelTerminalInstance &instance, qsizetype index,
                                              std::optional<int> status, qint64 durationMs)
{
    MarkedShell &marked = *instance.marked;
    marked.running = -1;
    LiveOutput::StrippedParts parts = instance.outputBuffer.takeStrippedParts();
    instance.outputBuffer.clear();
    const bool clears = clearsScreen(instance.blocks.at(index).command());
    const auto settle = [this, index, status, durationMs](SorrelTerminalInstance &target,
                                                          const QString &text) {
        if (index >= target.blocks.size())
            return;
        setState([&] {
            target.blocks[index] = target.blocks[index].copyWith(text, status, durationMs);
        });
        m_outputBudget.afterCompletion(_terminals, target);
        _scrollToBottom();
    };
    setState([&] {
        if (marked.pending.isEmpty())
            instance.currentCommand.clear();
    });
    if (clears || parts.size() <= kInlineCleaningLimit) {
        settle(instance, markedOutput(std::move(parts), clears));
        return;
    }
    // Decorating hundreds of megabytes takes a while: a worker does it.
    const std::weak_ptr<SorrelTerminalInstance> weak = findInstance(instance);
    cleanAside(
        [parts = std::move(parts), clears]() mutable {
            CompletedOutput done;
            done.text = markedOutput(std::move(parts), clears);
            return done;
        },
        [weak, settle](const CompletedOutput &done) {
            if (const auto target = weak.lock())
                settle(*target, done.text);
        });
}

void SorrelTerminalState::completeUnranBlock(SorrelTerminalInstance &instance)
{
    MarkedShell &marked = *instance.marked;
    const qsizetype index = marked.pending.takeFirst().block;
    const QString said = afterEcho(std::exchange(marked.input, QString()));
    instance.outputBuffer.clear();
    setState([&] {
        if (index < instance.blocks.size())
            instance.blocks[index] = instance.blocks[index].copyWith(said);
        if (marked.pending.isEmpty() && marked.running < 0)
            instance.currentCommand.clear();
    });
}

void SorrelTerminalState::endMarkedShell(SorrelTerminalInstance &instance)
{
    // The shell is gone (`exit`, or it was killed): what it printed stays, and no block
    // waits any longer.
    MarkedShell &marked = *instance.marked;
    if (marked.running >= 0)
        completeMarkedBlock(instance, marked.running, std::nullopt, -1);
    while (!marked.pending.isEmpty()) {
        const qsizetype index = marked.pending.takeFirst().block;
        setState([&] {
            if (index < instance.blocks.size())
                instance.blocks[index] = instance.blocks[index].copyWith(QString());
        });
    }
    setState([&] { instance.currentCommand.clear(); });
}

} // namespace sorrel
