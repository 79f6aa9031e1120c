// Start-up steps of the application: the bundled fonts, the dark theme with the
// light-blue accent and the one locale, and the main window's frame, size, state,
// background and backdrop. Each step that can fail says what went wrong.
#pragma once

#include <QSize>
#include <QString>

class QApplication;
class QWidget;

namespace sorrel::ui {

// Registers both NerdFont faces from the resources; false with a message on failure.
bool registerFonts(QString *error);

// Fusion with the theme's dark palette (ui/theme.h); en-US as the only locale.
void applyTheme(QApplication &app);

// The main window's size at start-up, in logical pixels (Qt applies the screen's scale).
inline constexpr QSize kWindowSize{1200, 800};

// Window options, in order: no title bar or buttons, not full-screen, maximised or
// minimised, kWindowSize at its position, transparent background. Creates the native
// window, so that the platform steps can follow before it is shown.
void applyWindowOptions(QWidget &window);

// The blurred backdrop behind the window; false with a message on failure.
bool applyBackdrop(QWidget &window, QString *error);

// Shows the window activated and gives it the keyboard focus.
void showAndFocus(QWidget &window);

} // namespace sorrel::ui
