// The command history as assistive technology sees it: a list whose items are the blocks,
// each named by its command, described by its status, duration and directory, and holding
// its output as shown (the text a copy gives) with a caret and selections of its own.
// Blocks are painted by hand, so these items are made here rather than by Qt.
#pragma once

#include "ui/accessibility/read_only_text.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <vector>

namespace sorrel {
class CommandBlock;
}

namespace sorrel::ui {

class HistoryView;

class HistoryAccessible : public QAccessibleWidget
{
public:
    explicit HistoryAccessible(HistoryView *view);
    ~HistoryAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    QString text(QAccessible::Text t) const override;

    // The block the reader is on: the one a focus event names. -1: the last one.
    int currentBlock() const;
    void setCurrentBlock(int block);

private:
    HistoryView *view() const;

    mutable std::vector<QAccessible::Id> m_blocks; // made as they are asked for
    int m_current = -1;
};

class BlockAccessible : public QAccessibleInterface, public ReadOnlyText
{
public:
    BlockAccessible(HistoryView *view, int block);

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    int block() const { return m_block; }
    QString currentText() const override;

protected:
    void caretMoved(int position) override;

private:
    const CommandBlock *commandBlock() const;

    QPointer<HistoryView> m_view;
    int m_block;
};

// Tells assistive technology that the reader is on this block now (a focus event on it
// while the history has the focus).
void focusHistoryBlock(HistoryView *view, int block);

} // namespace sorrel::ui
