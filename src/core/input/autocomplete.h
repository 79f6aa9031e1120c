// Suggestions for the command input: catalogue entries that begin with what was typed.
#pragma once

#include <QStringList>

namespace sorrel {

inline constexpr int kMaxSuggestions = 8;

// The first eight catalogue entries, in catalogue order and with repeats, that begin
// (case-sensitively) with the trimmed text. Empty for blank text.
QStringList suggestionsFor(const QString &text);

} // namespace sorrel
