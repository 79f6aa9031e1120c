// No desktop notifications on this build: a long command ends without one.
#include "ui/window/notifier.h"

namespace sorrel::ui {

std::unique_ptr<Notifier> createDesktopNotifier()
{
    return nullptr;
}

} // namespace sorrel::ui
