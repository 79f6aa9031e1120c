// Read-only text for assistive technology over views that paint their text by hand: the
// caret and the selections are the reader's own, kept here, so moving through the text
// never disturbs what the user selected with the mouse.
#pragma once

#include <QAccessibleInterface>
#include <QList>
#include <QPair>

namespace sorrel::ui {

class ReadOnlyText : public QAccessibleTextInterface
{
public:
    // The text as shown now; read again on every call, so it is never stale.
    virtual QString currentText() const = 0;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

protected:
    // Told of a caret that moved, so that the owner can send the event for it.
    virtual void caretMoved(int position) = 0;

private:
    int clamped(int offset) const;

    int m_caret = 0;
    QList<QPair<int, int>> m_selections;
};

} // namespace sorrel::ui
