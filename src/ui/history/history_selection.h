// The selection in the command history: the outputs between the point where the press
// began (the anchor) and where the pointer is (the cursor), each a block and an offset in
// its output, so that a drag may run on across blocks; or the word under a double click.
#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>

namespace sorrel::ui {

class HistoryLayout;

class HistorySelection
{
public:
    // The block where the selection began, or -1 when there is none.
    int block() const { return m_block; }
    bool isSelecting() const { return m_selecting; }
    // Whether some text of `block` is selected.
    bool covers(int block) const;
    // The selected offsets of `block`'s output, [from, to): the whole of a block between
    // the ends, from its start in the last one, to its end in the first.
    qsizetype from(int block) const;
    qsizetype to(int block) const;
    int firstBlock() const { return std::min(m_block, m_cursorBlock); }
    int lastBlock() const { return std::max(m_block, m_cursorBlock); }

    // A press at `offset`: nothing is selected yet, the pointer drags the cursor.
    void press(int block, qsizetype offset);
    void dragTo(int block, qsizetype offset);
    void release() { m_selecting = false; }
    // The word (a run of non-space characters) of `text` around `offset`.
    void selectWord(int block, QStringView text, qsizetype offset);
    void clear();
    // A block's view was made anew: a selection that took some of it is gone.
    void forget(int block);

    // What is selected as shown, the parts of consecutive blocks joined by a line break.
    QString text(const HistoryLayout &layout) const;

private:
    bool isEmpty() const { return m_block == m_cursorBlock && m_anchor == m_cursor; }
    // Whether the anchor comes first.
    bool forward() const;

    int m_block = -1, m_cursorBlock = -1;
    qsizetype m_anchor = 0, m_cursor = 0;
    bool m_selecting = false;
};

} // namespace sorrel::ui
