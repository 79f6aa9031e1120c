/*
 * Works out one editing key on a copy of the text: the caret is first held within the text, the
 * bounds of its line are looked up, and the chosen edit then moves the caret, cuts a span out into
 * `killed` or puts `killed` back in. The kill buffer is the one state that outlives a call, which
 * is how a yank finds what an earlier kill took.
 */
#include "core/input/line_editing.h"

#include <algorithm>

namespace sorrel {

namespace {

bool isSpace(QChar c)
{
    return c.isSpace();
}

// readline's word: letters and digits.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber();
}

// Skips what is not in a word, then the word itself; `inWord` decides what a word is. In `ls
// foo-bar` with the caret at 10, isWordChar stops at 7, before `bar`, while notSpace goes on to 3.
int wordStartBefore(const QString &text, int caret, bool (*inWord)(QChar))
{
    int i = caret;
    while (i > 0 && !inWord(text[i - 1]))
        --i;
    while (i > 0 && inWord(text[i - 1]))
        --i;
    return i;
}

int wordEndAfter(const QString &text, int caret)
{
    const int n = int(text.size());
    int i = caret;
    while (i < n && !isWordChar(text[i]))
        ++i;
    while (i < n && isWordChar(text[i]))
        ++i;
    return i;
}

bool notSpace(QChar c)
{
    return !isSpace(c);
}

} // namespace

EditedLine applyLineEdit(LineEdit edit, const QString &text, int caret, QString &killed)
{
    // An offset of -1, the input model's sign for no selection, becomes 0.
    caret = std::clamp(caret, 0, int(text.size()));
    EditedLine out{text, caret};
    const int lineStart = int(text.lastIndexOf(u'\n', caret - 1) + 1);
    const qsizetype nextBreak = text.indexOf(u'\n', caret);
    const int lineEnd = nextBreak < 0 ? int(text.size()) : int(nextBreak);
    const auto moveTo = [&](int to) { out.caret = to; };
    const auto kill = [&](int from, int to) {
        if (from == to)
            return;
        killed = text.mid(from, to - from);
        out.text = text.left(from) + text.mid(to);
        out.caret = from;
    };
    switch (edit) {
    case LineEdit::LineStart:
        moveTo(lineStart);
        break;
    case LineEdit::LineEnd:
        moveTo(lineEnd);
        break;
    case LineEdit::WordBack:
        moveTo(wordStartBefore(text, caret, isWordChar));
        break;
    case LineEdit::WordForward:
        moveTo(wordEndAfter(text, caret));
        break;
    case LineEdit::KillWordBack:
        kill(wordStartBefore(text, caret, notSpace), caret);
        break;
    case LineEdit::KillWordBackPunct:
        kill(wordStartBefore(text, caret, isWordChar), caret);
        break;
    case LineEdit::KillWordForward:
        kill(caret, wordEndAfter(text, caret));
        break;
    case LineEdit::KillToLineStart:
        // At a line's start, the line break before it goes, as the shell's editor would
        // join the lines.
        kill(lineStart == caret ? std::max(0, caret - 1) : lineStart, caret);
        break;
    // At a line's end the break itself goes: in `ab\ncd` with the caret at 2, the unit from 2 to 3
    // is cut and `abcd` is left.
    case LineEdit::KillToLineEnd:
        kill(caret, lineEnd == caret ? std::min(int(text.size()), caret + 1) : lineEnd);
        break;
    case LineEdit::Yank:
        out.text = text.left(caret) + killed + text.mid(caret);
        out.caret = caret + int(killed.size());
        break;
    }
    out.changed = out.text != text || out.caret != caret;
    return out;
}

} // namespace sorrel
