#include "ui/history/history_view.h"

#include "core/workspace/terminal_state.h"
#include "ui/clipboard.h"
#include "ui/history/sticky_header.h"
#include "ui/ui_style.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <utility>

namespace sorrel::ui {

HistoryView::HistoryView(SorrelTerminalState &state, QWidget *parent)
    : QAbstractScrollArea(parent), m_state(state), m_blocks(state, *this),
      m_feed(
          this, [this] { flushLiveOutput(); }, [this] { continueIndexing(); })
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Never takes the focus: a click selects, and typing still reaches the command line
    // (Ctrl+Shift+C copies the selection from there).
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    styleScrollBar(verticalScrollBar());
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryView::barMoved);

    m_runningTimer.setInterval(1000);
    connect(&m_runningTimer, &QTimer::timeout, this, [this] {
        const int last = m_layout.count() - 1;
        if (last >= 0)
            viewport()->update(blockRect(last).translated(0, -m_scroll).toAlignedRect());
    });
    updateMetrics(topAnchor());
    m_links = new HistoryLinks(*this, [this] { return m_instance.get(); });
}

HistoryView::~HistoryView()
{
    // The links watch the whole application; they must stop before the view is only a
    // QWidget, which its children outlive.
    delete std::exchange(m_links, nullptr);
    if (auto *handle = m_state._historyScrollController.get())
        handle->detach(this);
    clearEntries();
}

void HistoryView::clearEntries()
{
    m_layout.clear();
    m_selection.clear();
    m_blocks.reset();
}

void HistoryView::sync()
{
    QElapsedTimer turn;
    turn.start();
    const qint64 index = m_state._activeIndex;
    std::shared_ptr<SorrelTerminalInstance> instance;
    if (index >= 0 && index < m_state._terminals.size())
        instance = m_state._terminals[index];
    if (instance != m_instance)
        switchPlaces(instance);
    // Places of closed instances go with them.
    std::erase_if(m_places, [&](const auto &entry) {
        const auto shown = entry.first.lock();
        return !shown || !m_state._terminals.contains(shown);
    });
    if (m_state._fontScale != m_scale)
        updateMetrics(topAnchor()); // relays out everything

    if (!m_instance) {
        updateScrollRange();
        viewport()->update();
        return;
    }
    const HistoryFeed::Synced synced = m_feed.sync(m_layout, *m_instance, m_selection, turn);
    if (synced.firstChanged < m_layout.count())
        relayoutFrom(synced.firstChanged);
    if (latestClear(m_layout, m_instance.get()) != m_clear)
        updateScrollRange();
    if (m_restoring)
        restorePlace();
    const bool running = m_instance->commandRunning() && !m_layout.isEmpty();
    if (running != m_runningTimer.isActive()) {
        if (running)
            m_runningTimer.start();
        else
            m_runningTimer.stop();
    }
    // New outputs are read now as far as this turn allows, what is on screen first; the
    // rest follows a slice per turn.
    const auto &entries = m_layout.entries();
    if (std::any_of(entries.begin(), entries.end(),
                    [](const auto &entry) { return !entry->settled() || entry->successor(); })) {
        if (synced.made)
            advanceIndexing(turn);
        else
            m_feed.continueLater();
    }
    // The directory in every header may have changed; painting is cheap.
    viewport()->update();
}

void HistoryView::switchPlaces(const std::shared_ptr<SorrelTerminalInstance> &instance)
{
    if (m_instance)
        m_places[m_instance] = m_restoring ? *m_restoring : currentPlace();
    clearEntries();
    m_instance = instance;
    m_followLiveEnd = false;
    // An instance shown for the first time opens at its end, like a terminal.
    m_restoring = Place{};
    if (const auto it = m_places.find(instance); it != m_places.end()) {
        m_restoring = it->second;
        m_places.erase(it);
    }
}

HistoryView::Place HistoryView::currentPlace() const
{
    if (isAtEnd())
        return {};
    const int block = std::max(0, m_layout.blockAt(m_scroll));
    return {false, block, m_scroll - m_layout.top(block)};
}

void HistoryView::restorePlace()
{
    const Place place = *m_restoring;
    if (place.atEnd || place.block >= m_layout.count())
        scrollTo(maxScroll());
    else
        scrollTo(m_layout.top(place.block) + place.offset);
    countBeforeShowing();
    // Outputs above the place that are still being indexed grow; it is set again then.
    if (!isIndexing())
        m_restoring.reset();
}

