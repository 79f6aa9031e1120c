/*
 * Scans the catalogue in order for entries that begin with the trimmed text, stopping at
 * kMaxSuggestions.
 */
#include "core/input/autocomplete.h"

#include "core/input/command.h"
#include "core/output/text_filters.h"

namespace sorrel {

QStringList suggestionsFor(const QString &text)
{
    const QStringView prefix = trimmedView(text);
    QStringList found;
    // Every string starts with an empty prefix, so blank text would match the whole catalogue.
    if (prefix.isEmpty())
        return found;
    for (const QString &entry : commandList()) {
        if (entry.startsWith(prefix)) {
            found.append(entry); // shares the catalogue's string
            if (found.size() == kMaxSuggestions)
                break;
        }
    }
    return found;
}

} // namespace sorrel
