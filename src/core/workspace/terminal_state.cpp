#include "core/workspace/terminal_state.h"

#include "core/input/autocomplete.h"
#include "core/input/completion/fallback_completer.h"
#include "core/input/line_editing.h"
#include "core/output/text_filters.h"
#include "core/shell/shell_integration.h"
#include "core/shell/shell_launch.h"
#include "core/workspace/storage_release.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringEncoder>
#include <QTimer>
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
        const SorrelTerminalInstance *shown = m_state.activeInstance();
        return change == HeldChange::RunningGrew
                   ? budget.afterChunk(m_state._terminals, instance, shown)
                   : budget.afterCompletion(m_state._terminals, instance, shown);
    }

    void allocationFailed(SorrelTerminalInstance &) override
    {
        m_state.m_outputBudget.afterAllocationFailure(m_state._terminals, m_state.activeInstance());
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

// Only the shown instance's output is watched; the others' is taken in a shared turn.
void watchActiveOnly(const QList<std::shared_ptr<SorrelTerminalInstance>> &instances, qint64 active)
{
    for (qsizetype i = 0; i < instances.size(); ++i)
        instances.at(i)->setWatched(i == active);
}

constexpr int kHelperWarmUpDelayMs = 500;

// Where the active instance's line is completed: its shell, directory and environment;
// none while it reads a password.
std::optional<CompletionContext> completionContextOf(const SorrelTerminalInstance *active)
{
    if (!active || active->readsSecret || active->shellProgram.isEmpty())
        return std::nullopt;
    CompletionContext context;
    context.shell = active->shellKind;
    context.program = active->shellProgram;
    context.environment = active->shellEnvironment;
    context.namesFile = active->shellNamesFile;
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

} // namespace

SorrelTerminalState::SorrelTerminalState(PtyLauncher &launcher, FrameScheduler &frames,
                                         QObject *parent)
    : QObject(parent), _commandController(std::make_unique<InputModel>()),
      _inputFocusNode(std::make_unique<FocusHandle>()),
      _historyScrollController(std::make_unique<ScrollHandle>()), m_launcher(launcher),
      m_frames(frames), m_host(std::make_unique<Host>(*this)),
      m_lineEditor(
          *_commandController, [this](const std::function<void()> &change) { setState(change); },
          [this] { _updateAutocomplete(); },
          [this] { return completionContextOf(activeInstance()); },
          [this] { return !_suggestions.isEmpty(); }),
      m_fullScreens(_terminals, _activeIndex, [this] { emit fullScreenDrawn(); })
{
    m_clock.start();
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
    instance->history.setSaved(m_lineEditor.savedHistoryFor(launch));
    instance->shellKind = launch.kind;
    instance->shellProgram = launch.options.executable;
    instance->shellEnvironment = userEnvironmentOf(launch);
    instance->shellNamesFile = launch.namesFile;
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
        // The completion helper is started a little after the shell's first output (its
        // prompt): it takes nothing from the shell's own start, and the first Tab finds
        // it ready. A shell without a helper starts none.
        connect(
            pty, &PtyProcess::outputReceived, this,
            [this, weak] {
                QTimer::singleShot(kHelperWarmUpDelayMs, this, [this, weak] {
                    const auto target = weak.lock();
                    if (const auto context = completionContextOf(target.get()))
                        m_lineEditor.completion().engine().warmUp(*context);
                });
            },
            Qt::SingleShotConnection);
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
    watchActiveOnly(_terminals, _activeIndex);
    if (autoFocus)
        _inputFocusNode->requestFocus();
}

void SorrelTerminalState::_switchToTerminal(qint64 index)
{
    if (index < 0 || index >= _terminals.size())
        return;
    m_lineEditor.endWalk();
    m_lineEditor.endSearch(false);
    m_lineEditor.completion().clear(); // they were the other shell's
    setState([&] { _activeIndex = index; });
    watchActiveOnly(_terminals, _activeIndex);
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
    watchActiveOnly(_terminals, _activeIndex);
    largeStorageReleased(); // its output goes once the views have let go of it too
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
    // A running command's input (an answer, a REPL's line) is not a command of the shell.
    if (!instance.commandTakesInput())
        instance.history.add(command);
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
    _refreshInputMode(instance.get());
    instance->receive(chunk);
}

void SorrelTerminalState::_processCommandBlocksForInstance(SorrelTerminalInstance &instance,
                                                           QStringView chunk)
{
    instance.promptBlocks().readChunk(chunk);
}

void SorrelTerminalState::_refreshInputMode(SorrelTerminalInstance *instance)
{
    if (!instance)
        instance = activeInstance();
    if (!instance)
        return;
    const std::optional<PtyInputMode> mode =
        instance->pty ? instance->pty->inputMode() : std::nullopt;
    instance->inputMode = mode;
    const bool secret = mode && !mode->echo && mode->canonical;
    if (secret == instance->readsSecret)
        return;
    setState([&] {
        instance->readsSecret = secret;
        if (secret)
            m_host->dropSuggestionsFor(*instance);
    });
    if (secret && instance == activeInstance())
        m_lineEditor.completion().clear();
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
    const CommandHistory *history = active ? &active->history : nullptr;
    const bool masked = active && active->readsSecret;
    const bool quiet = m_lineEditor.recalling() || masked || m_lineEditor.searchActive();
    m_lineEditor.lineChanged(history, masked);
    setState([&] {
        _suggestions = quiet ? QStringList() : suggestionsFor(_commandController->text());
        _selectedSuggestion = 0;
        m_lineEditor.updateGhost(history, quiet || !_suggestions.isEmpty());
    });
    m_lineEditor.completion().update(quiet);
}

bool SorrelTerminalState::_handleInputKey(const KeyEvent &event)
{
    SorrelTerminalInstance *active = activeInstance();
    const CommandHistory *history = active ? &active->history : nullptr;
    if (m_lineEditor.searchActive()) {
        const LineEditor::Action action = m_lineEditor.searchKey(history, event);
        if (action == LineEditor::Action::Submit)
            _handleSubmit(_commandController->text());
        return action != LineEditor::Action::None;
    }
    // Where the catalogue has nothing for the line, the shell's completions take the keys.
    if (_suggestions.isEmpty() && m_lineEditor.completion().handleKey(event))
        return true;
    if (_suggestions.isEmpty() && event.type != KeyEventType::Up &&
        (event.key == LogicalKey::ArrowUp || event.key == LogicalKey::ArrowDown)) {
        // In a command of several lines, Up and Down move between its lines first.
        const InputModel::Value &value = _commandController->value();
        const int caret = std::clamp(value.selectionExtent, 0, int(value.text.size()));
        const bool up = event.key == LogicalKey::ArrowUp;
        const bool inside = up ? value.text.lastIndexOf(u'\n', caret - 1) >= 0
                               : value.text.indexOf(u'\n', caret) >= 0;
        if (!m_lineEditor.walking() && inside)
            return false;
        return m_lineEditor.walk(history, active && active->readsSecret, up ? -1 : 1);
    }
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

bool SorrelTerminalState::_handleLineEditKey(const KeyEvent &event)
{
    SorrelTerminalInstance *active = activeInstance();
    const LineEditor::Action action = m_lineEditor.editKey(active ? &active->history : nullptr,
                                                           active && active->readsSecret, event);
    if (action == LineEditor::Action::ClearView)
        _clearView();
    // The search shows in place of the suggestions.
    if (m_lineEditor.searchActive() && !_suggestions.isEmpty())
        setState([&] { _suggestions = QStringList(); });
    return action != LineEditor::Action::None;
}

void SorrelTerminalState::_clearView()
{
    SorrelTerminalInstance *active = activeInstance();
    if (!active)
        return;
    setState([&] { active->viewClearedAt = active->blocks.size(); });
    _scrollToBottom();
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
    m_lineEditor.endWalk();
    SorrelTerminalInstance *active = activeInstance();
    if (active && active->readsSecret) {
        sendSecret(*_commandController, *m_host, *active);
        setState([&] { _suggestions = QStringList(); });
        m_lineEditor.completion().clear();
        return;
    }
    // A running command of an integrated shell takes any line as its input, an empty one
    // too (it ends a block in a REPL).
    const bool answers = active && active->commandTakesInput();
    // Only text that the input may hold is sent: a line break or a control character
    // here would run something that the input never showed.
    QString shown = text;
    if ((answers || !trimmed(text).isEmpty()) && cleanInputText(shown) == InputNotice::None &&
        shown == text) {
        _sendCommandToActive(text);
        _commandController->clear();
    }
    setState([&] { _suggestions = QStringList(); });
    m_lineEditor.completion().clear();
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
