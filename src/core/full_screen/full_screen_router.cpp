#include "core/full_screen/full_screen_router.h"

#include "core/input/paste_filter.h"
#include "core/workspace/terminal_instance.h"

#include <QTimer>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

constexpr int BlockRows = kDefaultTerminalSize.rows; // the size blocks are made at
constexpr int BlockColumns = kDefaultTerminalSize.columns;
// What a program on the normal screen may print for the block to take it as printed.
constexpr qsizetype kMostPrinted = qsizetype(1) << 20;
constexpr int WheelLines = 3; // arrow keys per wheel step for a program without mouse reports
// A program that just opened and has not drawn for its size is checked on this often, for
// a while, and told its size again when its output has paused, a few times at most.
constexpr int RetellCheckMs = 250;
constexpr int RetellChecks = 20;
constexpr int RetellQuietMs = 150;
constexpr int RetellMost = 3;

} // namespace

FullScreenRouter::FullScreenRouter(SorrelTerminalInstance &instance, InstanceHost &host)
    : m_instance(instance), m_host(host)
{}

FullScreenRouter::~FullScreenRouter() = default;

bool FullScreenRouter::programTakesKeys() const
{
    // Only a command's own program counts: the shell's line editor takes the terminal out
    // of line mode too, between commands, and so does a pager, for good reason, while the
    // marks say its command runs.
    const SorrelTerminalInstance &instance = m_instance;
    if (!instance.commandTakesInput() || !instance.inputMode)
        return false;
    const PtyInputMode &mode = *instance.inputMode;
    // A program that writes its output untouched yet leaves the interrupt key to signal
    // relays a terminal of its own (apt running dpkg, with its progress line in a scroll
    // region): it prints lines, which its block shows; a screen program takes ^C itself.
    const bool relaysLines = mode.signalKeys && !mode.outputProcessed;
    return !mode.canonical && mode.programInFront && !relaysLines;
}

void FullScreenRouter::route(const QString &text, const Sink &toBlocks)
{
    const SorrelTerminalInstance &instance = m_instance;
    // A program whose shell is back in front has ended, however it ended: an integrated
    // shell says so by its marks, any other shell only by taking the terminal back.
    if (m_session && !instance.marked() && m_session->programInFront && instance.inputMode &&
        !instance.inputMode->programInFront)
        close(toBlocks);
    for (const ScreenSwitchScanner::Piece &piece : joinScreenFlashes(m_switches.feed(text))) {
        if (!m_session && !piece.text.isEmpty() && programTakesKeys())
            open(FullScreenSession::Trigger::LineModeOff);
        if (m_session)
            feed(piece.text);
        else if (!piece.text.isEmpty())
            toBlocks(piece.text);
        switch (piece.after) {
        case ScreenSwitchScanner::Piece::None:
            break;
        case ScreenSwitchScanner::Piece::Enter:
            if (!m_session)
                open(FullScreenSession::Trigger::AlternateScreen);
            feed(piece.sequence);
            break;
        case ScreenSwitchScanner::Piece::Leave:
            if (!m_session) {
                toBlocks(piece.sequence);
                break;
            }
            feed(piece.sequence);
            if (m_session->trigger == FullScreenSession::Trigger::AlternateScreen)
                close(toBlocks);
            break;
        case ScreenSwitchScanner::Piece::Flash:
            flash(piece, toBlocks);
            break;
        }
    }
}

void FullScreenRouter::open(FullScreenSession::Trigger trigger)
{
    SorrelTerminalInstance &instance = m_instance;
    const TerminalSize size = m_host.screenSize();
    auto session = std::make_unique<FullScreenSession>(trigger, size.rows, size.columns);
    session->openedAt = m_host.now();
    session->programInFront = instance.inputMode && instance.inputMode->programInFront;
    session->block = sessionBlock();
    session->program = sessionProgram(session->block);
    // The program drew for 24 x 80 so far; the size change makes it draw again for ours.
    if (instance.pty) {
        instance.pty->resize(size.rows, size.columns);
        retellScreenSize(session.get(), RetellChecks);
    }
    m_host.changeState([&] {
        m_session = std::move(session);
        m_host.dropSuggestionsFor(instance);
    });
}

