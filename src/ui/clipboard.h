// The one way text leaves the app for the clipboard: every copy goes through here, so
// none carries escape sequences or controls that a later paste into a terminal would run.
#pragma once

#include <QString>

namespace sorrel::ui {

// Puts the text, cleaned, on the clipboard; the text kept and shown stays as it is.
void copyToClipboard(const QString &text);

} // namespace sorrel::ui