std::vector<int> HistoryView::indexingOrder() const
{
    // The blocks on screen, then the others from the top.
    std::vector<int> order;
    order.reserve(m_layout.count());
    for (int i = 0; i < m_layout.count(); ++i) {
        if (isOnScreen(i))
            order.push_back(i);
    }
    for (int i = 0; i < m_layout.count(); ++i) {
        if (!isOnScreen(i))
            order.push_back(i);
    }
    return order;
}

void HistoryView::continueIndexing()
{
    QElapsedTimer turn;
    turn.start();
    advanceIndexing(turn);
}

void HistoryView::advanceIndexing(const QElapsedTimer &turn)
{
    const Anchor anchor = topAnchor();
    const HistoryFeed::Advanced advanced =
        m_feed.advance(m_layout, indexingOrder(), m_selection, turn);
    if (advanced.firstChanged < m_layout.count()) {
        keepAnchor(anchor, advanced.firstChanged);
        // Blocks above the screen change the scroll bar, not the picture.
        for (int i = advanced.firstChanged; i < m_layout.count(); ++i) {
            if (isOnScreen(i)) {
                viewport()->update();
                break;
            }
        }
    }
    if (m_restoring) {
        restorePlace();
        viewport()->update();
    }
}

bool HistoryView::isIndexing() const
{
    return m_feed.isIndexing();
}

void HistoryView::flushLiveOutput()
{
    const HistoryFeed::Flushed flushed = m_feed.flush(m_layout);
    const bool follow = std::exchange(m_followLiveEnd, false);
    if (flushed.first < 0)
        return;
    emit liveOutputApplied();
    relayoutFrom(flushed.first);
    if (follow)
        scrollTo(maxScroll());
    const double top = std::max(0.0, std::floor(flushed.dirtyFrom - m_scroll));
    if (top < viewport()->height())
        viewport()->update(
            QRect(0, int(top), viewport()->width(), viewport()->height() - int(top)));
}

bool HistoryView::isOnScreen(int block) const
{
    return m_layout.meets(block, m_scroll, m_scroll + viewport()->height());
}

void HistoryView::relayoutFrom(int first, bool blit)
{
    m_layout.relayoutFrom(first);
    updateScrollRange(blit);
}

HistoryView::Anchor HistoryView::topAnchor() const
{
    Anchor anchor;
    if (m_layout.isEmpty() || isAtEnd())
        return anchor;
    anchor.atEnd = false;
    anchor.block = std::clamp(m_layout.blockAt(m_scroll), 0, m_layout.count() - 1);
    const HistoryEntry &entry = m_layout.entry(anchor.block);
    anchor.entry = &entry;
    anchor.blockOffset = m_layout.top(anchor.block) - m_scroll;
    const double top = m_layout.textTop(anchor.block);
    if (!entry.hasBox() || m_scroll < top)
        return anchor;
    const double lineHeight = m_layout.metrics().lineHeight;
    const auto row = qint64(std::floor((m_scroll - top) / lineHeight));
    if (row >= m_layout.rowsOf(entry))
        return anchor;
    const HistoryRow place = m_layout.rowAt(entry, row);
    if (place.blank)
        return anchor;
    anchor.lineStart = place.line.start;
    anchor.at = m_layout.offsetAtColumn(place.line, place.rowInLine, 0);
    anchor.offset = top + row * lineHeight - m_scroll;
    return anchor;
}

void HistoryView::restoreAnchor(const Anchor &anchor)
{
    if (anchor.atEnd || anchor.block >= m_layout.count()) {
        scrollTo(maxScroll(), false);
        return;
    }
    const HistoryEntry &entry = m_layout.entry(anchor.block);
    if (anchor.lineStart < 0 || &entry != anchor.entry) {
        scrollTo(m_layout.top(anchor.block) - anchor.blockOffset, false);
        return;
    }
    // The same text at the top: the row of the line that holds its first character.
    const bool indexed = anchor.lineStart < entry.index.end();
    const HistoryLine line = indexed ? entry.lineAt(anchor.lineStart) : entry.tailLine();
    const qint64 inLine = m_layout.rowInLineOf(line, anchor.at - anchor.lineStart);
    const qint64 row = indexed ? entry.index.rowOfLine(entry.text(), anchor.lineStart) + inLine
                               : entry.index.rows() + m_layout.unreadRows(entry) + inLine;
    scrollTo(m_layout.textTop(anchor.block) + row * m_layout.metrics().lineHeight - anchor.offset,
             false);
}

