// What a paste into a running program may carry: its text without the controls that
// would make it keys of their own (ESC ending a bracketed paste early, an interrupt), with
// line breaks as the Enter a terminal sends.
#pragma once

#include <QString>
#include <QStringView>

namespace sorrel {

// Drops ESC, DEL, the C0 controls but tab and line breaks, and the C1 controls
// (U+0080 to U+009F); CRLF, LF and CR each become one CR.
QString filterPaste(QStringView text);

} // namespace sorrel
