#include "core/workspace/terminal_state.h"

#include "core/input/autocomplete.h"
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/storage_release.h"

#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QStringEncoder>
#include <QThreadPool>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace sorrel {

SorrelTerminalState::SorrelTerminalState(PtyLauncher &launcher, FrameScheduler &frames,
                                         QObject *parent)
    : QObject(parent), _commandController(std::make_unique<InputModel>()),
      _inputFocusNode(std::make_unique<FocusHandle>()),
      _historyScrollController(std::make_unique<ScrollHandle>()), m_launcher(launcher),
      m_frames(frames)
{
    m_clock.start();
    m_quietTimer.setSingleShot(true);
    connect(&m_quietTimer, &QTimer::timeout, this, &SorrelTerminalState::completeWhenQuiet);
}

SorrelTerminalState::~SorrelTerminalState()
{
    dispose();
}

void SorrelTerminalState::setState(const std::function<void()> &change)
{
    if (change)
        change();
    m_frames.scheduleRebuild();
    emit stateChanged();
}

void SorrelTerminalState::initState()
{
    m_inputListener = _commandController->addListener([this] { _updateAutocomplete(); });
    m_frames.addPostFrameCallback([self = QPointer(this)] {
        if (self && !self->m_disposed)
            self->_createNewTerminal(/*autoFocus=*/true);
    });
}

void SorrelTerminalState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    _inputFocusNode->dispose();
    _commandController->dispose();
    _historyScrollController->dispose();
    for (const auto &instance : _terminals)
        instance->kill();
}

SorrelTerminalInstance *SorrelTerminalState::activeInstance() const
{
    return _terminals.isEmpty() ? nullptr : _terminals.at(_activeIndex).get();
}

void SorrelTerminalState::setLaunchPolicy(std::function<ShellLaunch()> policy)
{
    m_launchPolicy = std::move(policy);
}

ShellLaunch SorrelTerminalState::nextLaunch()
{
    if (m_launchPolicy)
        return m_launchPolicy();
    // The scripts are written once, and removed with the workspace.
    if (!m_integrationFiles)
        m_integrationFiles = std::make_unique<ShellIntegrationFiles>();
    return systemShellLaunch(m_integrationFiles.get());
}

void SorrelTerminalState::_createNewTerminal(bool autoFocus)
{
    const ShellLaunch launch = nextLaunch();

    std::unique_ptr<PtyProcess> process;
    try {
        process = m_launcher.start(launch.options).process;
    } catch (...) {
        // A shell that cannot start gives an instance without a process.
    }

    auto instance = std::make_shared<SorrelTerminalInstance>(std::move(process));
    // An integrated shell marks its prompts and commands; until the first mark comes (and
    // if none ever does), its output goes through the prompt rules like any other.
    if (!launch.nonce.isEmpty())
        instance->marked = std::make_unique<MarkedShell>(launch.nonce);
    if (PtyProcess *pty = instance->pty.get()) {
        const std::weak_ptr<SorrelTerminalInstance> weak = instance;
        connect(pty, &PtyProcess::outputReceived, this, [this, weak](const QByteArray &bytes) {
            const auto target = weak.lock();
            if (!target)
                return;
            const QString text = target->decoder.decode(bytes);
            if (!text.isEmpty())
                _onShellOutput(target, text);
        });
        connect(pty, &PtyProcess::exited, this, [this, weak] {
            if (const auto target = weak.lock())
                onShellExited(*target);
        });
    }

    setState([&] {
        _terminals.append(instance);
        _activeIndex = _terminals.size() - 1;
    });
    watchActiveOnly();
    if (autoFocus)
        _inputFocusNode->requestFocus();
}

void SorrelTerminalState::_switchToTerminal(qint64 index)
{
    if (index < 0 || index >= _terminals.size())
        return;
    m_historyBlock = -1;
    setState([&] { _activeIndex = index; });
    watchActiveOnly();
    _inputFocusNode->requestFocus();
}