void HistoryView::keepAnchor(const Anchor &anchor, int firstChanged)
{
    relayoutFrom(firstChanged, false);
    restoreAnchor(anchor);
    // What is now on screen is counted exactly; that moves what lies below the anchored
    // row (at the end, what lies above it), which may bring more on screen.
    for (int pass = 0; pass < 4 && countVisibleRows(); ++pass) {
        relayoutFrom(0, false);
        restoreAnchor(anchor);
    }
}

bool HistoryView::countVisibleRows()
{
    bool counted = false;
    const double lineHeight = m_layout.metrics().lineHeight;
    const double bottom = m_scroll + viewport()->height();
    const qint64 screenRows = qint64(std::ceil(viewport()->height() / lineHeight)) + 1;
    for (int i = std::max(0, m_layout.blockAt(m_scroll));
         i < m_layout.count() && m_layout.top(i) < bottom; ++i) {
        HistoryEntry &entry = m_layout.entry(i);
        if (!entry.hasBox() || entry.index.isExact())
            continue;
        const double first = std::floor((m_scroll - m_layout.textTop(i)) / lineHeight);
        const auto row = qint64(std::clamp(first, 0.0, double(m_layout.rowsOf(entry) - 1)));
        if (row >= entry.index.rows())
            continue;
        const LineIndex::Position at = entry.index.locate(entry.text(), row);
        counted = entry.index.refineAround(entry.text(), at.lineStart, 0, screenRows) || counted;
    }
    return counted;
}

void HistoryView::updateMetrics(const Anchor &anchor)
{
    m_scale = m_state._fontScale;
    HistoryMetrics metrics = m_painter.setFonts(m_scale, logicalDpiY(), viewport());
    metrics.width = viewport()->width();
    metrics.columns = metrics.columnsIn(metrics.width);
    // Lines are wrapped anew where they are shown; elsewhere their rows are estimated
    // and counted a slice per turn.
    m_layout.setMetrics(metrics);
    const auto &entries = m_layout.entries();
    const bool estimated = std::any_of(entries.begin(), entries.end(),
                                       [](const auto &entry) { return !entry->settled(); });
    keepAnchor(anchor, 0);
    if (estimated)
        m_feed.continueLater();
    viewport()->update();
}

void HistoryView::updateScrollRange(bool blit)
{
    // A new clear shows the cleared view when the end was in view, and always for Ctrl+L.
    const ClearPoint clear = latestClear(m_layout, m_instance.get());
    const bool toCleared = clear != m_clear && clear.block >= 0 && (isAtEnd() || clear.offset < 0);
    m_clear = clear;
    const double page = viewport()->height();
    m_bar.setMaxPosition(std::ceil(contentHeight()) - page);
    QScrollBar *bar = verticalScrollBar();
    m_movingBar = true;
    bar->setRange(0, m_bar.barMaximum());
    bar->setPageStep(m_bar.barDistance(page));
    bar->setSingleStep(m_bar.barDistance(kScrollStep));
    m_movingBar = false;
    scrollTo(toCleared ? maxScroll() : m_scroll, blit); // within the new range, in step
}

void HistoryView::scrollTo(double position, bool blit)
{
    position = std::clamp(std::round(position), 0.0, maxScroll());
    const double delta = m_scroll - position;
    const PinnedHeader pinned = pinnedHeader(m_layout, m_scroll);
    m_scroll = position;
    m_movingBar = true;
    verticalScrollBar()->setValue(m_bar.toBar(position));
    m_movingBar = false;
    if (!blit)
        return;
    // Moves what is already drawn when some of it stays; only the uncovered strip is
    // painted anew.
    if (std::abs(delta) >= viewport()->height())
        viewport()->update();
    else if (delta != 0)
        viewport()->scroll(0, int(delta));
    // A pinned header stays where it is: what the blit moved of it is painted again.
    if (delta != 0) {
        const double height = std::max(pinned.height, pinnedHeader(m_layout, m_scroll).height);
        if (height > 0)
            viewport()->update(0, 0, viewport()->width(), int(height) + 2);
    }
}

void HistoryView::barMoved(int value)
{
    if (m_movingBar)
        return;
    m_restoring.reset(); // the user's own scrolling wins
    scrollTo(m_bar.fromBar(value));
    countBeforeShowing();
}

void HistoryView::countBeforeShowing()
{
    // Rows scrolled into view whose spans were estimated are counted before they are
    // painted, with the line at the top kept in place.
    const Anchor anchor = topAnchor();
    if (countVisibleRows()) {
        keepAnchor(anchor, 0);
        viewport()->update();
    }
}

