// What is known about the line of output being written, kept up to date one character at
// a time so that its decorated form never needs a rescan: where its trimmed text and its
// fields lie, and, for a listing entry, its name.
#pragma once

#include "core/output/text_filters.h"

#include <QString>

namespace sorrel {

// Where a line's joined listing name is written; `offset` counts text that lies before
// `text` (the held sequence's names follow the line's own).
struct NameSink
{
    QString &text;
    qsizetype offset = 0;
    qsizetype size() const { return offset + text.size(); }
};

// What is known about the current line so far, to decorate it without rescanning.
struct LineTracker
{
    qsizetype a = -1;        // where the trimmed line starts (-1: nothing yet)
    qsizetype b = -1;        // where it ends (after its last non-space)
    qsizetype runStart = -1; // start of the current field
    bool inRun = false;
    int runs = 0;                  // fields begun since a
    int confirmedFields = 0;       // fields that lie within [a, b)
    qsizetype lastFieldStart = -1; // start of the last field within [a, b)
    qsizetype nameStart = -1;      // where fields nine onward begin in the names text
    qsizetype nameEnd = -1;        // their end at b
    char16_t head[6] = {};         // the first characters from a, for the prefix rules
    int headLength = 0;

    bool listing = false; // starts like a listing entry, so its name is kept

    // Inline: it runs for every character of output.
    void feed(char16_t c, qsizetype index, NameSink names);
};

inline void LineTracker::feed(char16_t c, qsizetype index, NameSink names)
{
    if (a < 0) {
        // Before the trimmed line begins nothing counts, not even a U+0085 that is
        // trimmed away yet would not split fields.
        if (isTrimSpace(c))
            return;
        a = runStart = lastFieldStart = index;
        b = index + 1;
        inRun = true;
        runs = confirmedFields = 1;
        head[headLength++] = c;
        listing = c == u'd' || c == u'-';
        return;
    }
    if (headLength < 6)
        head[headLength++] = c;
    if (isRegexSpace(c)) {
        inRun = false;
        return;
    }
    if (!inRun) {
        inRun = true;
        runStart = index;
        ++runs;
        if (runs == 9)
            nameStart = names.size();
        else if (runs > 9 && listing)
            names.text += u' ';
    }
    if (runs >= 9 && listing)
        names.text += QChar(c);
    if (!isTrimSpace(c)) {
        // Everything up to here now lies inside the trimmed line.
        b = index + 1;
        confirmedFields = runs;
        lastFieldStart = runStart;
        if (runs >= 9)
            nameEnd = names.size();
    }
}

} // namespace sorrel
