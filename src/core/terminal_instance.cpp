#include "terminal_instance.h"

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

} // namespace sorrel
