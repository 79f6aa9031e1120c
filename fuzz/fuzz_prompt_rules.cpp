// The prompt rules and the clean-up on any text: a found directory is never empty and
// stays on one line; the cleaned text is trimmed and never longer than the input.
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"
#include "fuzz_input.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz::utf16(data, size);
    if (const auto directory = sorrel::promptDirectory(text)) {
        if (directory->isEmpty() || !text.contains(*directory))
            std::abort();
        for (QChar c : *directory) {
            if (sorrel::isLineTerminator(c.unicode()))
                std::abort();
        }
    }
    (void)sorrel::endsWithPrompt(text);
    const QString cleaned = sorrel::cleanOutput(text);
    if (cleaned.size() > text.size() || sorrel::trimmed(cleaned) != cleaned)
        std::abort();
    return 0;
}
