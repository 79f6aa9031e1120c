#include "core/shell/marked_blocks.h"

#include "core/output/text_filters.h"
#include "core/workspace/terminal_instance.h"

#include <QDateTime>
#include <new>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

// More than the prompt's hooks ever print between a command's end and the directory mark.
constexpr qsizetype kMostHookText = 64 * 1024;

// Whether a command line is an `exec` of a program other than the shells that mark their
// prompts (dash, ssh, su - as another user): the shell is gone once it runs, and no mark
// comes after it. An `exec` of redirections alone keeps the shell.
bool replacesShell(QStringView line)
{
    QList<QStringView> words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.takeFirst() != u"exec")
        return false;
    while (!words.isEmpty() && words.first().startsWith(u'-')) {
        if (words.takeFirst() == u"-a" && !words.isEmpty()) // bash's name for the program
            words.removeFirst();
    }
    if (words.isEmpty())
        return false;
    QStringView program = words.first();
    if (program.front().isDigit() || program.front() == u'<' || program.front() == u'>' ||
        program.front() == u'&')
        return false;
    if (program.size() >= 2 && (program.front() == u'\'' || program.front() == u'"') &&
        program.back() == program.front())
        program = program.sliced(1, program.size() - 2);
    program = program.sliced(program.lastIndexOf(u'/') + 1);
    return program != u"bash" && program != u"zsh" && program != u"fish";
}

// The last line of a command that replaced the shell with a program that prints no marks.
constexpr char kReplacedNote[] = "[the shell was replaced: this terminal now runs without "
                                 "shell integration]";

// Where the first character that is not part of an escape sequence, a control or a blank
// stands, or -1. Mark-free output only: OSC strings are gone by now.
qsizetype firstVisible(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x1b && i + 1 < text.size()) {
            if (text[++i] != u'[')
                continue; // ESC and one character
            while (i + 1 < text.size() && !(text[i + 1] >= u'@' && text[i + 1] <= u'~'))
                ++i;
            ++i; // the final character
            continue;
        }
        if (c > 0x20 && c != 0x7f && c != 0x23ce) // fish's ⏎ filler is no text either
            return i;
    }
    return -1;
}

// Where the shell's echo of a command of `breaks` line breaks ends: at the line feed after
// its last line; -1 while it has not.
qsizetype echoEnd(QStringView text, int breaks)
{
    qsizetype at = -1;
    for (int i = 0; i <= breaks; ++i) {
        at = text.indexOf(u'\n', at + 1);
        if (at < 0)
            return -1;
    }
    return at;
}

// What a line that ran nothing printed after it was read (a syntax error, say): the
// text after the shell's echo of the line.
QString afterEcho(const QString &input, int breaks)
{
    EscapeStringFilter strings;
    const QString stripped = stripAnsi(strings.feed(input));
    const qsizetype end = echoEnd(stripped, breaks);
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
        m_pending.append({instance.blocks.size() - 1, false, 0, 0, {}});
    instance.outputStream.add(instance.outputBuffer.snapshot());
}

void MarkedBlocks::onText(const QString &text)
{
    SorrelTerminalInstance &instance = m_instance;
    if (m_phase == Prompt)
        return; // the prompt itself
    if (m_phase == Closing) {
        // The prompt's hooks print here, or a program still runs that printed an end mark
        // of its own: which, the next mark tells.
        m_closing += text;
        if (m_closing.size() > kMostHookText)
            releaseClosing();
        return;
    }
    if (m_phase == Output && m_running >= 0) {
        instance.screens().route(text, [this](const QString &out) { appendOutput(out); });
    } else if (m_phase == Input && !m_pending.isEmpty() && m_pending.constFirst().atPrompt) {
        // The shell read the line and prints before running it: a continuation prompt
        // (an open quote or bracket) or an error. The block shows it meanwhile.
        m_input += text;
        const qsizetype end = echoEnd(m_input, m_pending.constFirst().breaks);
        if (end >= 0 && m_pending.constFirst().block == instance.blocks.size() - 1) {
            instance.outputBuffer.clear();
            EscapeStringFilter strings;
            instance.outputBuffer.append(strings.feed(QStringView(m_input).sliced(end + 1)));
            if (!instance.outputStream.isClosed())
                instance.outputStream.add(instance.outputBuffer.snapshot());
        }
    } else {
        atPromptText(text);
    }
}

