// The command input's model: its text, selection and composing range, and the rules
// for what it may hold (lines of text, no control characters). The UI binds its editor
// to it; tests drive it directly.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <span>

namespace sorrel {

// What the command input may hold. Its text goes to the shell as it stands when Enter is
// pressed, so it must be exactly what the user sees: lines of text, no control characters.
// - Every line break (CR LF, CR, LF, VT, FF, NEL, U+2028, U+2029) becomes one LF: the
//   input shows it as a new line, and the command is sent as the lines it shows.
// - Other C0 and C1 controls and DEL are left out: the shell's line editor takes them as
//   keys (^U erases the line, ^C cancels, ESC starts a sequence). A Tab becomes a space,
//   which keeps words apart without asking the shell to complete anything.
// - Bidirectional embeddings, overrides and isolates are left out too: they can show the
//   text in an order other than the one the shell reads.
// - At most kMaxInputLength UTF-16 code units, enough for any 1 MiB of UTF-8; a longer
//   text is refused whole, never cut.
constexpr qsizetype kMaxInputLength = qsizetype(1) << 20;

enum class InputNotice
{
    None,
    ControlsLeftOut, // taken, with control characters left out or made spaces
    TooLong          // refused
};

bool isInputLineBreak(char16_t c);

// Makes `text` what the command input may hold. `offsets` (carets and selection ends
// into the text; negative ones stand for none) move with what is left out. On a refusal
// the text and the offsets are left as they were.
InputNotice cleanInputText(QString &text, std::span<int> offsets = {});

// The command input's text, selection and composing range. Listeners run at once,
// within the call that changes the value, and only when it really changes. Every text
// it is given is cleaned as above, whatever path it came by.
class InputModel
{
public:
    struct Value
    {
        QString text;
        int selectionBase = -1; // -1: no selection
        int selectionExtent = -1;
        int composingStart = -1; // -1: nothing being composed
        int composingEnd = -1;
        bool operator==(const Value &) const = default;
    };

    const Value &value() const { return m_value; }
    const QString &text() const { return m_value.text; }

    // A text that is refused leaves the value as it was.
    void setValue(const Value &value);
    // Replaces the whole text; the selection is gone until set again.
    void setText(const QString &text);
    void setSelection(int base, int extent);
    void setCaret(int offset) { setSelection(offset, offset); }
    // Empty text, caret at 0.
    void clear();
    // Puts pasted text in place of the selection (at the end when there is none), caret
    // after it. Line breaks that only end the paste are dropped first: copying a line
    // usually takes its break along, and Enter stays the user's to press.
    void paste(QStringView text);
    // Erases the selection, or else the character before the caret (after it when
    // `forward`), a surrogate pair whole.
    void erase(bool forward);
    // What became of the last change of the text; kept until the text next changes.
    InputNotice notice() const { return m_notice; }

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    Value m_value;
    InputNotice m_notice = InputNotice::None;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextId = 1;
    bool m_disposed = false;
};

} // namespace sorrel
