/*
 * Runs the find bar's query over the view's blocks in slices driven by a zero timer, and keeps the
 * bar's count and the view's highlights in step. restart() records what the view shows, then hands
 * its texts to the search; historyChanged() and liveOutputApplied() compare later states with that
 * record to ignore the change, extend the search or start over. The view is given the address of
 * m_search by restart() and a null pointer by close().
 */
#include "ui/history/history_find.h"

#include "ui/history/find_bar.h"
#include "ui/history/history_view.h"

#include <QElapsedTimer>
#include <QLineEdit>

namespace sorrel::ui {

HistoryFind::HistoryFind(HistoryView &view, FindBar &bar, QObject *parent)
    : QObject(parent), m_view(view), m_bar(bar)
{
    m_bar.hide();
    // A zero timer: painting and input get their turn between slices.
    m_turns.setInterval(0);
    connect(&m_turns, &QTimer::timeout, this, &HistoryFind::searchTurn);
    connect(&m_bar, &FindBar::queryChanged, this, &HistoryFind::restart);
    connect(&m_bar, &FindBar::nextRequested, this, [this] { step(true); });
    connect(&m_bar, &FindBar::previousRequested, this, [this] { step(false); });
    connect(&m_bar, &FindBar::closeRequested, this, &HistoryFind::close);
    connect(&m_view, &HistoryView::liveOutputApplied, this, &HistoryFind::liveOutputApplied);
}

bool HistoryFind::isOpen() const
{
    return m_bar.isVisible();
}

void HistoryFind::open()
{
    // Read before show(): on a bar already open, open() only moves the focus and selects the text,
    // and the matches and current position stay.
    const bool wasOpen = isOpen();
    m_bar.show();
    m_bar.field()->setFocus(Qt::ShortcutFocusReason);
    m_bar.field()->selectAll();
    if (!wasOpen)
        restart();
}

void HistoryFind::close()
{
    m_turns.stop();
    m_search.clear();
    m_view.setSearch(nullptr);
    m_bar.hide();
    emit closed();
}

HistoryFind::Shown HistoryFind::shown() const
{
    const HistoryLayout &layout = m_view.layout();
    if (layout.isEmpty())
        return {};
    // Views are compared by address, so replacing the last block's view counts as a change even
    // when the number of blocks stays the same.
    return {layout.count(), &layout.entry(0), &layout.entry(layout.count() - 1),
            layout.entry(layout.count() - 1).showsCompleted()};
}

HistoryFind::LiveEnd HistoryFind::liveEnd() const
{
    const HistoryLayout &layout = m_view.layout();
    if (layout.isEmpty() || layout.entry(layout.count() - 1).showsCompleted())
        return {};
    const HistoryEntry &entry = layout.entry(layout.count() - 1);
    return {&entry, entry.documentId, entry.text().size()};
}

void HistoryFind::liveOutputApplied()
{
    if (!isOpen() || m_search.query().text.isEmpty() || !m_search.isValid())
        return;
    const LiveEnd now = liveEnd();
    if (!now.entry || now.entry != m_live.entry)
        return; // not the block searched as running: historyChanged() starts anew
    // A new document (the output's middle was left out) is searched anew.
    if (now.document != m_live.document || now.committed < m_live.committed) {
        restart();
        return;
    }
    // The finished lines only grow; the rows after them (a terminal screen's, or the line
    // being written) may have changed anywhere and are searched again.
    const QString more = now.entry->text().sliced(m_live.committed).toString() + now.entry->tail;
    m_search.outputChanged(m_view.layout().count() - 1, m_live.committed, more);
    m_live = now;
    // An active timer reaches the new text on its next turn; a finished search has stopped it and
    // needs this call to go on.
    if (!m_search.isDone() && !m_turns.isActive())
        searchTurn();
}

void HistoryFind::historyChanged()
{
    if (isOpen() && shown() != m_shown)
        restart();
}

void HistoryFind::restart()
{
    m_shown = shown();
    m_live = liveEnd();
    m_revealed = false;
    m_search.start({m_bar.text(), m_bar.caseSensitive(), m_bar.regularExpression()},
                   m_view.searchDocuments());
    m_view.setSearch(&m_search);
    searchTurn();
}

void HistoryFind::searchTurn()
{
    QElapsedTimer turn;
    turn.start();
    const bool more = m_search.step(turn, kTurnBudgetMs);
    if (more)
        m_turns.start();
    else
        m_turns.stop();
    // The view scrolls to a match once per restart, on the first slice that has a current one;
    // later slices only repaint, so they don't pull the user back.
    if (m_search.current() && !m_revealed) {
        m_revealed = true;
        showCurrent();
    } else if (m_search.count() > 0) {
        m_view.viewport()->update(); // more matches to tint
    }
    updateCount();
}

void HistoryFind::step(bool forward)
{
    if (forward)
        m_search.next();
    else
        m_search.previous();
    // Stepping onto a match counts as the reveal, or the next slice would scroll to it a second
    // time.
    m_revealed = m_revealed || m_search.current().has_value();
    showCurrent();
    updateCount();
}

void HistoryFind::showCurrent()
{
    if (const auto &current = m_search.current())
        m_view.revealMatch(*current);
    m_view.viewport()->update();
}

void HistoryFind::updateCount()
{
    // An invalid expression is reported before the empty and unfinished cases. The second argument
    // is true just for it and for a finished search without matches.
    if (!m_search.isValid()) {
        m_bar.setCount(QStringLiteral("bad expression"), true);
        return;
    }
    if (m_search.query().text.isEmpty()) {
        m_bar.setCount({}, false);
        return;
    }
    const qint64 count = m_search.count();
    if (!m_search.isDone()) {
        m_bar.setCount(QStringLiteral("%1 found\u2026").arg(count), false);
        return;
    }
    if (count == 0) {
        m_bar.setCount(QStringLiteral("no matches"), true);
        return;
    }
    m_bar.setCount(QStringLiteral("%1 of %2").arg(m_search.currentOrdinal()).arg(count), false);
}

} // namespace sorrel::ui
