#include "pty/pty.h"

// Anchors the moc output of PtyProcess in one place for every library that uses it.