qsizetype FullScreenRouter::sessionBlock() const
{
    const SorrelTerminalInstance &instance = m_instance;
    if (instance.marked() && instance.marked()->active())
        return instance.marked()->runningBlock();
    if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty())
        return instance.blocks.size() - 1;
    return -1;
}

QString FullScreenRouter::sessionProgram(qsizetype block) const
{
    const SorrelTerminalInstance &instance = m_instance;
    return block >= 0 && block < instance.blocks.size()
               ? programOfCommand(instance.blocks.at(block).command())
               : QString();
}

void FullScreenRouter::flash(const ScreenSwitchScanner::Piece &flash, const Sink &toBlocks)
{
    int left = flash.flashes;
    if (m_session) {
        // A screen opened on leaving line mode stays through the switches; one opened by
        // the alternate screen ends with the first switch back.
        if (m_session->trigger == FullScreenSession::Trigger::LineModeOff) {
            feed(flash.sequence);
            return;
        }
        feed(flash.sequence.first(flash.firstFlash));
        close(toBlocks);
        --left;
    }
    if (left <= 0)
        return;
    // Opening a screen takes the suggestions away.
    m_host.changeState([&] { m_host.dropSuggestionsFor(m_instance); });
    const QString line = fullScreenSummary(sessionProgram(sessionBlock()), 0) + u'\n';
    // Each session's line starts a line of its own; once the first has ended the line
    // being written, the others follow it in one piece.
    while (left > 0) {
        const bool lineOpen = blocksLineOpen();
        if (!lineOpen && left > 1) {
            toBlocks(asPrinted(line.repeated(left)));
            return;
        }
        toBlocks(asPrinted(lineOpen ? u'\n' + line : line));
        --left;
    }
}

void FullScreenRouter::retellScreenSize(const FullScreenSession *session, int checksLeft)
{
    // One that switched before it listened for size changes (ncurses programs may) missed
    // that, or heard only its width. While it still draws in the first 24 rows only, it
    // is told again once its output pauses, a few times at most. Signals that are not
    // needed do harm: a redraw wipes what a program showed (vim's message line), and a
    // pager signalled just as it reads a key loses the key. So none once it has had keys.
    if (checksLeft <= 0)
        return;
    QTimer::singleShot(RetellCheckMs, m_instance.pendingWork(), [this, session, checksLeft] {
        if (m_session.get() != session || !m_instance.pty)
            return;
        FullScreenSession &open = *m_session;
        if (open.typedTo || open.retold >= RetellMost || drewBelow(open.screen, BlockRows))
            return;
        const bool drawn = !open.screen.screenText().isEmpty();
        if (drawn && m_host.now() - open.fedAt >= RetellQuietMs) {
            ++open.retold;
            const TerminalSize size = m_host.screenSize();
            m_instance.pty->resize(size.rows, size.columns);
        }
        retellScreenSize(session, checksLeft - 1);
    });
}

void FullScreenRouter::feed(const QString &text)
{
    if (text.isEmpty())
        return;
    m_session->fedAt = m_host.now();
    if (m_session->trigger == FullScreenSession::Trigger::LineModeOff && m_session->printedWhole) {
        if (m_session->printed.size() + text.size() <= kMostPrinted) {
            m_session->printed += text;
        } else {
            m_session->printedWhole = false;
            m_session->printed = QString();
        }
    }
    TerminalScreen &screen = m_session->screen;
    screen.feed(text.toUtf8());
    // Programs ask the terminal where the cursor is and what it is; the screen answers, at
    // the chunk's end.
    m_answers += screen.takeOutput();
    m_host.screenDrawn();
}

bool FullScreenRouter::blocksLineOpen() const
{
    const SorrelTerminalInstance &instance = m_instance;
    return instance.blockOutput ? instance.blockOutput->lineOpen()
                                : !instance.outputBuffer.snapshot().tail().isEmpty();
}

QString FullScreenRouter::asPrinted(QString note) const
{
    // An integrated shell's block is a terminal's rendering: its lines end as a terminal's.
    if (m_instance.blockOutput)
        note.replace(u'\n', u"\r\n"_s);
    return note;
}