void SorrelTerminalState::_closeTerminal(qint64 index)
{
    if (index < 0 || index >= _terminals.size())
        return;
    const bool wasActive = index == _activeIndex;
    const auto closed = _terminals.takeAt(index);
    closed->kill();
    setState([&] {
        const qint64 n = _terminals.size();
        if (n == 0)
            _activeIndex = 0;
        else if (wasActive)
            _activeIndex = std::clamp<qint64>(index - 1, 0, n - 1);
        else if (index < _activeIndex)
            _activeIndex = std::clamp<qint64>(_activeIndex - 1, 0, n - 1);
    });
    watchActiveOnly();
    largeStorageReleased(); // its output goes once the views have let go of it too
}

void SorrelTerminalState::watchActiveOnly()
{
    for (qsizetype i = 0; i < _terminals.size(); ++i) {
        if (PtyProcess *pty = _terminals.at(i)->pty.get())
            pty->setWatched(i == _activeIndex);
    }
}

void SorrelTerminalState::_sendCommandToActive(const QString &text)
{
    const QString command = trimmed(text);
    if (_terminals.isEmpty())
        return;
    SorrelTerminalInstance &instance = *_terminals.at(_activeIndex);
    // An empty line is only ever a running command's input.
    if (command.isEmpty() && !instance.commandTakesInput())
        return;
    if (sendToMarkedShell(instance, text, command))
        return;
    handOverOutput(instance);
    instance.currentCommand = command;
    instance.outputBuffer.clear();
    setState([&] { instance.blocks.append(CommandBlock(command, QDateTime::currentDateTime())); });
    writeToShell(instance, text);
    _scrollToBottom();
}

void SorrelTerminalState::writeToShell(SorrelTerminalInstance &instance, const QString &text)
{
    if (!instance.pty)
        return;
    try {
        instance.pty->write((text + u'\r').toUtf8());
    } catch (...) {
        // A failed write leaves the running block as it is; nothing is reported.
    }
}

void SorrelTerminalState::_scrollToBottom()
{
    // Every jump registered before one frame lands on the same end after it, so one
    // pending jump stands for all of them (a flood of chunks registers one, not
    // thousands).
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    m_frames.addPostFrameCallback([self = QPointer(this)] {
        if (!self)
            return;
        self->m_scrollPending = false;
        if (self->_historyScrollController->hasClients())
            self->_historyScrollController->jumpToEnd();
    });
}

void SorrelTerminalState::_onShellOutput(const std::shared_ptr<SorrelTerminalInstance> &instance,
                                         const QString &chunk)
{
    // A program that asks for a password turns echo off, then prints its question.
    refreshInputMode(*instance);
    if (instance->marked)
        onMarkedOutput(instance, chunk);
    else
        routeOutput(*instance, chunk,
                    [this, &instance](const QString &text) { onPlainOutput(instance, text); });
}

void SorrelTerminalState::onPlainOutput(const std::shared_ptr<SorrelTerminalInstance> &instance,
                                        const QString &chunk)
{
    instance->outputBuffer.append(chunk);
    if (instance->outputStream.isClosed())
        return; // the instance has been killed: nothing more to show
    LastBlockOutput &last = instance->lastBlock;
    last.lastChunkAt = m_clock.elapsed();
    // Nothing a command prints is lost: output that comes after its block completed, and
    // before the next submission, is that block's too. It runs again and shows it at
    // once, and its completed text is made again from the whole at the next prompt (or
    // at the next submission). Control sequences alone add nothing to show.
    if (last.owner == LastBlockOutput::Completed && instance->outputBuffer.hasText())
        reopenLastBlock(*instance);
    // Output that waits for its block's completed text is no block's live text yet.
    if (last.owner != LastBlockOutput::Cleaning && last.owner != LastBlockOutput::Completed)
        instance->outputStream.add(instance->outputBuffer.snapshot());
    _processCommandBlocksForInstance(*instance, chunk);
    // Past the budget for held output, the oldest output goes (see output_budget.h).
    if (m_outputBudget.afterChunk(_terminals, *instance))
        setState();
    _scrollToBottom();
}

