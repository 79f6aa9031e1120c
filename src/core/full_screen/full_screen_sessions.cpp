// The workspace's side of full-screen programs: output is routed to a program's screen
// while it runs, keys go to it raw, and the pseudo-terminal takes the size of the area
// that shows the screen, back to 24 x 80 once it ends.
#include "core/input/paste_filter.h"
#include "core/workspace/terminal_state.h"

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

constexpr int BlockRows = 24; // the size blocks are made at
constexpr int BlockColumns = 80;
constexpr int WheelLines = 3; // arrow keys per wheel step for a program without mouse reports
// A program that just opened and has not drawn for its size is checked on this often, for
// a while, and told its size again when its output has paused, a few times at most.
constexpr int RetellCheckMs = 250;
constexpr int RetellChecks = 20;
constexpr int RetellQuietMs = 150;
constexpr int RetellMost = 3;

} // namespace

bool SorrelTerminalState::programTakesKeys(const SorrelTerminalInstance &instance) const
{
    // Only a command's own program counts: the shell's line editor takes the terminal out
    // of line mode too, between commands, and so does a pager, for good reason, while the
    // marks say its command runs.
    return instance.commandTakesInput() && instance.inputMode && !instance.inputMode->canonical &&
           instance.inputMode->programInFront;
}

SorrelTerminalState::OutputSink SorrelTerminalState::blockSink(SorrelTerminalInstance &instance)
{
    if (instance.marked && instance.marked->active)
        return [this, &instance](const QString &text) {
            if (instance.marked->running >= 0)
                appendMarkedOutput(instance, text);
        };
    return [this, weak = findInstance(instance)](const QString &text) {
        if (const auto target = weak.lock())
            onPlainOutput(target, text);
    };
}

void SorrelTerminalState::routeOutput(SorrelTerminalInstance &instance, const QString &text,
                                      const OutputSink &toBlocks)
{
    // A program whose shell is back in front has ended, however it ended: an integrated
    // shell says so by its marks, any other shell only by taking the terminal back.
    if (instance.fullScreen && !instance.marked && instance.fullScreen->programInFront &&
        instance.inputMode && !instance.inputMode->programInFront)
        closeFullScreen(instance, toBlocks);
    for (const ScreenSwitchScanner::Piece &piece : instance.screenSwitches.feed(text)) {
        if (!instance.fullScreen && !piece.text.isEmpty() && programTakesKeys(instance))
            openFullScreen(instance, FullScreenSession::Trigger::LineModeOff);
        if (instance.fullScreen)
            feedFullScreen(instance, piece.text);
        else if (!piece.text.isEmpty())
            toBlocks(piece.text);
        switch (piece.after) {
        case ScreenSwitchScanner::Piece::None:
            break;
        case ScreenSwitchScanner::Piece::Enter:
            if (!instance.fullScreen)
                openFullScreen(instance, FullScreenSession::Trigger::AlternateScreen);
            feedFullScreen(instance, piece.sequence);
            break;
        case ScreenSwitchScanner::Piece::Leave:
            if (!instance.fullScreen) {
                toBlocks(piece.sequence);
                break;
            }
            feedFullScreen(instance, piece.sequence);
            if (instance.fullScreen->trigger == FullScreenSession::Trigger::AlternateScreen)
                closeFullScreen(instance, toBlocks);
            break;
        }
    }
}

void SorrelTerminalState::openFullScreen(SorrelTerminalInstance &instance,
                                         FullScreenSession::Trigger trigger)
{
    auto session = std::make_unique<FullScreenSession>(trigger, m_screenRows, m_screenColumns);
    session->openedAt = m_clock.elapsed();
    session->programInFront = instance.inputMode && instance.inputMode->programInFront;
    if (instance.marked && instance.marked->active)
        session->block = instance.marked->running;
    else if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty())
        session->block = instance.blocks.size() - 1;
    if (session->block >= 0 && session->block < instance.blocks.size())
        session->program = programOfCommand(instance.blocks.at(session->block).command());
    // The program drew for 24 x 80 so far; the size change makes it draw again for ours.
    if (instance.pty) {
        instance.pty->resize(m_screenRows, m_screenColumns);
        retellScreenSize(findInstance(instance), session.get(), RetellChecks);
    }
    setState([&] {
        instance.fullScreen = std::move(session);
        if (&instance == activeInstance())
            _suggestions = QStringList();
    });
}