double HistoryView::contentHeight() const
{
    // After a clear the end lies a page below where it happened, so that the view at the
    // end starts there, as a terminal's after `clear`.
    const double cleared = clearedTop(m_layout, latestClear(m_layout, m_instance.get()));
    if (cleared < 0)
        return m_layout.contentHeight();
    return std::max(m_layout.contentHeight(), cleared + double(viewport()->height()));
}

double HistoryView::maxScrollExtent() const
{
    return maxScroll();
}

void HistoryView::jumpTo(double offset)
{
    m_restoring.reset();
    // Output received but not yet laid out (that waits for the next frame interval)
    // belongs to the end that was asked for: the list follows it when it is laid out.
    const bool toEnd = offset >= maxScroll();
    scrollTo(offset);
    countBeforeShowing();
    m_followLiveEnd = toEnd && m_feed.hasLiveOutputPending();
}

void HistoryView::resizeEvent(QResizeEvent *event)
{
    // The line at the top stays there, or the end in view, as lines wrap anew and more
    // or fewer of them fit (a new width, the suggestions taking room).
    const Anchor anchor = topAnchor();
    QAbstractScrollArea::resizeEvent(event);
    updateMetrics(anchor);
}

void HistoryView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    if (auto *handle = m_state._historyScrollController.get())
        handle->attach(this);
}

void HistoryView::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    if (auto *handle = m_state._historyScrollController.get())
        handle->detach(this);
}

void HistoryView::scrollContentsBy(int, int)
{
    // The list moves by its own position (scrollTo), which the bar only mirrors.
}

void HistoryView::wheelEvent(QWheelEvent *event)
{
    // The same pixels whatever modifiers are held: Control+wheel zooms and scrolls.
    const double dy = wheelScrollPixels(event);
    m_followLiveEnd = false; // the user's own scrolling wins
    m_restoring.reset();
    const double before = m_scroll;
    scrollTo(before + dy);
    countBeforeShowing();
    event->setAccepted(m_scroll != before || dy == 0);
}

void HistoryView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (const int block = copyButtonAt(event->position()); block >= 0) {
        copyOutput(block);
        return;
    }
    const HistoryHit hit = hitTest(event->position().toPoint());
    if (hit.block < 0) {
        if (m_selection.block() >= 0) {
            m_selection.forget(m_selection.block());
            viewport()->update();
        }
        event->ignore();
        return;
    }
    m_selection.press(hit.block, hit.offset);
    viewport()->update();
}

void HistoryView::mouseMoveEvent(QMouseEvent *event)
{
    const int block = m_selection.block();
    if (!m_selection.isSelecting() || block < 0 || block >= m_layout.count()) {
        event->ignore();
        return;
    }
    // The block under the pointer (or above it, between blocks) takes the cursor, so a
    // drag runs on from one block's output into the next.
    const QPoint at = event->position().toPoint();
    const int under = std::clamp(m_layout.blockAt(at.y() + m_scroll), 0, m_layout.count() - 1);
    if (const HistoryHit hit = hitTest(at, under); hit.block >= 0)
        m_selection.dragTo(hit.block, hit.offset);
    viewport()->update();
}

void HistoryView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selection.isSelecting()) {
        event->ignore();
        return;
    }
    m_selection.release();
    setPrimarySelection(selectedText());
}

void HistoryView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Selects the word under the pointer.
    const HistoryHit hit = hitTest(event->position().toPoint());
    if (hit.block < 0) {
        event->ignore();
        return;
    }
    m_selection.selectWord(hit.block, m_layout.entry(hit.block).fullText(), hit.offset);
    setPrimarySelection(selectedText());
    viewport()->update();
}

void HistoryView::keyPressEvent(QKeyEvent *event)
{
    const bool copyKeys = event->matches(QKeySequence::Copy) ||
                          (event->key() == Qt::Key_C &&
                           event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier));
    if (copyKeys && !selectedText().isEmpty()) {
        copySelection();
        return;
    }
    event->ignore();
}

void HistoryView::contextMenuEvent(QContextMenuEvent *event)
{
    m_blocks.showMenu(event->pos(), event->globalPos());
}

void HistoryView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const HistoryPainter::Scene scene{m_layout,
                                      m_instance.get(),
                                      m_selection,
                                      m_scroll,
                                      double(viewport()->height()),
                                      m_blocks.selected(),
                                      pinnedHeader(m_layout, m_scroll),
                                      m_search};
    m_lastPainted = m_painter.paint(painter, scene, event->rect());
    m_links->paint(painter);
}

} // namespace sorrel::ui