void SorrelTerminalState::_processCommandBlocksForInstance(SorrelTerminalInstance &instance,
                                                           QStringView chunk)
{
    try {
        if (auto directory = promptDirectory(chunk))
            instance.cwd = *directory;
    } catch (...) {
        // The directory stays as it was; the chunk is handled further.
    }
    LastBlockOutput &last = instance.lastBlock;
    last.completionDue = false; // only the last chunk counts
    if (!endsWithPrompt(chunk))
        return;
    if (last.owner == LastBlockOutput::Cleaning) {
        last.completionDue = true; // once the block has its text, and this output too
        return;
    }
    if (instance.currentCommand.isEmpty() || instance.blocks.isEmpty())
        return;
    if (last.reopened) {
        const qsizetype whole = instance.outputBuffer.size();
        const qsizetype added = whole - last.reopenedAt;
        if (whole > kCheapCompletion && 4 * added < whole) {
            last.completionDue = true;
            if (!m_quietTimer.isActive())
                m_quietTimer.start(kQuietMs);
            return;
        }
    }
    completeLastBlock(instance);
}

void SorrelTerminalState::completeWhenQuiet()
{
    const qint64 now = m_clock.elapsed();
    qint64 wait = -1;
    const auto instances = _terminals;
    for (const auto &instance : instances) {
        LastBlockOutput &last = instance->lastBlock;
        if (!last.completionDue || last.owner != LastBlockOutput::Running ||
            instance->currentCommand.isEmpty())
            continue;
        const qint64 quiet = now - last.lastChunkAt;
        if (quiet >= kQuietMs)
            completeLastBlock(*instance);
        else if (wait < 0 || kQuietMs - quiet < wait)
            wait = kQuietMs - quiet;
    }
    if (wait >= 0)
        m_quietTimer.start(int(wait));
}

void SorrelTerminalState::completeLastBlock(SorrelTerminalInstance &instance)
{
    const QString command = trimmed(instance.currentCommand).toLower();
    const bool clearsScreen = command == u"clear"_s || command == u"cls"_s;
    // The buffer starts over here (a held sequence stays held); the parts keep what it
    // held.
    LiveOutput::StrippedParts parts = instance.outputBuffer.takeStrippedParts();
    const qsizetype index = instance.blocks.size() - 1;
    instance.lastBlock.reopened = false;
    instance.lastBlock.completionDue = false;

    if (clearsScreen || parts.size() <= kInlineCleaningLimit) {
        // The cleaned text is derived only here, once per completion.
        CompletedOutput done = completeOutput(std::move(parts), clearsScreen);
        finishText(done);
        setState([&] {
            settleBlock(instance, index, std::move(done));
            instance.currentCommand.clear();
        });
        _scrollToBottom();
        return;
    }

    // Cleaning hundreds of megabytes takes seconds: the instance goes idle at once, as
    // for any prompt, and its block takes the cleaned output as soon as a worker has it.
    auto job = std::make_shared<CleaningJob>();
    job->clearsScreen = clearsScreen;
    setState([&] {
        instance.currentCommand.clear();
        instance.lastBlock.owner = LastBlockOutput::Cleaning;
        instance.lastBlock.cleaning = job;
    });
    const std::weak_ptr<SorrelTerminalInstance> weak = findInstance(instance);
    cleanAside([parts = std::move(parts),
                clearsScreen]() mutable { return completeOutput(std::move(parts), clearsScreen); },
               [this, weak, index, job](const CompletedOutput &done) {
                   finishCleaning(weak, index, job, done);
               });
}

void SorrelTerminalState::cleanAside(std::function<CompletedOutput()> work,
                                     std::function<void(const CompletedOutput &)> then)
{
    auto promise = std::make_shared<QPromise<CompletedOutput>>();
    QFuture<CompletedOutput> result = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    result.then(this, std::move(then));
}