void FullScreenRouter::close(const Sink &toBlocks)
{
    if (!m_session)
        return;
    SorrelTerminalInstance &instance = m_instance;
    std::unique_ptr<FullScreenSession> session;
    m_host.changeState([&] { session = std::move(m_session); });
    m_answers.clear(); // nobody is left to read them
    if (instance.pty)
        instance.pty->resize(BlockRows, BlockColumns);
    // The block keeps what a program on the normal screen showed last (a pager's last
    // page), then one line that says a session ran there. A pager that showed all there
    // was and quit by itself took no keys: its text is just output.
    const bool normalScreen = session->trigger == FullScreenSession::Trigger::LineModeOff;
    // A block that is a terminal's rendering takes what was printed itself.
    if (normalScreen && !session->typedTo && session->printedWhole && instance.blockOutput) {
        if (!session->printed.isEmpty())
            toBlocks(session->printed);
        return;
    }
    QString kept = blocksLineOpen() ? u"\n"_s : QString();
    if (normalScreen) {
        const QString shown = session->screen.screenText();
        if (!shown.isEmpty())
            kept += shown + u'\n';
    }
    if (!normalScreen || session->typedTo)
        kept += fullScreenSummary(session->program, m_host.now() - session->openedAt) + u'\n';
    if (kept.size() > 1)
        toBlocks(asPrinted(kept));
}

void FullScreenRouter::endWithCommand(const Sink &toBlocks)
{
    close(toBlocks);
    m_switches.takeHeld();
}

void FullScreenRouter::flushAnswers()
{
    if (m_answers.isEmpty())
        return;
    // With integration, only while the command still runs: after its end the shell would
    // read the answers as the start of the next command line.
    const SorrelTerminalInstance &instance = m_instance;
    const bool heard = m_session && (!instance.marked() || !instance.marked()->active() ||
                                     instance.commandTakesInput());
    if (heard)
        m_host.writeToShell(m_instance, m_answers);
    m_answers.clear();
}

bool FullScreenRouter::resize(int rows, int columns)
{
    if (!m_session)
        return false;
    m_session->screen.resize(rows, columns);
    if (m_instance.pty)
        m_instance.pty->resize(rows, columns);
    return true;
}

bool FullScreenRouter::type(const QByteArray &bytes)
{
    if (!m_session || !m_instance.pty)
        return false;
    if (!bytes.isEmpty())
        m_host.writeToShell(m_instance, bytes);
    m_session->typedTo = true;
    return true;
}

bool FullScreenRouter::sendKey(TerminalKey key, KeyModifiers modifiers)
{
    return m_session && type(m_session->screen.encodeKey(key, modifiers));
}

bool FullScreenRouter::sendText(const QString &text, KeyModifiers modifiers)
{
    return m_session && type(m_session->screen.encodeText(text, modifiers));
}

bool FullScreenRouter::paste(const QString &text)
{
    return m_session && type(m_session->screen.encodePaste(filterPaste(text)));
}

bool FullScreenRouter::wheel(int row, int column, bool up, KeyModifiers modifiers)
{
    if (!m_session)
        return false;
    const TerminalScreen &screen = m_session->screen;
    if (screen.mouseMode() != MouseMode::None)
        return type(screen.encodeWheel(row, column, up, modifiers));
    // A program that asked for no mouse reports scrolls by its arrow keys, as pagers and
    // editors expect of a terminal's wheel on their screen.
    QByteArray keys;
    for (int i = 0; i < WheelLines; ++i)
        keys += screen.encodeKey(up ? TerminalKey::Up : TerminalKey::Down);
    return type(keys);
}

bool FullScreenRouter::mouseButton(int row, int column, MouseButton button, bool pressed,
                                   KeyModifiers modifiers)
{
    if (!m_session)
        return false;
    const QByteArray report =
        m_session->screen.encodeMouseButton(row, column, button, pressed, modifiers);
    return !report.isEmpty() && type(report);
}

bool FullScreenRouter::mouseMove(int row, int column, KeyModifiers modifiers)
{
    if (!m_session)
        return false;
    const QByteArray report = m_session->screen.encodeMouseMove(row, column, modifiers);
    return !report.isEmpty() && type(report);
}

} // namespace sorrel
