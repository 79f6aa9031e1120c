// The selection in the command history: a range of one block's output between the offset
// where the press began (the anchor) and where the pointer is (the cursor), or the word
// under a double click.
#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>

namespace sorrel::ui {

class HistoryLayout;

class HistorySelection
{
public:
    int block() const { return m_block; }
    bool isSelecting() const { return m_selecting; }
    // Whether some text of `block` is selected.
    bool covers(int block) const { return m_block == block && m_anchor != m_cursor; }
    qsizetype from() const { return std::min(m_anchor, m_cursor); }
    qsizetype to() const { return std::max(m_anchor, m_cursor); }

    // A press at `offset`: nothing is selected yet, the pointer drags the cursor.
    void press(int block, qsizetype offset);
    void dragTo(qsizetype offset) { m_cursor = offset; }
    void release() { m_selecting = false; }
    // The word (a run of non-space characters) of `text` around `offset`.
    void selectWord(int block, QStringView text, qsizetype offset);
    void clear();
    // A block's view was made anew: what was selected in it is gone.
    void forget(int block);

    QString text(const HistoryLayout &layout) const;

private:
    int m_block = -1;
    qsizetype m_anchor = 0, m_cursor = 0;
    bool m_selecting = false;
};

} // namespace sorrel::ui