// Call inside a state change.
void SorrelTerminalState::settleBlock(SorrelTerminalInstance &instance, qsizetype index,
                                      CompletedOutput done)
{
    instance.blocks[index] = instance.blocks[index].copyWith(done.text);
    LastBlockOutput &last = instance.lastBlock;
    last.owner = LastBlockOutput::Completed;
    last.settledLength = done.settled;
    last.unsettled = std::move(done.unsettled);
    m_outputBudget.afterCompletion(_terminals, instance);
}

void SorrelTerminalState::finishCleaning(const std::weak_ptr<SorrelTerminalInstance> &weak,
                                         qsizetype index, const std::shared_ptr<CleaningJob> &job,
                                         CompletedOutput done)
{
    finishText(done);
    const auto target = weak.lock();
    if (!target || index >= target->blocks.size())
        return;
    LastBlockOutput &last = target->lastBlock;
    if (!job->closed) {
        last.cleaning.reset();
        setState([&] { settleBlock(*target, index, std::move(done)); });
        _scrollToBottom();
        // What came meanwhile is the block's: it runs again with it, and completes again
        // if a prompt came last.
        if (target->outputBuffer.hasText()) {
            const bool due = last.completionDue;
            reopenLastBlock(*target);
            target->outputStream.add(target->outputBuffer.snapshot());
            if (due)
                completeLastBlock(*target);
        }
        return;
    }

    // A submission, or the shell's end, came first: what the shell printed until then
    // is this block's too, and nothing after it.
    setState([&] { target->blocks[index] = target->blocks[index].copyWith(done.text); });
    if (m_outputBudget.afterCompletion(_terminals, *target))
        setState();
    _scrollToBottom();
    if (!job->late.hasText() && job->late.held().isEmpty())
        return;
    LiveOutput::StrippedParts late = job->late.takeStrippedParts();
    done.text.truncate(done.settled);
    QString stripped = std::move(done.unsettled);
    stripped += late.takeText();
    const bool clearsScreen = job->clearsScreen;
    const auto apply = [this, weak, index](const CompletedOutput &whole) {
        const auto owner = weak.lock();
        if (!owner || index >= owner->blocks.size())
            return;
        setState([&] { owner->blocks[index] = owner->blocks[index].copyWith(whole.text); });
        if (m_outputBudget.afterCompletion(_terminals, *owner))
            setState();
        _scrollToBottom();
    };
    if (done.text.size() + stripped.size() <= kInlineCleaningLimit) {
        apply(completeOutput(std::move(done.text), std::move(stripped), late.held, clearsScreen));
        return;
    }
    cleanAside(
        [settled = std::move(done.text), stripped = std::move(stripped), held = late.held,
         clearsScreen]() mutable {
            return completeOutput(std::move(settled), std::move(stripped), held, clearsScreen);
        },
        apply);
}

void SorrelTerminalState::reopenLastBlock(SorrelTerminalInstance &instance)
{
    // The block shows its settled text, then the rest of its output live: what was left
    // unsettled, and what came since.
    LastBlockOutput &last = instance.lastBlock;
    const CommandBlock &block = instance.blocks.last();
    QString settled = block.output();
    settled.truncate(last.settledLength);
    LiveOutput output;
    output.startAfter(std::move(settled));
    output.appendStripped(std::exchange(last.unsettled, QString()));
    last.reopenedAt = output.size();
    LiveOutput::StrippedParts since = instance.outputBuffer.takeStrippedParts();
    output.appendStripped(since.takeText());
    output.append(since.held);
    instance.outputBuffer = std::move(output);
    setState([&] {
        instance.blocks.last() = CommandBlock(block.command(), block.timestamp());
        instance.currentCommand = instance.blocks.last().command();
        last.owner = LastBlockOutput::Running;
        last.reopened = true;
    });
}

void SorrelTerminalState::handOverOutput(SorrelTerminalInstance &instance)
{
    closeLastBlockOutput(instance);
    instance.lastBlock.owner = LastBlockOutput::Running;
}

