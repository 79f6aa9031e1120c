// The built-in catalogue of command lines that the input line suggests from.
#pragma once

#include <QStringList>

namespace sorrel {

// 708 entries in a fixed, meaningful order (not sorted; some entries repeat).
const QStringList &commandList();

} // namespace sorrel
