// Takes out of a command's output the escape sequences that carry no text: strings (OSC,
// such as a window title, and DCS, SOS, PM, APC) and the short ESC forms (a character
// set choice such as ESC ( B, keypad modes, cursor saves). Control sequences (CSI) are
// left for the output's own filter. Fed chunk by chunk; a sequence split between chunks
// is still found. Used for the output of integrated shells, whose blocks show only what
// a command printed as text.
#pragma once

#include <QString>
#include <QStringView>

namespace sorrel {

class EscapeStringFilter
{
public:
    // The chunk without those sequences. A string ends at BEL or ST (ESC \ or U+009C);
    // CAN and SUB cancel it, and so does a line feed, which is kept: a string that never
    // ends hides at most the rest of its line. Nothing is stored while inside one.
    QString feed(QStringView chunk);

private:
    enum class State
    {
        Text,
        Escape,      // after ESC
        Designator,  // after ESC and one of ( ) * + - . /: one more character follows
        String,      // inside a string
        StringEscape // ESC inside a string: "\" ends it
    };
    State m_state = State::Text;
};

} // namespace sorrel
