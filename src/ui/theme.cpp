/*
 * Builds the application's palette from fixed greys and the theme's accent and muted text colours.
 */
#include "ui/theme.h"

namespace sorrel::ui::theme {

// Setting a role without a group sets it for the active, inactive and disabled states at once. The
// muted colours for the disabled state therefore have to come after the general ones, or they
// would be overwritten. The local palette starts from Qt's default, which still supplies the roles
// not set here.
QPalette palette()
{
    const QColor window(0x30, 0x30, 0x30);
    const QColor base(0x21, 0x21, 0x21);
    const QColor text(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, mutedText());
    palette.setColor(QPalette::Button, QColor(0x42, 0x42, 0x42));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, accent());
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    palette.setColor(QPalette::Midlight, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Mid, QColor(0x38, 0x38, 0x38));
    palette.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, accent());
    // Black, because the accent behind highlighted text is a light blue on which the white text
    // would be hard to read.
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::LinkVisited, accent());
    palette.setColor(QPalette::Disabled, QPalette::Text, mutedText());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, mutedText());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, mutedText());
    return palette;
}

} // namespace sorrel::ui::theme