void SorrelTerminalState::retellScreenSize(const std::weak_ptr<SorrelTerminalInstance> &weak,
                                           const FullScreenSession *session, int checksLeft)
{
    // One that switched before it listened for size changes (ncurses programs may) missed
    // that, or heard only its width. While it still draws in the first 24 rows only, it
    // is told again once its output pauses, a few times at most. Signals that are not
    // needed do harm: a redraw wipes what a program showed (vim's message line), and a
    // pager signalled just as it reads a key loses the key. So none once it has had keys.
    if (checksLeft <= 0)
        return;
    QTimer::singleShot(RetellCheckMs, this, [this, weak, session, checksLeft] {
        const auto target = weak.lock();
        if (!target || target->fullScreen.get() != session || !target->pty)
            return;
        FullScreenSession &open = *target->fullScreen;
        if (open.typedTo || open.retold >= RetellMost || drewBelow(open.screen, BlockRows))
            return;
        const bool drawn = !open.screen.screenText().isEmpty();
        if (drawn && m_clock.elapsed() - open.fedAt >= RetellQuietMs) {
            ++open.retold;
            target->pty->resize(m_screenRows, m_screenColumns);
        }
        retellScreenSize(weak, session, checksLeft - 1);
    });
}

void SorrelTerminalState::feedFullScreen(SorrelTerminalInstance &instance, const QString &text)
{
    if (text.isEmpty())
        return;
    instance.fullScreen->fedAt = m_clock.elapsed();
    TerminalScreen &screen = instance.fullScreen->screen;
    screen.feed(text.toUtf8());
    // Programs ask the terminal where the cursor is and what it is; the screen answers.
    const QByteArray answers = screen.takeOutput();
    if (!answers.isEmpty() && instance.pty)
        instance.pty->write(answers);
    emit fullScreenDrawn();
}

void SorrelTerminalState::closeFullScreen(SorrelTerminalInstance &instance,
                                          const OutputSink &toBlocks)
{
    if (!instance.fullScreen)
        return;
    std::unique_ptr<FullScreenSession> session;
    setState([&] { session = std::move(instance.fullScreen); });
    if (instance.pty)
        instance.pty->resize(BlockRows, BlockColumns);
    // The block keeps what a program on the normal screen showed last (a pager's last
    // page), then one line that says a session ran there. A pager that showed all there
    // was and quit by itself took no keys: its text is just output.
    QString kept = instance.outputBuffer.snapshot().tail().isEmpty() ? QString() : u"\n"_s;
    const bool normalScreen = session->trigger == FullScreenSession::Trigger::LineModeOff;
    if (normalScreen) {
        const QString shown = session->screen.screenText();
        if (!shown.isEmpty())
            kept += shown + u'\n';
    }
    if (!normalScreen || session->typedTo)
        kept += fullScreenSummary(session->program, m_clock.elapsed() - session->openedAt) + u'\n';
    if (kept.size() > 1)
        toBlocks(kept);
}

void SorrelTerminalState::_resizeFullScreens(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 2);
    if (rows == m_screenRows && columns == m_screenColumns)
        return;
    m_screenRows = rows;
    m_screenColumns = columns;
    bool any = false;
    for (const auto &instance : std::as_const(_terminals)) {
        if (!instance->fullScreen)
            continue;
        instance->fullScreen->screen.resize(rows, columns);
        if (instance->pty)
            instance->pty->resize(rows, columns);
        any = true;
    }
    if (any)
        emit fullScreenDrawn();
}

bool SorrelTerminalState::writeToFullScreen(const QByteArray &bytes)
{
    SorrelTerminalInstance *active = activeInstance();
    if (!active || !active->fullScreen || !active->pty)
        return false;
    if (!bytes.isEmpty())
        active->pty->write(bytes);
    active->fullScreen->typedTo = true;
    return true;
}

bool SorrelTerminalState::_sendKeyToFullScreen(TerminalKey key, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = activeInstance();
    return active && active->fullScreen &&
           writeToFullScreen(active->fullScreen->screen.encodeKey(key, modifiers));
}

bool SorrelTerminalState::_sendTextToFullScreen(const QString &text, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = activeInstance();
    return active && active->fullScreen &&
           writeToFullScreen(active->fullScreen->screen.encodeText(text, modifiers));
}

bool SorrelTerminalState::_pasteToFullScreen(const QString &text)
{
    SorrelTerminalInstance *active = activeInstance();
    return active && active->fullScreen &&
           writeToFullScreen(active->fullScreen->screen.encodePaste(filterPaste(text)));
}

bool SorrelTerminalState::_wheelOnFullScreen(int row, int column, bool up, KeyModifiers modifiers)
{
    SorrelTerminalInstance *active = activeInstance();
    if (!active || !active->fullScreen)
        return false;
    const TerminalScreen &screen = active->fullScreen->screen;
    if (screen.mouseMode() != MouseMode::None)
        return writeToFullScreen(screen.encodeWheel(row, column, up, modifiers));
    // A program that asked for no mouse reports scrolls by its arrow keys, as pagers and
    // editors expect of a terminal's wheel on their screen.
    QByteArray keys;
    for (int i = 0; i < WheelLines; ++i)
        keys += screen.encodeKey(up ? TerminalKey::Up : TerminalKey::Down);
    return writeToFullScreen(keys);
}

} // namespace sorrel
