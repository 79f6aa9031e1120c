#include "terminal_state.h"

#include "autocomplete.h"
#include "prompt_rules.h"
#include "shell_launch.h"
#include "text_filters.h"

#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QPromise>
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
{}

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

void SorrelTerminalState::_createNewTerminal(bool autoFocus)
{
    // Without integration scripts: blocks complete by the prompt rules here, and the
    // prompt of an integrated shell ends in a mark, not in "$ ".
    const PtyStartOptions options = systemShellLaunch().options;

    std::unique_ptr<PtyProcess> process;
    try {
        process = m_launcher.start(options).process;
    } catch (...) {
        // A shell that cannot start gives an instance without a process.
    }

    auto instance = std::make_shared<SorrelTerminalInstance>(std::move(process));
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
    if (autoFocus)
        _inputFocusNode->requestFocus();
}

void SorrelTerminalState::_switchToTerminal(qint64 index)
{
    if (index < 0 || index >= _terminals.size())
        return;
    setState([&] { _activeIndex = index; });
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
}

void SorrelTerminalState::_sendCommandToActive(const QString &text)
{
    const QString command = trimmed(text);
    if (command.isEmpty() || _terminals.isEmpty())
        return;
    SorrelTerminalInstance &instance = *_terminals.at(_activeIndex);
    instance.currentCommand = command;
    instance.outputBuffer.clear();
    setState([&] { instance.blocks.append(CommandBlock(command, QDateTime::currentDateTime())); });
    if (instance.pty) {
        try {
            instance.pty->write((text + u'\r').toUtf8());
        } catch (...) {
            // A failed write leaves the running block as it is; nothing is reported.
        }
    }
    _scrollToBottom();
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
    instance->outputBuffer.append(chunk);
    if (!instance->outputStream.add(instance->outputBuffer.snapshot()))
        return; // closed: the instance has been killed, nothing more to show
    _processCommandBlocksForInstance(*instance, chunk);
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
    if (!endsWithPrompt(chunk))
        return;
    if (instance.currentCommand.isEmpty() || instance.blocks.isEmpty())
        return;
    completeLastBlock(instance);
}

void SorrelTerminalState::completeLastBlock(SorrelTerminalInstance &instance)
{
    const QString command = trimmed(instance.currentCommand).toLower();
    const bool clearsScreen = command == u"clear"_s || command == u"cls"_s;
    // The buffer starts over here; the parts keep what it held.
    LiveOutput::StrippedParts stripped = instance.outputBuffer.takeStrippedParts();
    const qsizetype index = instance.blocks.size() - 1;

    if (clearsScreen || stripped.size() <= kInlineCleaningLimit) {
        // The cleaned text is derived only here, once per command.
        const QString output =
            clearsScreen ? u"\n"_s : decorateDirectoryListing(cleanStrippedOutput(stripped.join()));
        setState([&] {
            instance.blocks[index] = instance.blocks[index].copyWith(output);
            instance.currentCommand.clear();
        });
        _scrollToBottom();
        return;
    }

    // Cleaning hundreds of megabytes takes seconds: the instance goes idle at once, as
    // for any prompt, and its block takes the cleaned output as soon as a worker has it.
    setState([&] { instance.currentCommand.clear(); });
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> cleaned = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, parts = std::move(stripped)]() mutable {
        QString text = parts.takeJoined();
        promise->addResult(decorateDirectoryListing(cleanStrippedOutput(std::move(text))));
        promise->finish();
    });
    const std::weak_ptr<SorrelTerminalInstance> weak = findInstance(instance);
    cleaned.then(this, [this, weak, index](const QString &output) {
        const auto target = weak.lock();
        if (!target || index >= target->blocks.size() || target->blocks[index].isComplete())
            return;
        setState([&] { target->blocks[index] = target->blocks[index].copyWith(output); });
        _scrollToBottom();
    });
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
    if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty())
        completeLastBlock(instance);
    else
        setState();
}

void SorrelTerminalState::_updateAutocomplete()
{
    setState([&] {
        _suggestions = suggestionsFor(_commandController->text());
        _selectedSuggestion = 0;
    });
}

bool SorrelTerminalState::_handleInputKey(const KeyEvent &event)
{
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
    // Only text that the input may hold is sent: a line break or a control character
    // here would run something that the input never showed.
    QString shown = text;
    if (!trimmed(text).isEmpty() && cleanInputText(shown) == InputNotice::None) {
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
