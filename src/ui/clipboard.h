// The one way text leaves the app for the clipboard: every copy goes through here, so
// none carries escape sequences or controls that a later paste into a terminal would run.
#pragma once

#include <QString>

namespace sorrel::ui {

// Puts the text, cleaned, on the clipboard; the text kept and shown stays as it is.
void copyToClipboard(const QString &text);

// The primary selection (X11's PRIMARY): what was last selected, cleaned as a copy is, for
// the middle button to paste. Where the platform has none, the app keeps one of its own,
// so that the middle button still pastes what was last selected in it.
void setPrimarySelection(const QString &text);
QString primarySelection();

} // namespace sorrel::ui
