#include "core/workspace/terminal_state.h"

#include "core/input/autocomplete.h"
#include "core/input/completion/fallback_completer.h"
#include "core/output/text_filters.h"
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/storage_release.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringEncoder>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace sorrel {

// The workspace as its instances' pipelines see it.
class SorrelTerminalState::Host : public InstanceHost
{
public:
    explicit Host(SorrelTerminalState &state) : m_state(state) {}

    void changeState(const std::function<void()> &change) override { m_state.setState(change); }
    void scrollToBottom() override { m_state._scrollToBottom(); }
    qint64 now() const override { return m_state.m_clock.elapsed(); }
    TerminalSize screenSize() const override { return m_state.m_fullScreens.size(); }
    void screenDrawn() override { emit m_state.fullScreenDrawn(); }

    bool writeToShell(SorrelTerminalInstance &instance, const QByteArray &bytes) override
    {
        if (!instance.pty)
            return false;
        if (instance.pty->write(bytes))
            return true;
        // The shell has gone: what was sent is lost, and its end comes as its exit.
        instance.writeFailed = true;
        return false;
    }

    bool countHeldOutput(SorrelTerminalInstance &instance, HeldChange change) override
    {
        OutputBudget &budget = m_state.m_outputBudget;
        return change == HeldChange::RunningGrew
                   ? budget.afterChunk(m_state._terminals, instance)
                   : budget.afterCompletion(m_state._terminals, instance);
    }

    void dropSuggestionsFor(const SorrelTerminalInstance &instance) override
    {
        if (&instance == m_state.activeInstance())
            m_state._suggestions = QStringList();
    }

private:
    SorrelTerminalState &m_state;
};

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

// To the program alone: no block, no history, no suggestions; then gone from memory.
void sendSecret(InputModel &input, InstanceHost &host, SorrelTerminalInstance &instance)
{
    const QString &secret = input.text();
    // Encoded into one buffer that has room for the CR: growing it would leave a copy.
    QStringEncoder utf8(QStringEncoder::Utf8);
    QByteArray bytes(utf8.requiredSpace(secret.size()) + 1, '\0');
    char *end = utf8.appendToBuffer(bytes.data(), secret);
    *end++ = '\r';
    bytes.truncate(end - bytes.constData());
    host.writeToShell(instance, bytes);
    bytes.fill('\0');
    wipe(secret);
    input.clear();
}

void takeEntry(SorrelTerminalState &state, const QString &entry)
{
    // Copied: setting the text recomputes (and replaces) the suggestion list.
    const QString chosen = entry;
    state._commandController->setText(chosen);
    state._commandController->setCaret(int(chosen.size()));
    state.setState([&] { state._suggestions = QStringList(); });
}

} // namespace

SorrelTerminalState::SorrelTerminalState(PtyLauncher &launcher, FrameScheduler &frames,
                                         QObject *parent)
    : QObject(parent), _commandController(std::make_unique<InputModel>()),
      _inputFocusNode(std::make_unique<FocusHandle>()),
      _historyScrollController(std::make_unique<ScrollHandle>()), m_launcher(launcher),
      m_frames(frames), m_host(std::make_unique<Host>(*this)),
      m_fullScreens(_terminals, _activeIndex, [this] { emit fullScreenDrawn(); }),
      m_completion(std::make_unique<CompletionEngine>())
{
    m_clock.start();
    connect(m_completion.get(), &CompletionEngine::completed, this,
            &SorrelTerminalState::onCompleted);
    connect(m_completion.get(), &CompletionEngine::commandChecked, this,
            [this](quint64, const QString &word, bool known) { onCommandChecked(word, known); });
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

void SorrelTerminalState::_createNewTerminal(bool autoFocus)
{
    ShellLaunch launch;
    if (m_launchPolicy) {
        launch = m_launchPolicy();
    } else {
        // The scripts are written once, and removed with the workspace.
        if (!m_integrationFiles)
            m_integrationFiles = std::make_unique<ShellIntegrationFiles>();
        launch = systemShellLaunch(m_integrationFiles.get());
    }

    // A shell that cannot start gives an instance without a process, which says why.
    PtyStartResult started = m_launcher.start(launch.options);
    // An integrated shell marks its prompts and commands; until the first mark comes (and
    // if none ever does), its output goes through the prompt rules like any other.
    auto instance =
        std::make_shared<SorrelTerminalInstance>(std::move(started.process), *m_host, launch.nonce);
    if (!instance->pty)
        instance->startError = started.error;
    instance->shellKind = launch.kind;
    instance->shellProgram = launch.options.executable;
    instance->shellEnvironment = userEnvironmentOf(launch);
    instance->startDirectory = launch.options.workingDirectory.value_or(QString());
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
            // A shell that ended keeps what it printed: its running block is completed.
            if (const auto target = weak.lock()) {
                target->shellEnded();
                setState();
            }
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
    clearShellCompletions(); // they were the other shell's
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
    instance.submit(text, command);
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
    instance->receive(chunk);
}

void SorrelTerminalState::_processCommandBlocksForInstance(SorrelTerminalInstance &instance,
                                                           QStringView chunk)
{
    instance.promptBlocks().readChunk(chunk);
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
        if (secret)
            m_host->dropSuggestionsFor(instance);
    });
    if (secret && &instance == activeInstance())
        clearShellCompletions();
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
    m_host->writeToShell(*active, QByteArray(1, byte));
    return true;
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
    updateShellCompletions(quiet);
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
    // Where the catalogue has nothing for the line, the shell's completions take the keys.
    if (_suggestions.isEmpty() && handleCompletionKey(event))
        return true;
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
    takeEntry(*this, _suggestions.at(_selectedSuggestion));
}

