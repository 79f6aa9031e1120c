/*
 * Implements the text interface on top of currentText(), which the owner supplies. Offsets are
 * clamped to the text when they are stored and again when they are read, because the text can
 * change in between. Moving the caret calls back to the owner, which sends the event.
 */
#include "ui/accessibility/read_only_text.h"

#include <algorithm>

namespace sorrel::ui {

int ReadOnlyText::clamped(int offset) const
{
    return std::clamp(offset, 0, characterCount());
}

void ReadOnlyText::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    // An unknown index gives the empty range 0 to 0. Stored offsets are clamped anew, as the text
    // may have become shorter since.
    const bool valid = selectionIndex >= 0 && selectionIndex < m_selections.size();
    *startOffset = valid ? clamped(m_selections[selectionIndex].first) : 0;
    *endOffset = valid ? clamped(m_selections[selectionIndex].second) : 0;
}

int ReadOnlyText::selectionCount() const
{
    return int(m_selections.size());
}

void ReadOnlyText::addSelection(int startOffset, int endOffset)
{
    // The ends may come in either order: 9 and 4 are stored as 4 to 9. A range that is empty after
    // clamping is not added.
    const int from = clamped(std::min(startOffset, endOffset));
    const int to = clamped(std::max(startOffset, endOffset));
    if (from < to)
        m_selections.append({from, to});
}

void ReadOnlyText::removeSelection(int selectionIndex)
{
    if (selectionIndex >= 0 && selectionIndex < m_selections.size())
        m_selections.removeAt(selectionIndex);
}

void ReadOnlyText::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex < 0 || selectionIndex >= m_selections.size()) {
        // An index that names no selection adds one instead of being ignored.
        addSelection(startOffset, endOffset);
        return;
    }
    m_selections[selectionIndex] = {clamped(std::min(startOffset, endOffset)),
                                    clamped(std::max(startOffset, endOffset))};
}

int ReadOnlyText::cursorPosition() const
{
    return clamped(m_caret);
}

void ReadOnlyText::setCursorPosition(int position)
{
    const int at = clamped(position);
    if (at == m_caret)
        return;
    // Stored before the owner is told, so that a reader asking for the position during the event
    // gets the new one.
    m_caret = at;
    caretMoved(at);
}

QString ReadOnlyText::text(int startOffset, int endOffset) const
{
    const QString all = currentText();
    // -1 as the end means "to the end", as AT-SPI asks for a whole text.
    const qsizetype to = endOffset < 0 ? all.size() : std::min<qsizetype>(endOffset, all.size());
    // In a text of 10, asking for 8 to 20 gives the last two characters, and 8 to 3 gives an empty
    // string, since the start is held at or below the end.
    const qsizetype from = std::clamp<qsizetype>(startOffset, 0, to);
    return all.sliced(from, to - from);
}

int ReadOnlyText::characterCount() const
{
    return int(currentText().size());
}

QRect ReadOnlyText::characterRect(int) const
{
    return {}; // laid out by the view's own painter, which keeps no per-character places
}

int ReadOnlyText::offsetAtPoint(const QPoint &) const
{
    return -1;
}

void ReadOnlyText::scrollToSubstring(int, int) {}

QString ReadOnlyText::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    // The whole text is reported as one run without attributes, whatever the offset.
    Q_UNUSED(offset);
    return {};
}

} // namespace sorrel::ui
