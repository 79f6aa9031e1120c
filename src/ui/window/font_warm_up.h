// Reads the system's font configuration on a thread of its own while the application
// object starts, so that the font database's first use (registering the bundled fonts)
// finds it read instead of reading it then, before the first frame. One implementation
// per platform is compiled in; where fonts are not configured that way it does nothing.
#pragma once

#include <thread>

namespace sorrel::ui {

class FontWarmUp
{
public:
    FontWarmUp(); // starts reading; create it before the application object
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

    // Waits until the configuration has been read (or was never to be); call it before
    // the font database is first used, so that the two do not both read it.
    void wait();

private:
    std::thread m_thread;
};

} // namespace sorrel::ui