void SorrelTerminalState::_tapSuggestion(qint64 index)
{
    if (index >= 0 && index < _suggestions.size())
        takeEntry(*this, _suggestions.at(index));
}

void SorrelTerminalState::_handleSubmit(const QString &text)
{
    m_historyBlock = -1;
    SorrelTerminalInstance *active = activeInstance();
    if (active && active->readsSecret) {
        sendSecret(*_commandController, *m_host, *active);
        setState([&] { _suggestions = QStringList(); });
        clearShellCompletions();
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
    clearShellCompletions();
}

std::optional<CompletionContext> SorrelTerminalState::completionContext() const
{
    const SorrelTerminalInstance *active = activeInstance();
    if (!active || active->readsSecret || active->shellProgram.isEmpty())
        return std::nullopt;
    CompletionContext context;
    context.shell = active->shellKind;
    context.program = active->shellProgram;
    context.environment = active->shellEnvironment;
    // The directory the shell last named (exact from an integrated shell's mark; a
    // prompt's may begin with '~'), else where it started, else home.
    const QString home = context.environment.value(u"HOME"_s, QDir::homePath());
    for (const QString &candidate :
         {expandTilde(active->cwd, context.environment), active->startDirectory, home}) {
        if (!candidate.isEmpty() && QDir::isAbsolutePath(candidate) &&
            QFileInfo(candidate).isDir()) {
            context.directory = candidate;
            break;
        }
    }
    if (context.directory.isEmpty())
        context.directory = QDir::rootPath();
    return context;
}

namespace {

int caretOf(const InputModel &input)
{
    const int extent = input.value().selectionExtent;
    return extent < 0 ? int(input.text().size()) : std::min(extent, int(input.text().size()));
}

} // namespace

void SorrelTerminalState::clearShellCompletions()
{
    m_askedLine.clear();
    m_askedCursor = -1;
    m_tabPending = false;
    m_completion->cancel();
    if (shellCompletions.candidates.isEmpty() && shellCompletions.line.isEmpty() &&
        selectedCompletion < 0)
        return;
    setState([&] {
        shellCompletions = CompletionList();
        selectedCompletion = -1;
    });
}

void SorrelTerminalState::updateShellCompletions(bool quiet)
{
    const std::optional<CompletionContext> context = quiet ? std::nullopt : completionContext();
    if (!context) {
        // Nothing of a password is looked at (or copied): no words, no lookups.
        clearShellCompletions();
        m_checkedWord.clear();
        if (unknownCommand.end >= 0)
            setState([&] { unknownCommand = FirstWord(); });
        return;
    }
    const QString &text = _commandController->text();
    const int cursor = caretOf(*_commandController);

    // Where the catalogue matches, its suggestions alone are shown. As one types, a list
    // comes for a word begun; after a space, every name of the folder would, so that
    // waits for Tab.
    const CommandWords words = commandWordsAt(text, cursor);
    const bool wordBegun = !words.raw.at(words.current).isEmpty();
    if (!context || !_suggestions.isEmpty() || trimmedView(text).isEmpty()) {
        clearShellCompletions();
    } else if (!wordBegun) {
        if (!m_tabPending && (text != m_askedLine || cursor != m_askedCursor)) {
            clearShellCompletions();
            m_askedLine = text;
            m_askedCursor = cursor;
        }
    } else if (text != m_askedLine || cursor != m_askedCursor) {
        // A new line: a Tab pressed for the old one is void; the list stays until the
        // answer replaces it.
        m_tabPending = false;
        m_askedLine = text;
        m_askedCursor = cursor;
        m_completion->complete(*context, text, cursor);
    }

    // The first word is looked up once it is followed by something, so that a command
    // being typed is not marked letter by letter. PowerShell's commands are not on PATH.
    const FirstWord first = firstWordOf(text);
    const bool finished = first.end >= 0 && first.end < text.size();
    if (!context || !finished || context->shell == ShellKind::PowerShell) {
        m_checkedWord.clear();
        if (unknownCommand.end >= 0)
            setState([&] { unknownCommand = FirstWord(); });
        return;
    }
    if (first.word != m_checkedWord) {
        m_checkedWord = first.word;
        if (unknownCommand.end >= 0)
            setState([&] { unknownCommand = FirstWord(); });
        m_completion->checkCommand(*context, first.word);
    } else if (unknownCommand.end >= 0 &&
               (unknownCommand.start != first.start || unknownCommand.end != first.end)) {
        setState([&] { unknownCommand = first; });
    }
}

void SorrelTerminalState::onCommandChecked(const QString &word, bool known)
{
    const FirstWord first = firstWordOf(_commandController->text());
    if (word != m_checkedWord || first.word != word)
        return;
    const FirstWord marked = known ? FirstWord() : first;
    if (marked.start == unknownCommand.start && marked.end == unknownCommand.end)
        return;
    setState([&] { unknownCommand = marked; });
}

void SorrelTerminalState::onCompleted(const CompletionList &list)
{
    // Only the answer for the line as it stands counts.
    if (list.line != _commandController->text() || list.cursor != caretOf(*_commandController) ||
        !_suggestions.isEmpty() || !completionContext())
        return;
    if (m_tabPending) {
        m_tabPending = false;
        applyTab(list);
        return;
    }
    setState([&] {
        shellCompletions = list;
        selectedCompletion = -1;
    });
}

void SorrelTerminalState::applyTab(const CompletionList &list)
{
    if (list.candidates.size() == 1 && list.total == 1) {
        takeCompletion(list.candidates.constFirst());
        return;
    }
    CompletionList shown = list;
    if (!list.commonInsert.isEmpty()) {
        // What every candidate begins with goes in at once; the list stays, as it holds
        // what the longer line completes to as well.
        const QString &text = _commandController->text();
        const QString next =
            text.first(list.replaceStart) + list.commonInsert + text.sliced(list.replaceEnd);
        const int caret = list.replaceStart + int(list.commonInsert.size());
        shown.line = next;
        shown.cursor = caret;
        shown.replaceEnd = caret;
        shown.commonInsert.clear();
        m_askedLine = next;
        m_askedCursor = caret;
        _commandController->setText(next);
        _commandController->setCaret(caret);
        if (!_suggestions.isEmpty())
            return; // the longer line is the catalogue's
    }
    setState([&] {
        shellCompletions = shown;
        selectedCompletion = -1;
    });
}

void SorrelTerminalState::takeCompletion(const CompletionCandidate &candidate)
{
    // The word at the caret as the line stands now, which may have moved on since the
    // list was made.
    const QString text = _commandController->text();
    const int cursor = caretOf(*_commandController);
    const CommandWords words = commandWordsAt(text, cursor);
    const QString insert = candidate.insert;
    const QString next = text.first(words.currentStart) + insert + text.sliced(cursor);
    const int caret = words.currentStart + int(insert.size());
    clearShellCompletions();
    _commandController->setText(next);
    _commandController->setCaret(caret);
}

bool SorrelTerminalState::completeWithShell()
{
    const QString &text = _commandController->text();
    const int cursor = caretOf(*_commandController);
    const std::optional<CompletionContext> context = completionContext();
    if (!context || trimmedView(text).isEmpty())
        return false;
    if (selectedCompletion >= 0 && selectedCompletion < shellCompletions.candidates.size()) {
        takeCompletion(shellCompletions.candidates.at(selectedCompletion));
        return true;
    }
    if (shellCompletions.line == text && shellCompletions.cursor == cursor && m_askedLine == text &&
        m_askedCursor == cursor) {
        applyTab(shellCompletions); // the answer is here already
        return true;
    }
    m_tabPending = true;
    m_askedLine = text;
    m_askedCursor = cursor;
    m_completion->complete(*context, text, cursor);
    return true;
}

bool SorrelTerminalState::handleCompletionKey(const KeyEvent &event)
{
    const qint64 n = shellCompletions.candidates.size();
    if (event.key == LogicalKey::Tab) {
        // A held Tab asks once.
        if (event.type == KeyEventType::Down)
            return completeWithShell();
        return event.type == KeyEventType::Repeat && completionContext().has_value();
    }
    if (n == 0 || event.type == KeyEventType::Up)
        return false;
    switch (event.key) {
    case LogicalKey::ArrowDown:
        setState([&] {
            selectedCompletion = selectedCompletion < 0 ? 0 : (selectedCompletion + 1) % n;
        });
        return true;
    case LogicalKey::ArrowUp:
        setState(
            [&] { selectedCompletion = selectedCompletion <= 0 ? n - 1 : selectedCompletion - 1; });
        return true;
    case LogicalKey::Escape:
        if (event.type != KeyEventType::Down)
            return false;
        // Closed until the line changes; Tab asks again.
        setState([&] {
            shellCompletions = CompletionList();
            selectedCompletion = -1;
        });
        return true;
    default:
        return false;
    }
}

void SorrelTerminalState::_tapCompletion(qint64 index)
{
    if (index >= 0 && index < shellCompletions.candidates.size())
        takeCompletion(shellCompletions.candidates.at(index));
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
