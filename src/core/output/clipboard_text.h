// What a copy puts on the clipboard: the text as shown, without the escape sequences and
// controls that output may hold. A terminal that later gets the text pasted must not run
// them (OSC 52 would write its clipboard, a title string its window title).
#pragma once

#include <QString>
#include <QStringView>

namespace sorrel {

// Drops whole escape sequences: CSI, OSC up to BEL or ST, DCS, SOS, PM and APC strings
// up to ST, and the short ESC forms, in their 7-bit and C1 spellings; then every other
// control but tab, LF and CR. A string that never ends is dropped to the end of its line
// (the line feed stays), as CAN or SUB cancel one.
QString clipboardText(QStringView text);

} // namespace sorrel