void MarkedBlocks::atPromptText(const QString &text)
{
    // Between a command's end and the next one's start: a background job, a job notice, a
    // program that outlived its shell's command. None of it is lost.
    SorrelTerminalInstance &instance = m_instance;
    QString filtered = m_looseStrings.feed(text);
    if (m_loose < 0) {
        // Escapes and blanks make no block (a sequence may be cut between chunks).
        filtered = std::exchange(m_blank, QString()) + filtered;
        const qsizetype visible = firstVisible(filtered);
        if (visible < 0) {
            if (filtered.size() <= kMostHookText)
                m_blank = filtered;
            return;
        }
        // Blank lines before it, and the filler a shell overwrites (fish's), are no output.
        const qsizetype lineStart =
            std::max(filtered.lastIndexOf(u'\r', visible), filtered.lastIndexOf(u'\n', visible));
        if (lineStart >= 0)
            filtered.remove(0, lineStart + 1);
        m_host.changeState([&] {
            instance.blocks.append(
                CommandBlock(QString(), QDateTime::currentDateTime(), instance.cwd));
            m_loose = instance.blocks.size() - 1;
        });
        instance.outputBuffer.clear();
    }
    output().feed(filtered);
    showOutput();
}

void MarkedBlocks::releaseClosing()
{
    if (!m_closing.isEmpty())
        atPromptText(std::exchange(m_closing, QString()));
}

void MarkedBlocks::closePromptOutput()
{
    if (m_loose < 0)
        return;
    const qsizetype index = std::exchange(m_loose, -1);
    m_looseStrings = EscapeStringFilter();
    complete(index, std::nullopt, -1);
}

void MarkedBlocks::appendOutput(const QString &text)
{
    if (m_running < 0)
        return;
    output().feed(text);
    showOutput();
}

BlockOutput &MarkedBlocks::output()
{
    SorrelTerminalInstance &instance = m_instance;
    if (!instance.blockOutput) {
        instance.blockOutput = std::make_unique<BlockOutput>();
        setWatched(m_watched);
    }
    return *instance.blockOutput;
}

void MarkedBlocks::setWatched(bool watched)
{
    m_watched = watched;
    BlockOutput *output = m_instance.blockOutput.get();
    if (!output)
        return;
    // The screen model and the rows' text are most of the cost of a flood of output:
    // rendered aside, the views' thread is left to read, lay out and paint.
    if (watched) {
        output->renderAside([this] {
            // Outside the output path, which would catch it: memory ran out on the worker.
            try {
                showOutput();
            } catch (const std::bad_alloc &) {
                m_instance.allocationFailed();
            }
        });
    }
    else
        output->renderHere();
}

void MarkedBlocks::showOutput()
{
    SorrelTerminalInstance &instance = m_instance;
    if (!instance.blockOutput)
        return;
    if (!instance.outputStream.isClosed())
        instance.outputStream.add(instance.blockOutput->latest());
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
        m_blank.clear();
        m_host.changeState([&] { instance.cwd = mark.text; });
        if (m_phase == Closing) {
            m_closing.clear(); // the hooks'
            m_phase = Starting;
        }
        break;
    case Kind::PromptStart:
        m_closing.clear();
        m_blank.clear();
        // A prompt with no end mark for the running command (the shell lost it), or with
        // no start mark at all for the line read at the last prompt (its echo ended in a
        // line feed): nothing more comes for that block. A prompt drawn again before the
        // line was read (the terminal was resized, or a line editor redraws a command of
        // several lines) changes nothing.
        // A prompt while a command runs is that of a shell it started: the command's
        // block ends here, with what it printed so far, and the shell's commands get
        // blocks of their own.
        if (m_phase == Output)
            m_nested.append({m_running, m_startedAt});
        if (m_running >= 0)
            complete(m_running, std::nullopt, -1);
        else if (!m_pending.isEmpty() && m_pending.constFirst().atPrompt &&
                 echoEnd(m_input, m_pending.constFirst().breaks) >= 0)
            completeUnran();
        m_phase = Prompt;
        break;
    case Kind::PromptEnd:
        // The shell reads its next line here: the oldest block not yet run is that line,
        // written now if it was held.
        m_phase = Input;
        m_input.clear();
        if (!m_pending.isEmpty()) {
            Pending &next = m_pending.first();
            next.atPrompt = true;
            if (!next.held.isEmpty()) {
                closePromptOutput();
                m_host.writeToShell(instance, std::exchange(next.held, QByteArray()));
            }
        }
        break;
    case Kind::OutputStart:
        releaseClosing();
        closePromptOutput();
        if (m_running >= 0)
            complete(m_running, std::nullopt, -1);
        m_phase = Output;
        m_input.clear();
        // A command line that no block stands for (none was sent) prints to a block with
        // no command, as at the prompt.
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
            if (!instance.outputStream.isClosed())
                instance.outputStream.add(output().snapshot());
            if (replacesShell(instance.blocks.at(m_running).command()))
                giveWay();
        }
        break;
    case Kind::CommandEnd:
        releaseClosing(); // a second end: what came after the first was no hook's
        m_lastEndAt = m_host.now();
        if (m_running >= 0)
            complete(m_running, mark.status, m_lastEndAt - m_startedAt);
        else if (m_phase != Output)
            nestedShellEnded(mark.status); // an end where no command ran
        m_phase = Closing;
        break;
    }
}

