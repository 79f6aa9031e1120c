// TERM, HUP and INT end the app as closing its window does: the event loop quits and the
// normal tear-down runs (shells ended, integration files removed). A second such signal,
// while that tear-down runs, ends the app at once. Nothing is done where there are no
// such signals (Windows).
#pragma once

namespace sorrel {

// Call once, after the application object is made; false when the signals could not be
// taken (the app then ends as it would without this).
bool quitOnTerminationSignals();

} // namespace sorrel
