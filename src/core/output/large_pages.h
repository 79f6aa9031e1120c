// Storage for texts that grow by megabytes a second under a flood: the live document of
// a running command and its packed lines. Filling fresh memory costs a page fault every
// few kilobytes, which on some machines costs more than the text written there; backed
// by large pages, the same text costs hundreds of times fewer. Core makes no system
// calls, so the app says how storage is backed, and growing texts hand it their storage.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace sorrel {

// Gets the block that malloc() gave for a text's storage (Qt keeps texts in such blocks).
using LargePageAdvice = void (*)(void *block);

// Set once at start-up, before any output arrives; none by default.
void setLargePageAdvice(LargePageAdvice advice);

// Makes room for `more` characters at the end, growing by half again at least, so that a
// text appended to a piece at a time is moved only now and then; storage of a few
// megabytes or more goes to the advice each time it is taken anew.
void reserveRoom(QString &text, qsizetype more);
void reserveRoom(QByteArray &bytes, qsizetype more);

} // namespace sorrel
