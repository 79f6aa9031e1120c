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

CharClass classify(char16_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return CharClass::Keep;
    if (c == u'\t')
        return CharClass::Space;
    if (isInputLineBreak(c))
        return CharClass::Break;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return CharClass::Drop;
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

InputNotice cleanInputText(QString &text, std::span<int> offsets)
{
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && classify(data[first]) == CharClass::Keep)
        ++first;
    if (first == n)
        return n > kMaxInputLength ? InputNotice::TooLong : InputNotice::None;
    for (qsizetype i = first; i < n; ++i) {
        if (classify(data[i]) == CharClass::Break)
            return InputNotice::SeveralLines;
    }

    QString out;
    out.reserve(n);
    out.append(QStringView(data, first));
    std::vector<int> shift(offsets.size(), 0);
    for (qsizetype i = first; i < n; ++i) {
        switch (classify(data[i])) {
        case CharClass::Keep:
            out.append(QChar(data[i]));
            break;
        case CharClass::Space:
            out.append(u' ');
            break;
        default: // Drop; breaks were refused above
            for (size_t k = 0; k < offsets.size(); ++k)
                shift[k] += offsets[k] > i;
            break;
        }
    }
    if (out.size() > kMaxInputLength)
        return InputNotice::TooLong;
    text = std::move(out);
    for (size_t k = 0; k < offsets.size(); ++k)
        offsets[k] -= shift[k];
    return InputNotice::ControlsLeftOut;
}

void InputModel::setValue(const Value &value)
{
    Value next = value;
    if (next.text != m_value.text) {
        std::array<int, 4> offsets{next.selectionBase, next.selectionExtent, next.composingStart,
                                   next.composingEnd};
        m_notice = cleanInputText(next.text, offsets);
        if (m_notice == InputNotice::SeveralLines || m_notice == InputNotice::TooLong)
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
    while (!text.isEmpty() && isInputLineBreak(text.back().unicode()))
        text.chop(1);
    if (text.size() > std::numeric_limits<int>::max() / 2) {
        m_notice = InputNotice::TooLong; // offsets are ints: refused before they overflow
        return;
    }
    const QString &current = m_value.text;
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
    const int caret = int(start + text.size());
    setValue(Value{std::move(next), caret, caret});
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

void InputModel::dispose()
{
    m_listeners.clear();
    m_disposed = true;
}

} // namespace sorrel
