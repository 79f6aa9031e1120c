// The blurred backdrop behind the window's contents, from the desktop's compositor. One
// implementation per platform is compiled in; where the desktop has none it does nothing.
#pragma once

#include <string>

namespace sorrel::ui {

// Applies the dark acrylic backdrop with a fully transparent tint to the native window
// (an HWND on Windows). Returns an empty text on success, otherwise what failed.
std::string applyPlatformBackdrop(void *nativeWindow);

} // namespace sorrel::ui
