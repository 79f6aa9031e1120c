// Completed output made off the UI thread: below a size it is made on the spot, above it
// a worker makes it and the result comes back on the UI thread.
#pragma once

#include "core/output/completed_output.h"
#include "core/workspace/output_budget.h"

#include <QObject>
#include <functional>

namespace sorrel {

// Output up to this many characters is cleaned on the spot when its command completes;
// more is cleaned on a worker thread, so the UI never waits for it.
inline constexpr qsizetype kInlineCleaningLimit = 512 * 1024;

// Runs `work` on a worker, then `then` with its result on the application's thread.
// Nothing is called back once `context` is gone. Should memory run out in either, `then`
// is given the elision line for `whole`, what the output held, in place of the text.
void cleanAside(QObject *context, std::function<CompletedOutput()> work,
                std::function<void(const CompletedOutput &)> then, Elided whole = {});

} // namespace sorrel
