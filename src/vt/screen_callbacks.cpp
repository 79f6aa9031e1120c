// libvterm's screen callbacks: they keep the damage record and the modes the program
// set, and pass on what libvterm writes back to wherever the sink points.

#include "vt/screen_private.h"

namespace sorrel {

void TerminalScreen::Private::damageRows(int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, int(damaged.size()));
    for (int row = from; row < to; ++row)
        damaged[size_t(row)] = true;
}

int TerminalScreen::Private::onDamage(VTermRect rect, void *user)
{
    static_cast<Private *>(user)->damageRows(rect.start_row, rect.end_row);
    return 1;
}

int TerminalScreen::Private::onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void *user)
{
    auto *p = static_cast<Private *>(user);
    // The cursor is painted over a cell, so both rows it touched need a repaint.
    p->damageRows(oldPos.row, oldPos.row + 1);
    p->damageRows(pos.row, pos.row + 1);
    p->cursorVisible = visible != 0;
    return 1;
}

int TerminalScreen::Private::onTermProp(VTermProp prop, VTermValue *value, void *user)
{
    auto *p = static_cast<Private *>(user);
    switch (prop) {
    case VTERM_PROP_ALTSCREEN:
        p->altScreen = value->boolean != 0;
        p->clusters.setPinned(p->altScreen);
        p->damageAll();
        break;
    case VTERM_PROP_CURSORVISIBLE:
        p->cursorVisible = value->boolean != 0;
        p->damageAll(); // cheap enough, and the old cursor cell must lose its mark
        break;
    case VTERM_PROP_MOUSE:
        switch (value->number) {
        case VTERM_PROP_MOUSE_CLICK:
            p->mouse = MouseMode::Click;
            break;
        case VTERM_PROP_MOUSE_DRAG:
            p->mouse = MouseMode::Drag;
            break;
        case VTERM_PROP_MOUSE_MOVE:
            p->mouse = MouseMode::Move;
            break;
        default:
            p->mouse = MouseMode::None;
            break;
        }
        break;
    default:
        break;
    }
    return 1;
}

void TerminalScreen::Private::onOutput(const char *bytes, size_t length, void *user)
{
    static_cast<Private *>(user)->sink->append(bytes, qsizetype(length));
}

const VTermScreenCallbacks TerminalScreen::Private::screenCallbacks = {
    &TerminalScreen::Private::onDamage,
    nullptr, // moverect: scrolled regions come back as damage
    &TerminalScreen::Private::onMoveCursor,
    &TerminalScreen::Private::onTermProp,
    nullptr, // bell
    nullptr, // resize
    nullptr, // sb_pushline: no scrollback is kept here
    nullptr, // sb_popline
};

} // namespace sorrel
