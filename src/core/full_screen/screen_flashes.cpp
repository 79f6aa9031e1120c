// Switches to the alternate screen and back within one chunk, as a program that toggles
// it in a loop sends them: each pair leaves the block what its session would leave (its
// one line), without making a screen, resizing the terminal twice and rebuilding the
// views for a screen that could never be shown.
#include "core/workspace/terminal_state.h"

using namespace Qt::StringLiterals;

namespace sorrel {

qsizetype SorrelTerminalState::sessionBlock(const SorrelTerminalInstance &instance) const
{
    if (instance.marked && instance.marked->active)
        return instance.marked->running;
    if (!instance.currentCommand.isEmpty() && !instance.blocks.isEmpty())
        return instance.blocks.size() - 1;
    return -1;
}

QString SorrelTerminalState::sessionProgram(const SorrelTerminalInstance &instance,
                                            qsizetype block) const
{
    return block >= 0 && block < instance.blocks.size()
               ? programOfCommand(instance.blocks.at(block).command())
               : QString();
}

void SorrelTerminalState::flashFullScreen(SorrelTerminalInstance &instance,
                                          const ScreenSwitchScanner::Piece &flash,
                                          const OutputSink &toBlocks)
{
    int left = flash.flashes;
    if (instance.fullScreen) {
        // A screen opened on leaving line mode stays through the switches; one opened by
        // the alternate screen ends with the first switch back.
        if (instance.fullScreen->trigger == FullScreenSession::Trigger::LineModeOff) {
            feedFullScreen(instance, flash.sequence);
            return;
        }
        feedFullScreen(instance, flash.sequence.first(flash.firstFlash));
        closeFullScreen(instance, toBlocks);
        --left;
    }
    if (left <= 0)
        return;
    // Opening a screen takes the suggestions away.
    if (&instance == activeInstance() && !_suggestions.isEmpty())
        setState([&] { _suggestions = QStringList(); });
    const QString line =
        fullScreenSummary(sessionProgram(instance, sessionBlock(instance)), 0) + u'\n';
    // Each session's line starts a line of its own; once the first has ended the line
    // being written, the others follow it in one piece.
    while (left > 0) {
        const bool lineOpen = !instance.outputBuffer.snapshot().tail().isEmpty();
        if (!lineOpen && left > 1) {
            toBlocks(line.repeated(left));
            return;
        }
        toBlocks(lineOpen ? u'\n' + line : line);
        --left;
    }
}

} // namespace sorrel
