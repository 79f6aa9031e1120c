#include "core/workspace/terminal_instance.h"

namespace sorrel {

SorrelTerminalInstance::SorrelTerminalInstance(std::unique_ptr<PtyProcess> process)
    : pty(std::move(process))
{}

SorrelTerminalInstance::~SorrelTerminalInstance() = default;

void SorrelTerminalInstance::kill()
{
    if (pty) {
        pty->kill();
        // The backend finishes reaping on its own once the object is gone.
        pty.reset();
    }
    outputStream.close();
}

bool SorrelTerminalInstance::commandRunning() const
{
    if (marked && marked->active)
        return marked->running >= 0;
    return !currentCommand.isEmpty() && !blocks.isEmpty() && !blocks.last().isComplete();
}

} // namespace sorrel