// The last block takes no more output: a block that had completed takes what came
// since, and one that ran again is completed from the whole of it. One that never saw
// its prompt stays running.
void SorrelTerminalState::closeLastBlockOutput(SorrelTerminalInstance &instance)
{
    LastBlockOutput &last = instance.lastBlock;
    if (last.owner == LastBlockOutput::Completed &&
        (instance.outputBuffer.hasText() || !instance.outputBuffer.held().isEmpty()))
        reopenLastBlock(instance);
    if (last.owner == LastBlockOutput::Running && last.reopened)
        completeLastBlock(instance);
    if (last.owner == LastBlockOutput::Cleaning) {
        last.cleaning->late = std::move(instance.outputBuffer);
        last.cleaning->closed = true;
        instance.outputBuffer.clear();
    }
    last = LastBlockOutput();
}

std::weak_ptr<SorrelTerminalInstance>
SorrelTerminalState::findInstance(const SorrelTerminalInstance &instance) const
{
    for (const auto &candidate : _terminals) {
        if (candidate.get() == &instance)
            return candidate;
    }
    return {};
}

void SorrelTerminalState::onShellExited(SorrelTerminalInstance &instance)
{
    // A shell that ended keeps what it printed: its running block is completed with it.
    instance.shellExited = true;
    closeFullScreen(instance, blockSink(instance));
    if (instance.marked && instance.marked->active) {
        endMarkedShell(instance);
        setState();
        return;
    }
    if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty())
        completeLastBlock(instance);
    closeLastBlockOutput(instance);
    setState();
}

void SorrelTerminalState::refreshInputMode(SorrelTerminalInstance &instance)
{
    const std::optional<PtyInputMode> mode =
        instance.pty ? instance.pty->inputMode() : std::nullopt;
    instance.inputMode = mode;
    const bool secret = mode && !mode->echo && mode->canonical;
    if (secret == instance.readsSecret)
        return;
    setState([&] {
        instance.readsSecret = secret;
        if (secret && &instance == activeInstance())
            _suggestions = QStringList();
    });
}

void SorrelTerminalState::_refreshInputMode()
{
    if (SorrelTerminalInstance *active = activeInstance())
        refreshInputMode(*active);
}

bool SorrelTerminalState::_sendControlToActive(char byte)
{
    SorrelTerminalInstance *active = activeInstance();
    if (!active || !active->pty || !(active->commandRunning() || active->readsSecret))
        return false;
    try {
        active->pty->write(QByteArray(1, byte));
    } catch (...) {
        // The shell has gone; the key did nothing.
    }
    return true;
}

namespace {

// Overwrites the characters of the text's buffer, which other copies may share, so that a
// secret does not linger in freed memory.
void wipe(const QString &text)
{
    // Literals live in read-only memory; only allocated text is overwritten.
    if (!const_cast<QString &>(text).data_ptr().d_ptr())
        return;
    auto *data = const_cast<QChar *>(text.constData());
    std::fill_n(data, text.size(), QChar(u'\0'));
}

} // namespace

void SorrelTerminalState::sendSecret(SorrelTerminalInstance &instance)
{
    // To the program alone: no block, no history, no suggestions; then gone from memory.
    const QString &secret = _commandController->text();
    // Encoded into one buffer that has room for the CR: growing it would leave a copy.
    QStringEncoder utf8(QStringEncoder::Utf8);
    QByteArray bytes(utf8.requiredSpace(secret.size()) + 1, '\0');
    char *end = utf8.appendToBuffer(bytes.data(), secret);
    *end++ = '\r';
    bytes.truncate(end - bytes.constData());
    if (instance.pty) {
        try {
            instance.pty->write(bytes);
        } catch (...) {
            // The shell has gone.
        }
    }
    bytes.fill('\0');
    wipe(secret);
    _commandController->clear();
}

void SorrelTerminalState::_updateAutocomplete()
{
    const SorrelTerminalInstance *active = activeInstance();
    const bool quiet = m_recalling || (active && active->readsSecret);
    if (!m_recalling)
        m_historyBlock = -1; // typing ends a walk through the history
    setState([&] {
        _suggestions = quiet ? QStringList() : suggestionsFor(_commandController->text());
        _selectedSuggestion = 0;
    });
}

