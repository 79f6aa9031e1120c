/*
 * Holds the input line's text, selection and composing range, and tells listeners when they
 * change. Edits such as paste, erase and setText build a whole new Value and hand it to setValue,
 * which cleans the text, refuses one that is too long and notifies. Cleaning moves the offsets
 * along with the text, so callers compute them for the text as they pass it in.
 */
#include "core/input/input_model.h"

#include <algorithm>
#include <array>
#include <limits>

namespace sorrel {

namespace {

enum class CharClass
{
    Keep,
    Drop,
    Space,
    Break
};

// Judges one UTF-16 unit at a time; the halves of a surrogate pair fall through to Keep. The order
// matters: tab and several line breaks lie in the control ranges tested after them and would
// otherwise be dropped.
CharClass classify(char16_t c)
{
    if ((c >= 0x20 && c < 0x7F) || c == u'\n')
        return CharClass::Keep;
    if (c == u'\t')
        return CharClass::Space;
    if (isInputLineBreak(c))
        return CharClass::Break;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return CharClass::Drop;
    // Unicode's bidirectional controls, which can make text show in another order than it is
    // stored.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
        return CharClass::Drop;
    return CharClass::Keep;
}

} // namespace

bool isInputLineBreak(char16_t c)
{
    switch (c) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// Text and offsets change together or, when the result is TooLong, not at all.
InputNotice cleanInputText(QString &text, std::span<int> offsets)
{
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && classify(data[first]) == CharClass::Keep)
        ++first;
    if (first == n)
        return n > kMaxInputLength ? InputNotice::TooLong : InputNotice::None;

    QString out;
    out.reserve(n);
    out.append(QStringView(data, first));
    std::vector<int> shift(offsets.size(), 0);
    bool leftOut = false;
    // Offsets are compared with positions in the original text, so the shifts are summed here and
    // applied at the end. In "a\r\nb" an offset of 3, just before the b, loses one for the CR and
    // becomes 2; a negative offset never moves.
    const auto drop = [&](qsizetype i) {
        for (size_t k = 0; k < offsets.size(); ++k)
            shift[k] += offsets[k] > i;
    };
    for (qsizetype i = first; i < n; ++i) {
        switch (classify(data[i])) {
        case CharClass::Keep:
            out.append(QChar(data[i]));
            break;
        case CharClass::Space:
            out.append(u' ');
            leftOut = true;
            break;
        case CharClass::Break:
            // CR LF is one line break; every other kind becomes the LF the shell reads.
            if (data[i] == u'\r' && i + 1 < n && data[i + 1] == u'\n')
                drop(i);
            else
                out.append(u'\n');
            break;
        case CharClass::Drop:
            drop(i);
            leftOut = true;
            break;
        }
    }
    // The limit applies to the cleaned text, so dropped characters do not count.
    if (out.size() > kMaxInputLength)
        return InputNotice::TooLong;
    text = std::move(out);
    for (size_t k = 0; k < offsets.size(); ++k)
        offsets[k] -= shift[k];
    return leftOut ? InputNotice::ControlsLeftOut : InputNotice::None;
}

void InputModel::setValue(const Value &value)
{
    Value next = value;
    // A change of selection alone skips the cleaning and leaves the last notice standing.
    if (next.text != m_value.text) {
        std::array<int, 4> offsets{next.selectionBase, next.selectionExtent, next.composingStart,
                                   next.composingEnd};
        m_notice = cleanInputText(next.text, offsets);
        // The old value stays and no listener runs; only the notice tells of the refusal.
        if (m_notice == InputNotice::TooLong)
            return;
        next.selectionBase = offsets[0];
        next.selectionExtent = offsets[1];
        next.composingStart = offsets[2];
        next.composingEnd = offsets[3];
    }
    if (next == m_value)
        return;
    m_value = std::move(next);
    // Copy first: a listener may add or remove listeners.
    const auto listeners = m_listeners;
    for (const auto &entry : listeners)
        entry.second();
}

void InputModel::setText(const QString &text)
{
    setValue(Value{text});
}

void InputModel::setSelection(int base, int extent)
{
    Value next = m_value;
    next.selectionBase = base;
    next.selectionExtent = extent;
    setValue(next);
}

void InputModel::clear()
{
    setValue(Value{QString(), 0, 0});
}

void InputModel::paste(QStringView text)
{
    // "ls\n" goes in as "ls"; breaks inside the text stay.
    while (!text.isEmpty() && isInputLineBreak(text.back().unicode()))
        text.chop(1);
    if (text.size() > std::numeric_limits<int>::max() / 2) {
        m_notice = InputNotice::TooLong; // offsets are ints: refused before they overflow
        return;
    }
    const QString &current = m_value.text;
    // Without a selection the text goes at the end. The base may lie after the extent: with "git
    // log" selected from 7 back to 4, pasting "diff" gives "git diff" and a caret of 8.
    qsizetype start = current.size();
    qsizetype end = start;
    if (m_value.selectionBase >= 0 && m_value.selectionExtent >= 0) {
        const auto [low, high] = std::minmax(m_value.selectionBase, m_value.selectionExtent);
        start = std::min<qsizetype>(low, current.size());
        end = std::min<qsizetype>(high, current.size());
    }
    QString next;
    next.reserve(current.size() - (end - start) + text.size());
    next.append(QStringView(current).first(start));
    next.append(text);
    next.append(QStringView(current).sliced(end));
    // Counted before cleaning; setValue moves it back for what is dropped.
    const int caret = int(start + text.size());
    setValue(Value{std::move(next), caret, caret});
}

void InputModel::erase(bool forward)
{
    const QString &current = m_value.text;
    const int n = int(current.size());
    int from = std::clamp(m_value.selectionBase, 0, n);
    int to = std::clamp(m_value.selectionExtent, 0, n);
    if (from > to)
        std::swap(from, to);
    // A selection is removed whatever the direction. A bare caret takes one unit, or both units of
    // a surrogate pair, since half a pair is not valid text.
    if (from == to) {
        if (forward && to < n)
            to += (to + 1 < n && current[to].isHighSurrogate() && current[to + 1].isLowSurrogate())
                      ? 2
                      : 1;
        else if (!forward && from > 0)
            from -= (from > 1 && current[from - 1].isLowSurrogate() &&
                     current[from - 2].isHighSurrogate())
                        ? 2
                        : 1;
    }
    if (from == to)
        return;
    QString next;
    next.reserve(n - (to - from));
    next.append(QStringView(current).first(from));
    next.append(QStringView(current).sliced(to));
    setValue(Value{std::move(next), from, from});
}

int InputModel::addListener(std::function<void()> listener)
{
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void InputModel::removeListener(int id)
{
    m_listeners.erase(id);
}

// A notification under way works on its own copy of the listeners and still runs to its end.
void InputModel::dispose()
{
    m_listeners.clear();
    m_disposed = true;
}

} // namespace sorrel
