// Find in the history: runs the search of the find bar's text over the blocks the history
// view shows, a slice per event-loop turn, shows the first match as soon as it is found,
// and steps through the matches as the bar asks. Closing the bar takes the highlights off.
#pragma once

#include "core/output/history_search.h"

#include <QObject>
#include <QTimer>

namespace sorrel::ui {

class FindBar;
class HistoryView;
class HistoryEntry;

class HistoryFind : public QObject
{
    Q_OBJECT
public:
    // Milliseconds of searching per event-loop turn.
    static constexpr qint64 kTurnBudgetMs = 8;

    HistoryFind(HistoryView &view, FindBar &bar, QObject *parent = nullptr);

    // Shows the bar with its text selected, the keyboard in it, and searches again.
    void open();
    void close();
    bool isOpen() const;
    const HistorySearch &search() const { return m_search; }
    bool isSearching() const { return m_turns.isActive(); }

    // The view's blocks may have changed: a new or completed block is searched too.
    void historyChanged();
    // The running block shows more output: only what changed is searched again.
    void liveOutputApplied();

signals:
    void closed(); // the keyboard goes back to the command line

private:
    struct Shown
    {
        int blocks = 0;
        const HistoryEntry *first = nullptr, *last = nullptr;
        bool lastCompleted = false;
        bool operator==(const Shown &) const = default;
    };
    // What of the running block's text has been searched: its finished lines up to
    // `committed` stay as they are while the document stays the same.
    struct LiveEnd
    {
        const HistoryEntry *entry = nullptr;
        const void *document = nullptr;
        qsizetype committed = 0;
    };
    Shown shown() const;
    LiveEnd liveEnd() const;
    void restart();
    void searchTurn();
    void step(bool forward);
    void showCurrent();
    void updateCount();

    HistoryView &m_view;
    FindBar &m_bar;
    HistorySearch m_search;
    QTimer m_turns;
    Shown m_shown;
    LiveEnd m_live;
    bool m_revealed = false; // the first match found has been scrolled to
};

} // namespace sorrel::ui
