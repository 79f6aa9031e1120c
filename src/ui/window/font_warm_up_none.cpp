// Platforms whose font database reads nothing up front that could be read early.
#include "ui/window/font_warm_up.h"

namespace sorrel::ui {

FontWarmUp::FontWarmUp() = default;
FontWarmUp::~FontWarmUp() = default;
void FontWarmUp::wait() {}

} // namespace sorrel::ui
