// The command line's editing keys as in readline's emacs mode: moves to the line's ends
// and by words, kills into a kill buffer and yanking it back. Pure functions of the text
// and caret, so that the workspace applies them to the input model and tests read them.
#pragma once

#include <QString>

namespace sorrel {

enum class LineEdit
{
    LineStart,         // Ctrl+A: the start of the caret's line
    LineEnd,           // Ctrl+E
    WordBack,          // Alt+B, Ctrl+Left: to the start of this or the previous word
    WordForward,       // Alt+F, Ctrl+Right: to the end of this or the next word
    KillWordBack,      // Ctrl+W: back to white space
    KillWordBackPunct, // Alt+Backspace: back to the start of a word of letters and digits
    KillWordForward,   // Alt+D
    KillToLineStart,   // Ctrl+U
    KillToLineEnd,     // Ctrl+K
    Yank               // Ctrl+Y: the last kill, at the caret
};

struct EditedLine
{
    QString text;
    int caret = 0;
    bool changed = false; // text or caret
};

// `killed` is the kill buffer: a kill replaces it (one that kills nothing leaves it), a
// yank reads it. A selection is the caller's to collapse first. Lines are the input's:
// the line-wise edits stay within the caret's line, as the shell's editor does with the
// one line it has.
EditedLine applyLineEdit(LineEdit edit, const QString &text, int caret, QString &killed);

} // namespace sorrel