bool SorrelTerminalState::walkHistory(int step)
{
    // Newest first; past the newest the input is empty again.
    const SorrelTerminalInstance *active = activeInstance();
    if (!active || active->readsSecret || active->blocks.isEmpty())
        return false;
    if (m_historyBlock < 0 && (!_commandController->text().isEmpty() || step > 0))
        return false;
    const qsizetype n = active->blocks.size();
    qsizetype next = m_historyBlock < 0 ? n - 1 : m_historyBlock + step;
    // The same command twice in a row is one step.
    while (next >= 0 && next < n && m_historyBlock >= 0 &&
           active->blocks.at(next).command() == active->blocks.at(m_historyBlock).command())
        next += step;
    if (next < 0)
        return true; // at the oldest: stays
    m_recalling = true;
    if (next >= n) {
        _commandController->clear();
        m_historyBlock = -1;
    } else {
        const QString command = active->blocks.at(next).command();
        _commandController->setText(command);
        _commandController->setCaret(int(command.size()));
        m_historyBlock = next;
    }
    m_recalling = false;
    return true;
}

bool SorrelTerminalState::_handleInputKey(const KeyEvent &event)
{
    if (_suggestions.isEmpty() && event.type != KeyEventType::Up &&
        (event.key == LogicalKey::ArrowUp || event.key == LogicalKey::ArrowDown))
        return walkHistory(event.key == LogicalKey::ArrowUp ? -1 : 1);
    if (_suggestions.isEmpty() || event.type != KeyEventType::Down)
        return false;
    const qint64 n = _suggestions.size();
    switch (event.key) {
    case LogicalKey::ArrowDown:
        setState([&] { _selectedSuggestion = (_selectedSuggestion + 1) % n; });
        return true;
    case LogicalKey::ArrowUp:
        setState([&] { _selectedSuggestion = (_selectedSuggestion - 1 + n) % n; });
        return true;
    case LogicalKey::Tab:
        _completeSelection();
        return true;
    default:
        return false;
    }
}

void SorrelTerminalState::_completeSelection()
{
    if (_suggestions.isEmpty())
        return;
    takeEntry(_suggestions.at(_selectedSuggestion));
}

void SorrelTerminalState::_tapSuggestion(qint64 index)
{
    if (index >= 0 && index < _suggestions.size())
        takeEntry(_suggestions.at(index));
}

void SorrelTerminalState::takeEntry(const QString &entry)
{
    // Copied: setting the text recomputes (and replaces) the suggestion list.
    const QString chosen = entry;
    _commandController->setText(chosen);
    _commandController->setCaret(int(chosen.size()));
    setState([&] { _suggestions = QStringList(); });
}

void SorrelTerminalState::_handleSubmit(const QString &text)
{
    m_historyBlock = -1;
    SorrelTerminalInstance *active = activeInstance();
    if (active && active->readsSecret) {
        sendSecret(*active);
        setState([&] { _suggestions = QStringList(); });
        return;
    }
    // A running command of an integrated shell takes any line as its input, an empty one
    // too (it ends a block in a REPL).
    const bool answers = active && active->commandTakesInput();
    // Only text that the input may hold is sent: a line break or a control character
    // here would run something that the input never showed.
    QString shown = text;
    if ((answers || !trimmed(text).isEmpty()) && cleanInputText(shown) == InputNotice::None) {
        _sendCommandToActive(text);
        _commandController->clear();
    }
    setState([&] { _suggestions = QStringList(); });
}

void SorrelTerminalState::toggleSidebar()
{
    setState([&] { _sidebarExpanded = !_sidebarExpanded; });
}

void SorrelTerminalState::zoomBy(double scrollDeltaY)
{
    setState([&] {
        _fontScale = std::clamp(_fontScale - 0.01 * scrollDeltaY, kMinFontScale, kMaxFontScale);
    });
}

} // namespace sorrel
