// What the screen answers beyond libvterm's own answers (device attributes and status):
// the colour queries of operating system commands 4, 10 and 11, which programs such as
// vim send to choose a light or a dark scheme. Any other command goes unanswered.

#include "vt/screen_private.h"

#include <QList>

namespace sorrel {
namespace {

constexpr int ForegroundCommand = 10;
constexpr int BackgroundCommand = 11;
constexpr int PaletteCommand = 4;

QByteArray hexChannel(quint8 value)
{
    // Sixteen bits a channel, as xterm answers: the byte twice.
    return QByteArray::number(value, 16).rightJustified(2, '0').repeated(2);
}

} // namespace

void TerminalScreen::Private::answerColour(QByteArrayView name, const ScreenRgb &colour)
{
    output += "\x1b]" + name.toByteArray() + ";rgb:" + hexChannel(colour.red) + '/' +
              hexChannel(colour.green) + '/' + hexChannel(colour.blue) +
              (oscBel ? QByteArray("\a") : QByteArray("\x1b\\"));
}

int TerminalScreen::Private::onOsc(const char *command, size_t length, void *user)
{
    auto *p = static_cast<Private *>(user);
    const QList<QByteArray> parts = QByteArray(command, qsizetype(length)).split(';');
    bool numbered = false;
    const int number = parts.constFirst().toInt(&numbered);
    if (!numbered)
        return 0;
    if (number == PaletteCommand) {
        // Pairs of an index and a colour; only "?" asks.
        for (qsizetype i = 1; i + 1 < parts.size(); i += 2) {
            bool ok = false;
            const int index = parts.at(i).toInt(&ok);
            if (ok && index >= 0 && index < 256 && parts.at(i + 1) == "?") {
                VTermColor colour;
                vterm_state_get_palette_color(p->state, index, &colour);
                vterm_state_convert_color_to_rgb(p->state, &colour);
                p->answerColour("4;" + QByteArray::number(index),
                                {colour.rgb.red, colour.rgb.green, colour.rgb.blue});
            }
        }
        return 1;
    }
    if (number != ForegroundCommand && number != BackgroundCommand)
        return 0;
    // Each further "?" asks for the next of the dynamic colours.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const int asked = number + int(i) - 1;
        if (parts.at(i) != "?" || asked > BackgroundCommand)
            continue;
        p->answerColour(QByteArray::number(asked), asked == ForegroundCommand
                                                       ? TerminalScreen::defaultForeground()
                                                       : TerminalScreen::defaultBackground());
    }
    return 1;
}

const VTermParserCallbacks TerminalScreen::Private::fallbacks = {
    nullptr, // text
    nullptr, // control
    nullptr, // escape
    nullptr, // csi
    &TerminalScreen::Private::onOsc,
    nullptr, // dcs
    nullptr, // resize
};

ScreenRgb TerminalScreen::defaultForeground()
{
    return {0xD4, 0xD4, 0xD4};
}

ScreenRgb TerminalScreen::defaultBackground()
{
    return {0x00, 0x00, 0x00};
}

ScreenRgb TerminalScreen::paletteColour(int index) const
{
    if (index < 0 || index > 255)
        return {};
    VTermColor colour;
    vterm_state_get_palette_color(d->state, index, &colour);
    vterm_state_convert_color_to_rgb(d->state, &colour);
    return {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

} // namespace sorrel
