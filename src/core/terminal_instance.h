// One shell in its pseudo-terminal, with its command history, the output gathered
// since the last submission or completion, and the live text of its running block.
#pragma once

#include "broadcast_channel.h"
#include "command_block.h"
#include "live_output.h"
#include "pty.h"
#include "utf8_decoder.h"

#include <QList>
#include <QString>
#include <memory>

namespace sorrel {

class SorrelTerminalInstance
{
public:
    // Without a process when the shell failed to start.
    explicit SorrelTerminalInstance(std::unique_ptr<PtyProcess> process);
    ~SorrelTerminalInstance();

    // Asks the shell to end, closes the live channel and lets go of the process.
    void kill();

    std::unique_ptr<PtyProcess> pty;
    QList<CommandBlock> blocks;
    QString currentCommand;  // trimmed command awaiting its prompt; "" when none
    LiveOutput outputBuffer; // output since the last submission or completion
    QString cwd;             // directory named by the last recognised prompt
    BroadcastChannel<LiveText> outputStream;
    bool shellExited = false;  // the shell ended on its own
    Utf8StreamDecoder decoder; // completes characters split between chunks
};

} // namespace sorrel
