// The screen's colours, named by what they are for: every view and painter, and the
// application's palette, take theirs from here. Text and lines on the dark page are one
// white at the opacities of a dark Material theme.
#pragma once

#include <QColor>
#include <QPalette>

namespace sorrel::ui::theme {

namespace detail {
inline QColor white(float opacity)
{
    return QColor::fromRgbF(1, 1, 1, opacity);
}
} // namespace detail

// Behind everything: the page of blocks, a program's screen, the window's own fill.
inline QColor page()
{
    return QColor(Qt::black);
}
// A block's output box on the page.
inline QColor outputBox()
{
    return QColor(0x14, 0x14, 0x14);
}

// Text, from the most to the least prominent.
inline QColor text()
{
    return detail::white(1.0f);
}
// A block's output, the sidebar's titles and statuses, glyph buttons.
inline QColor secondaryText()
{
    return detail::white(0.7f);
}
// "No terminal", where the area has no instance to show.
inline QColor noTerminalText()
{
    return detail::white(0.54f);
}
// Times, durations, placeholders, the copy button, disabled text.
inline QColor mutedText()
{
    return detail::white(0.38f);
}
// "No commands executed yet", in an instance's empty history.
inline QColor emptyHistoryText()
{
    return detail::white(0.3f);
}
// The sidebar's version tag.
inline QColor versionText()
{
    return detail::white(0.24f);
}
// The default foreground of a full-screen program's cells.
inline QColor screenText()
{
    return QColor(0xD4, 0xD4, 0xD4);
}

// Hairlines between blocks and above the input.
inline QColor divider()
{
    return detail::white(0.12f);
}
// The edge between the sidebar and the terminal area.
inline QColor sidebarEdge()
{
    return detail::white(0.08f);
}
// The highlighted suggestion's row.
inline QColor highlightedRow()
{
    return detail::white(0.12f);
}
// A sidebar row: the shown instance's, and the others'.
inline QColor activeRow()
{
    return detail::white(0.08f);
}
inline QColor inactiveRow()
{
    return detail::white(0.02f);
}
// The scroll bars' handle, at rest and under the pointer.
inline QColor scrollHandle()
{
    return QColor(255, 255, 255, 46);
}
inline QColor scrollHandleHover()
{
    return QColor(255, 255, 255, 80);
}

// The theme's accent: the palette's highlight, a running command, a masked input's lock.
inline QColor accent()
{
    return QColor(0x40, 0xC4, 0xFF);
}
// Selected text, over the output it covers.
inline QColor selection()
{
    QColor color = accent();
    color.setAlphaF(0.35f);
    return color;
}
// Matches of the find bar, and the current one, which stands out from the rest.
inline QColor findMatch()
{
    return QColor(0xFF, 0xB7, 0x4D, 70);
}
inline QColor findCurrent()
{
    return QColor(0xFF, 0x98, 0x00, 170);
}
// The selected block: a tint behind its header and output, and its edge.
inline QColor selectedBlock()
{
    return detail::white(0.06f);
}
inline QColor selectedBlockOutline()
{
    QColor color = accent();
    color.setAlphaF(0.8f);
    return color;
}
// The prompt's parts: a block's path and arrow, the input's arrow.
inline QColor prompt()
{
    return QColor(0x03, 0xA9, 0xF4);
}
// The folder icon before a block's path.
inline QColor folderIcon()
{
    return QColor(0x00, 0xBC, 0xD4);
}

// A command's exit status, and a note that is not an error.
inline QColor success()
{
    return QColor(0x66, 0xBB, 0x6A);
}
inline QColor failure()
{
    return QColor(0xEF, 0x53, 0x50);
}
inline QColor notice()
{
    return QColor(0xFF, 0xB7, 0x4D);
}

// Fusion's palette in the theme's dark greys, with the accent in place of the primary and
// secondary colours.
QPalette palette();

} // namespace sorrel::ui::theme
