// Text from a shell painted as it is: characters that would act rather than show when
// painted (controls, bidirectional formatting, line separators) are painted as spaces, so
// output, file names and prompts can neither reorder a row nor pose as other text.
#pragma once

#include <QString>
#include <QStringView>

namespace sorrel::ui {

// C0 and C1 controls, the bidirectional formatting characters (which reorder the rest of
// a row, so that a file name can pose as another) and the line and paragraph separators.
bool actsWhenPainted(char16_t c);

// Each such character becomes a space, which keeps one cell per character.
QString printable(QStringView text);

} // namespace sorrel::ui
