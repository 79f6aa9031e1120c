// The pen: SGR, links (OSC 8) and the styles interned once each.
#include "vt/block_screen_private.h"

#include <algorithm>

namespace sorrel {

// Returns the id of a style, which is its index in styles. The small ring of recent styles is
// scanned first, then the map. Styles are only appended here, so an id already handed out keeps
// its meaning.
quint32 BlockScreen::Private::intern(const BlockStyle &s)
{
    for (const RecentStyle &r : recentStyles)
        if (r.style == s)
            return r.id;
    quint32 id = 0;
    auto it = styleIds.find(s);
    if (it != styleIds.end()) {
        id = it->second;
    } else {
        id = quint32(styles.size());
        styles.push_back(s);
        styleIds.emplace(s, id);
    }
    // A style found in the map goes into the ring as well, overwriting its oldest entry. Only a
    // style that missed the ring gets here, so the ring gains no duplicates.
    recentStyles[nextRecent] = {s, id};
    nextRecent = (nextRecent + 1) % recentStyles.size();
    return id;
}

// Applies the collected parameters to the pen from left to right, so later ones win: 1;22 ends
// without bold. Unknown codes are skipped together with their sub-parameters.
void BlockScreen::Private::sgr()
{
    beforePenChange();
    // REP repeats a character only right after it, as xterm does.
    lastSingle = 0;
    if (paramCount == 0) {
        // No parameters means the same as a single 0. The link survives either reset, because OSC
        // 8 sets and ends it, not SGR.
        pen = BlockStyle{BlockColour{}, BlockColour{}, 0, Underline::None, pen.link};
        penDirty = true;
        return;
    }
    for (int i = 0; i < paramCount; ++i) {
        // A negative parameter counts as 0 and so resets the pen.
        const int p = std::max(params[size_t(i)], 0);
        // Sub-parameters after a colon belong to the one before.
        int subs = 0;
        while (i + 1 + subs < paramCount && subParam[size_t(i + 1 + subs)])
            ++subs;
        switch (p) {
        case 0:
            pen = BlockStyle{BlockColour{}, BlockColour{}, 0, Underline::None, pen.link};
            break;
        case 1:
            pen.flags |= BlockStyle::Bold;
            break;
        case 2:
            pen.flags |= BlockStyle::Dim;
            break;
        case 3:
            pen.flags |= BlockStyle::Italic;
            break;
        case 4:
            if (subs > 0) {
                // Values 0 to 5 are cast straight to Underline, so the enum's values must keep
                // matching the sub-parameters. Higher ones fall back to a single line.
                const int style = std::max(params[size_t(i + 1)], 0);
                pen.underline = style <= 5 ? Underline(style) : Underline::Single;
            } else {
                pen.underline = Underline::Single;
            }
            break;
        case 5:
        case 6:
            pen.flags |= BlockStyle::Blink;
            break;
        case 7:
            pen.flags |= BlockStyle::Reverse;
            break;
        case 8:
            pen.flags |= BlockStyle::Invisible;
            break;
        case 9:
            pen.flags |= BlockStyle::Strike;
            break;
        case 21:
            pen.underline = Underline::Double;
            break;
        case 22:
            // SGR has one off code for both weights, so bold and dim go together.
            pen.flags &= ~(BlockStyle::Bold | BlockStyle::Dim);
            break;
        case 23:
            pen.flags &= ~BlockStyle::Italic;
            break;
        case 24:
            pen.underline = Underline::None;
            break;
        case 25:
            pen.flags &= ~BlockStyle::Blink;
            break;
        case 27:
            pen.flags &= ~BlockStyle::Reverse;
            break;
        case 28:
            pen.flags &= ~BlockStyle::Invisible;
            break;
        case 29:
            pen.flags &= ~BlockStyle::Strike;
            break;
        case 39:
            pen.foreground = BlockColour{};
            break;
        case 49:
            pen.background = BlockColour{};
            break;
        case 53:
            pen.flags |= BlockStyle::Overline;
            break;
        case 55:
            pen.flags &= ~BlockStyle::Overline;
            break;
        case 38:
        case 48:
        // 58 is parsed like 38 and 48 but not stored. Its arguments must still be consumed: in
        // 58;5;1 the 5 would otherwise turn on blink and the 1 bold.
        case 58: {
            BlockColour colour;
            int used = 0;
            bool ok = false;
            if (subs > 0) {
                // 38:5:n, 38:2:r:g:b, 38:2:colourspace:r:g:b
                const int kind = param(i + 1, -1);
                if (kind == 5 && subs >= 2) {
                    ok = param(i + 2, 0) <= 255;
                    colour = BlockColour::palette(param(i + 2, 0));
                } else if (kind == 2 && subs >= 4) {
                    // With five sub-parameters the colour space sits between the kind and red, so
                    // red moves from i + 2 to i + 3.
                    const int at = subs >= 5 ? i + 3 : i + 2;
                    ok = param(at, 0) <= 255 && param(at + 1, 0) <= 255 && param(at + 2, 0) <= 255;
                    colour = BlockColour::rgb(param(at, 0), param(at + 1, 0), param(at + 2, 0));
                }
                used = subs;
            } else {
                const int kind = param(i + 1, -1);
                if (kind == 5 && i + 2 < paramCount) {
                    // A component above 255 leaves the pen's colour as it was, yet its parameters
                    // are still skipped.
                    ok = param(i + 2, 0) <= 255;
                    colour = BlockColour::palette(param(i + 2, 0));
                    used = 2;
                } else if (kind == 2 && i + 4 < paramCount) {
                    ok = param(i + 2, 0) <= 255 && param(i + 3, 0) <= 255 && param(i + 4, 0) <= 255;
                    colour = BlockColour::rgb(param(i + 2, 0), param(i + 3, 0), param(i + 4, 0));
                    used = 4;
                } else {
                    used = paramCount - i - 1; // unreadable: the rest goes with it
                }
            }
            if (ok && p == 38)
                pen.foreground = colour;
            else if (ok && p == 48)
                pen.background = colour;
            i += used;
            // In the colon form, used already covers the sub-parameters. Without this, 38:5:196;1
            // would skip two more and lose the bold.
            subs = 0;
            break;
        }
        case 59:
            break;
        default:
            // The bright ranges map to palette entries 8 to 15: 93 gives 93 - 90 + 8 = 11.
            if (p >= 30 && p <= 37)
                pen.foreground = BlockColour::palette(p - 30);
            else if (p >= 40 && p <= 47)
                pen.background = BlockColour::palette(p - 40);
            else if (p >= 90 && p <= 97)
                pen.foreground = BlockColour::palette(p - 90 + 8);
            else if (p >= 100 && p <= 107)
                pen.background = BlockColour::palette(p - 100 + 8);
            break;
        }
        i += subs;
    }
    penDirty = true;
}

// Keeps the pen, link included, and the character set state here, then passes the save on to
// vterm.
void BlockScreen::Private::saveCursor()
{
    savedPen = pen;
    savedLineDrawing[0] = lineDrawing[0];
    savedLineDrawing[1] = lineDrawing[1];
    savedShift = shift;
    // The literal is split because a hex escape takes every hex digit that follows: "\x1b7" would
    // be one character.
    sendVterm("\x1b"
              "7");
}

// beforePenChange() has to come before the pen is replaced, as in sgr().
void BlockScreen::Private::restoreCursor()
{
    beforePenChange();
    pen = savedPen;
    penDirty = true;
    lineDrawing[0] = savedLineDrawing[0];
    lineDrawing[1] = savedLineDrawing[1];
    shift = savedShift;
    sendVterm("\x1b"
              "8");
}

// Handles only OSC 8, whose text is 8;parameters;URI. An overflowed string is dropped whole, so a
// truncated URI never becomes a link.
void BlockScreen::Private::oscEnd()
{
    if (oscOverflow || !osc.startsWith(QLatin1String("8;")))
        return;
    // The search starts after the first semicolon. In "8;id=x;" it finds index 6, leaving an empty
    // URI, which ends the link. Later semicolons belong to the URI.
    const qsizetype semi = osc.indexOf(QLatin1Char(';'), 2);
    if (semi < 0)
        return;
    const QString uri = osc.mid(semi + 1);
    quint32 id = 0;
    if (!uri.isEmpty()) {
        auto it = linkIds.find(uri);
        if (it == linkIds.end()) {
            // Id 0 means no link, so links must already hold an entry before the first URI is
            // added. Equal URIs share one id, whatever their parameters say.
            id = quint32(links.size());
            links.push_back(uri);
            linkIds.insert(uri, id);
        } else {
            id = *it;
        }
    }
    if (pen.link != id) {
        beforePenChange();
        pen.link = id;
        penDirty = true;
    }
}

} // namespace sorrel