void MarkedBlocks::giveWay()
{
    // The shell is gone, replaced by a program that prints no marks: its command's block
    // ends with a line that says so, and output goes through the prompt rules again, as
    // for a shell without integration (a shell of ours started later takes over anew).
    SorrelTerminalInstance &instance = m_instance;
    releaseClosing();
    closePromptOutput();
    if (m_running >= 0) {
        const bool lineOpen = instance.blockOutput && instance.blockOutput->lineOpen();
        appendOutput((lineOpen ? u"\r\n"_s : QString()) + QString::fromLatin1(kReplacedNote) +
                     u"\r\n"_s);
        complete(m_running, std::nullopt, -1);
    }
    shellEnded();
    m_active = false;
    m_phase = Starting;
    m_nested.clear();
    m_input.clear();
    m_blank.clear();
    instance.promptBlocks().reset();
}

void MarkedBlocks::nestedShellEnded(int status)
{
    if (m_nested.isEmpty())
        return;
    const Nested nested = m_nested.takeLast();
    SorrelTerminalInstance &instance = m_instance;
    if (nested.block < 0 || nested.block >= instance.blocks.size())
        return;
    m_host.changeState([&] {
        const CommandBlock &block = instance.blocks.at(nested.block);
        instance.blocks[nested.block] =
            block.copyWith(block.output(), status, m_lastEndAt - nested.startedAt);
    });
}

bool MarkedBlocks::send(const QString &text, const QString &command)
{
    if (!m_active)
        return false;
    SorrelTerminalInstance &instance = m_instance;
    const QByteArray line = instance.lineBytes(text);
    // While a command runs, a line is its input (an answer to a question, a line for a
    // REPL), which it echoes into its own block: no new block.
    // So is a line sent while the shell waits for the rest of the last one.
    const bool continues = !m_pending.isEmpty() && m_pending.constFirst().atPrompt &&
                           m_phase == Input && echoEnd(m_input, m_pending.constFirst().breaks) >= 0;
    if (m_running >= 0 || continues) {
        m_host.writeToShell(instance, line);
        return true;
    }
    closePromptOutput();
    // The shell reads one line at its prompt; lines typed ahead wait for later prompts, in
    // the app: written now, a program that still runs (one that printed an end mark of its
    // own) would read them, and the shell drops what is left unread at a command's end.
    const bool atPrompt = m_phase == Input && m_pending.isEmpty();
    m_host.changeState([&] {
        instance.blocks.append(CommandBlock(command, QDateTime::currentDateTime(), instance.cwd));
        instance.currentCommand = command;
        if (atPrompt)
            m_input.clear();
        m_pending.append({instance.blocks.size() - 1, atPrompt, m_host.now(),
                          int(text.count(u'\n')), atPrompt ? QByteArray() : line});
    });
    if (atPrompt)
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
    const int breaks = m_pending.constFirst().breaks;
    const qsizetype index = m_pending.takeFirst().block;
    const QString said = afterEcho(std::exchange(m_input, QString()), breaks);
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
    closePromptOutput();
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
