// What lies behind TerminalScreen: libvterm's objects, the state its callbacks keep, and
// the stream guard. Only the screen's own sources include it.
#pragma once

#include "vt/screen_clusters.h"
#include "vt/stream_guard.h"
#include "vt/terminal_screen.h"

#include <QByteArray>
#include <algorithm>
#include <vector>
#include <vterm.h>

namespace sorrel {

struct TerminalScreen::Private
{
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
    QByteArray output;          // answers waiting for takeOutput()
    QByteArray *sink = &output; // where libvterm's output goes right now
    std::vector<bool> damaged;  // one flag per row
    StreamGuard guard;
    ScreenClusters clusters; // the guard's text goes through it
    bool altScreen = false;
    bool cursorVisible = true;
    MouseMode mouse = MouseMode::None;
    bool oscBel = false; // how the operating system command being read ended

    void damageRows(int from, int to); // [from, to)
    void damageAll() { std::fill(damaged.begin(), damaged.end(), true); }

    // libvterm 0.1 restores a cursor saved before a resize without fitting it to the new
    // size; it is put back on the grid. True when it was off it.
    bool fitCursor();

    // Writes [from, to) of a feed's output: the clusters to widen are widened where they
    // land on a row with room, and the clusters are told where the feed's last one went,
    // so that the next feed can write it again grown (trailing: its offset, or -1).
    void writeText(const QByteArray &bytes, qsizetype from, qsizetype to,
                   const QList<ScreenClusters::Widen> &widens, qsizetype &nextWiden,
                   qsizetype trailing);
    // The column a glyph of `width` went to on the cursor's row, from the cursor before
    // and after writing it.
    int landingColumn(VTermPos before, VTermPos after, int width) const;
    void settleTrailing(VTermPos before);
    // Lets go of the stand-ins no cell holds (see ScreenClusters).
    void sweepClusters();

    // Runs one of libvterm's encoders and returns what it wrote, leaving the answers alone.
    template <typename Encode> QByteArray capture(Encode encode)
    {
        QByteArray bytes;
        sink = &bytes;
        encode();
        sink = &output;
        return bytes;
    }

    // libvterm's callbacks, with this as their user data.
    static const VTermScreenCallbacks screenCallbacks;
    static int onDamage(VTermRect rect, void *user);
    static int onMoveCursor(VTermPos pos, VTermPos oldPos, int visible, void *user);
    static int onTermProp(VTermProp prop, VTermValue *value, void *user);
    static void onOutput(const char *bytes, size_t length, void *user);
    // Operating system commands libvterm does not know: the colour queries are answered.
    static const VTermParserCallbacks fallbacks;
    static int onOsc(const char *command, size_t length, void *user);
    void answerColour(QByteArrayView name, const ScreenRgb &colour);
};

} // namespace sorrel
