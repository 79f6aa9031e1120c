// fontconfig: FcInit loads the configuration files and the font caches once for the
// process, as Qt's font database does on its first use; that call then returns at once.
#include "ui/window/font_warm_up.h"

#include <fontconfig/fontconfig.h>
#include <system_error>

namespace sorrel::ui {

FontWarmUp::FontWarmUp()
{
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread: the font database reads the configuration itself, as it would anyway.
    }
}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace sorrel::ui
