// The output a command keeps once its prompt is back, made so that it can be made again
// when the shell prints more before the next command: that output joins the completed
// block, whose text must then be what the whole output gives.
//
// Cleaning the whole again every time would cost time in proportion to all of it, so
// the text is split after the last line break that no clean-up rule reaches across,
// whatever may follow: the text up to there is final, and only the stripped output after
// it is kept, to be cleaned again together with what comes next.
#pragma once

#include "core/output/live_output.h"

#include <QString>
#include <QStringView>
#include <memory>

namespace sorrel {

struct CompletedOutput
{
    QString text;          // the block's output
    qsizetype settled = 0; // text.first(settled) stays as it is, whatever follows
    QString unsettled;     // the stripped output after that point, no held sequence

    // Most output comes out of cleaning line for line as its live text showed it, which
    // then is the text, with what its last line becomes added at the end: no second copy
    // of hundreds of megabytes. That end is written by finishText() on the thread that
    // shows the live text, which reads the document; until then `text` is empty.
    std::shared_ptr<LiveDocument> document;
    qsizetype documentSize = 0; // what the document held when it was read
    QString extension;
};

// `settled`: the settled text of an earlier completion of the same output ("" the first
// time); `stripped`: the stripped output since then; `held`: an unfinished control
// sequence at its end, text for now although it may yet end. A screen-clearing command
// keeps "\n", and then nothing is settled.
CompletedOutput completeOutput(QString settled, QString stripped, QStringView held,
                               bool clearsScreen);
// The same for the parts taken from an output buffer (which it lets go of as it reads).
// May run on any thread; call finishText() on the one that shows the live text before
// the text is used.
CompletedOutput completeOutput(LiveOutput::StrippedParts parts, bool clearsScreen);
// Gives `done` its text when that is still to be written at the end of the document.
void finishText(CompletedOutput &done);

// The output of a command that an integrated shell marked: exactly what it printed (its
// line breaks at the end aside), decorated. A screen-clearing command keeps "\n".
QString markedOutput(LiveOutput::StrippedParts parts, bool clearsScreen);

// Where stripped output may be split for that: just after a line feed, or 0 for nowhere.
qsizetype settledEnd(QStringView stripped);

} // namespace sorrel
