// Desktops without a compositor backdrop: the transparent window background is enough.
#include "ui/window/window_backdrop.h"

namespace sorrel::ui {

std::string applyPlatformBackdrop(void *)
{
    return {};
}

} // namespace sorrel::ui
