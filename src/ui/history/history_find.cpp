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
}

bool HistoryFind::isOpen() const
{
    return m_bar.isVisible();
}

void HistoryFind::open()
{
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
    return {layout.count(), &layout.entry(0), &layout.entry(layout.count() - 1),
            layout.entry(layout.count() - 1).showsCompleted()};
}

void HistoryFind::historyChanged()
{
    if (isOpen() && shown() != m_shown)
        restart();
}

void HistoryFind::restart()
{
    m_shown = shown();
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
