#include "history_view.h"

#include "block_text.h"
#include "glyphs.h"
#include "line_index.h"
#include "terminal_state.h"
#include "ui_style.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QList>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

namespace sorrel::ui {

// A block's rows come from a sparse index of its lines (see line_index.h). The last line
// (after the last LF, the "tail") is kept apart: in a running block it is the only part
// that can still change. Text the index has not read yet (a large output is read a slice
// per event-loop turn) takes an estimated number of blank rows between the indexed lines
// and the tail.
struct HistoryView::Entry
{
    explicit Entry(int columns) : index(columns) {}

    bool complete = false;
    bool indexed = false;             // completed: every line of `output` is indexed
    QString output;                   // completed: the block's output
    LiveText live;                    // running: the newest live text applied
    LiveText pendingLive;             // running: the newest live text received
    bool pending = false;             // pendingLive is newer than live
    const void *documentId = nullptr; // buffer that `index` indexes
    QString tail;                     // running: the line still being written
    LineIndex index;
    double charsPerRow = kCharsPerRow; // for text not read yet, until some of it has been
    // A running block that completed with a large output keeps showing its live text
    // until the completed output has been indexed, a slice per event-loop turn.
    std::unique_ptr<Entry> successor;
    BroadcastChannel<LiveText>::Subscription subscription;

    QStringView text() const { return complete ? QStringView(output) : live.committed(); }
    // Whether the index has read all of text().
    bool caughtUp() const { return index.scanned() == text().size(); }
    // Whether every row is counted: nothing left to read, and no estimated span.
    bool settled() const { return caughtUp() && index.isExact(); }
    QStringView tailView() const
    {
        if (!complete)
            return tail;
        return indexed ? QStringView(output).sliced(index.end()) : QStringView();
    }
    qsizetype tailStart() const { return complete ? index.end() : text().size(); }
    qsizetype length() const { return complete ? output.size() : text().size() + tail.size(); }
    bool hasBox() const { return !complete || !output.isEmpty(); }
    QString fullText() const { return complete ? output : text().toString() + tail; }

    // A line and the cells it shows: without its LF or a CR before it.
    struct Line
    {
        qsizetype start = 0;
        QStringView cells;
        qsizetype next = -1; // where the next line starts; -1 for the tail
    };
    // An indexed line (start < index.end()).
    Line lineAt(qsizetype start) const
    {
        const QStringView all = text();
        const qsizetype lf = index.lineEnd(all, start);
        return {start, LineIndex::lineText(all, start, lf), lf + 1};
    }
    Line tailLine() const
    {
        QStringView view = tailView();
        if (view.endsWith(u'\r'))
            view.chop(1);
        return {tailStart(), view, -1};
    }
};

// What one row of an output box shows: a piece of a line, or nothing for text the index
// has not read yet.
struct HistoryView::RowPlace
{
    bool blank = true;
    Entry::Line line;
    qint64 rowInLine = 0;
};

namespace {

// Characters that would act rather than show when painted: C0 and C1 controls, the
// bidirectional formatting characters (which reorder the rest of a row, so that a file
// name can pose as another) and the line and paragraph separators.
bool actsWhenPainted(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Each such character becomes a space, which keeps one cell per character.
QString printable(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        if (actsWhenPainted(c.unicode()))
            c = u' ';
    }
    return out;
}

// Frees a live text on a worker thread: giving back the hundreds of megabytes a flood
// leaves would hold up the UI thread for tens of milliseconds.
void releaseElsewhere(LiveText text)
{
    QThreadPool::globalInstance()->start([text = std::move(text)]() mutable { text = LiveText(); });
}

QColor boxColor()
{
    return QColor(0x14, 0x14, 0x14);
}

} // namespace

HistoryView::HistoryView(SorrelTerminalState &state, QWidget *parent)
    : QAbstractScrollArea(parent), m_state(state)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Takes the focus only when text is pressed (for copying), not on any click.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    styleScrollBar(verticalScrollBar());
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryView::barMoved);

    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &HistoryView::flushLiveOutput);
    m_runningTimer.setInterval(1000);
    connect(&m_runningTimer, &QTimer::timeout, this, [this] {
        const int last = int(m_entries.size()) - 1;
        if (last >= 0)
            viewport()->update(blockRect(last).translated(0, -m_scroll).toAlignedRect());
    });
    m_indexTimer.setSingleShot(true);
    m_indexTimer.setInterval(0);
    connect(&m_indexTimer, &QTimer::timeout, this, &HistoryView::continueIndexing);
    m_sinceFlush.start();
    updateMetrics(topAnchor());
}

HistoryView::~HistoryView()
{
    if (auto *handle = m_state._historyScrollController.get())
        handle->detach(this);
    clearEntries();
}

void HistoryView::clearEntries()
{
    m_entries.clear();
    m_tops.assign(1, kTopMargin);
    m_selBlock = -1;
    m_selecting = false;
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
    const auto &blocks = m_instance->blocks;
    bool made = false; // views made anew, whose outputs are still to be read
    int firstChanged = int(m_entries.size());
    const int kept = int(std::min<qsizetype>(m_entries.size(), blocks.size()));
    for (int i = 0; i < kept; ++i) {
        Entry &entry = *m_entries[i];
        // A block completes; the last one runs again when more output follows its prompt,
        // and is then completed anew.
        const bool takesOutput = i + 1 == blocks.size() && !m_instance->currentCommand.isEmpty();
        if (!blocks[i].isComplete()) {
            if (entry.complete || entry.successor ||
                (takesOutput && !entry.subscription.isActive())) {
                m_entries[i] = makeEntry(blocks[i], turn);
                made = true;
                if (m_selBlock == i)
                    m_selBlock = -1;
                firstChanged = std::min(firstChanged, i);
            }
            continue;
        }
        const Entry &shown = entry.successor ? *entry.successor : entry;
        if (shown.complete && shown.output.isSharedWith(blocks[i].output()))
            continue;
        if (adoptCompleted(entry, blocks[i])) {
            made = true;
            if (m_selBlock == i)
                m_selBlock = -1;
            firstChanged = std::min(firstChanged, i);
            continue;
        }
        entry.successor.reset();
        auto completed = makeEntry(blocks[i], turn);
        made = true;
        if (!completed->indexed) {
            entry.subscription = {};
            entry.successor = std::move(completed);
            continue;
        }
        m_entries[i] = std::move(completed);
        if (m_selBlock == i)
            m_selBlock = -1;
        firstChanged = std::min(firstChanged, i);
    }
    for (qsizetype i = m_entries.size(); i < blocks.size(); ++i) {
        m_entries.push_back(makeEntry(blocks[i], turn));
        made = true;
    }
    // A running block listens while it is the last and its command awaits the prompt;
    // otherwise the stream carries another block's text, or output that waits for the
    // block's completed text (it runs again with it then).
    for (int i = 0; i < int(m_entries.size()); ++i) {
        if (i + 1 < int(m_entries.size()) || m_instance->currentCommand.isEmpty())
            m_entries[i]->subscription = {};
    }
    if (firstChanged < int(m_entries.size()))
        relayoutFrom(firstChanged);
    if (m_restoring)
        restorePlace();
    const bool running = m_instance->commandRunning() && !m_entries.empty();
    if (running != m_runningTimer.isActive()) {
        if (running)
            m_runningTimer.start();
        else
            m_runningTimer.stop();
    }
    // New outputs are read now as far as this turn allows, what is on screen first; the
    // rest follows a slice per turn.
    if (std::any_of(m_entries.begin(), m_entries.end(),
                    [](const auto &entry) { return !entry->settled() || entry->successor; })) {
        if (made)
            advanceIndexing(turn);
        else
            m_indexTimer.start();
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
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, m_scroll);
    const int block = std::max(0, int(after - m_tops.begin()) - 1);
    return {false, block, m_scroll - m_tops[block]};
}

void HistoryView::restorePlace()
{
    const Place place = *m_restoring;
    if (place.atEnd || place.block >= int(m_entries.size()))
        scrollTo(maxScroll());
    else
        scrollTo(m_tops[place.block] + place.offset);
    countBeforeShowing();
    // Outputs above the place that are still being indexed grow; it is set again then.
    if (!isIndexing())
        m_restoring.reset();
}

std::unique_ptr<HistoryView::Entry> HistoryView::makeEntry(const CommandBlock &block,
                                                           const QElapsedTimer &turn)
{
    auto entry = std::make_unique<Entry>(m_columns);
    entry->charsPerRow = m_charsPerRow;
    entry->complete = block.isComplete();
    if (entry->complete) {
        // Read by advanceIndexing(), what is on screen first.
        entry->output = block.output();
        entry->indexed = entry->caughtUp();
    } else {
        // The view shows the last block's live text at once, then each one published.
        Entry *raw = entry.get();
        entry->subscription = m_instance->outputStream.listen([this, raw](const LiveText &text) {
            raw->pendingLive = text;
            raw->pending = true;
            scheduleFlush();
        });
        if (&block == &m_instance->blocks.constLast() && !m_instance->currentCommand.isEmpty()) {
            raw->pendingLive = m_instance->outputBuffer.snapshot();
            applyLive(*raw, turn);
        }
    }
    return entry;
}

// A completed output that is the running block's live document grown at its end (see
// CompletedOutput) goes on from what the view has read of it: nothing is read twice, and
// the live text goes at once.
bool HistoryView::adoptCompleted(Entry &entry, const CommandBlock &block)
{
    const QStringView read = entry.text();
    const QString &output = block.output();
    if (entry.complete || entry.successor || read.isEmpty() || output.constData() != read.data() ||
        output.size() < read.size())
        return false;
    entry.complete = true;
    entry.output = output;
    entry.live = entry.pendingLive = LiveText();
    entry.pending = false;
    entry.documentId = nullptr;
    entry.tail.clear();
    entry.subscription = {};
    entry.indexed = entry.caughtUp();
    return true;
}

bool HistoryView::indexWithin(Entry &entry, const QElapsedTimer &turn)
{
    const QStringView text = entry.text();
    while (!entry.caughtUp() && turn.elapsed() < kIndexBudgetMs)
        entry.index.extend(text, entry.index.scanned() + kIndexSlice);
    if (entry.complete)
        entry.indexed = entry.caughtUp();
    while (!entry.index.isExact() && turn.elapsed() < kIndexBudgetMs)
        entry.index.refine(text, kCountSlice);
    if (entry.caughtUp() && entry.index.rows() > 0)
        m_charsPerRow = std::max(1.0, double(entry.index.end()) / entry.index.rows());
    return entry.settled();
}

std::vector<int> HistoryView::indexingOrder() const
{
    // The blocks on screen, then the others from the top.
    std::vector<int> order;
    order.reserve(m_entries.size());
    for (int i = 0; i < int(m_entries.size()); ++i) {
        if (isOnScreen(i))
            order.push_back(i);
    }
    for (int i = 0; i < int(m_entries.size()); ++i) {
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
    int firstChanged = int(m_entries.size());
    bool more = false;
    for (const int i : indexingOrder()) {
        Entry &shown = *m_entries[i];
        Entry *target = shown.successor ? shown.successor.get() : &shown;
        if (target == &shown && target->settled())
            continue;
        const bool working = turn.elapsed() < kIndexBudgetMs;
        if (!(working ? indexWithin(*target, turn) : target->settled())) {
            more = true;
            if (target != &shown || !working)
                continue;
        } else if (shown.successor) {
            releaseElsewhere(std::move(shown.live));
            m_entries[i] = std::move(shown.successor);
            if (m_selBlock == i)
                m_selBlock = -1;
        }
        firstChanged = std::min(firstChanged, i); // shows its lines as they come
    }
    if (firstChanged < int(m_entries.size())) {
        keepAnchor(anchor, firstChanged);
        // Blocks above the screen change the scroll bar, not the picture.
        for (int i = firstChanged; i < int(m_entries.size()); ++i) {
            if (isOnScreen(i)) {
                viewport()->update();
                break;
            }
        }
    }
    if (more)
        m_indexTimer.start();
    if (m_restoring) {
        restorePlace();
        viewport()->update();
    }
}

bool HistoryView::isIndexing() const
{
    return m_indexTimer.isActive();
}

void HistoryView::reflowRows(Entry &entry) const
{
    entry.index.setColumns(m_columns);
    if (entry.successor)
        reflowRows(*entry.successor);
}

void HistoryView::scheduleFlush()
{
    if (m_flushTimer.isActive())
        return;
    // At most one flush per frame interval; the first one after a quiet spell at once.
    const qint64 wait = std::max<qint64>(0, 16 - m_sinceFlush.elapsed());
    m_flushTimer.start(int(wait));
}

void HistoryView::applyLive(Entry &entry, const QElapsedTimer &turn)
{
    entry.pending = false;
    const LiveText &text = entry.pendingLive;
    if (text.documentId() != entry.documentId) {
        entry.documentId = text.documentId();
        entry.index.reset();
    }
    // Only the lines finished since the last frame are indexed, as far as this turn
    // allows (a view built anew for a running block has everything to read); the tail
    // takes what its line gained.
    text.updateTail(entry.tail, entry.live);
    entry.live = text;
    const QStringView committed = entry.live.committed();
    do {
        entry.index.extend(committed, entry.index.scanned() + kIndexSlice);
    } while (!entry.caughtUp() && turn.elapsed() < kIndexBudgetMs);
    if (!entry.caughtUp())
        m_indexTimer.start();
    entry.pendingLive = LiveText();
}

void HistoryView::flushLiveOutput()
{
    QElapsedTimer turn;
    turn.start();
    m_flushTimer.stop();
    m_sinceFlush.restart();
    int first = -1;
    double dirtyFrom = 0; // content y from which the picture changed
    for (int i = 0; i < int(m_entries.size()); ++i) {
        Entry &entry = *m_entries[i];
        if (entry.complete || !entry.pending)
            continue;
        // Rows above the old last row stay as they were, unless a new buffer began or
        // text not read before is read now.
        const bool sameDocument = entry.pendingLive.documentId() == entry.documentId;
        const qint64 firstNewRow = entry.caughtUp() ? rowsOf(entry) - 1 : entry.index.rows();
        const double newRowTop = textTop(i) + firstNewRow * m_lineHeight;
        applyLive(entry, turn);
        if (first < 0) {
            first = i;
            dirtyFrom = sameDocument ? newRowTop : m_tops[i];
        }
    }
    const bool follow = std::exchange(m_followLiveEnd, false);
    if (first < 0)
        return;
    relayoutFrom(first);
    if (follow)
        scrollTo(maxScroll());
    const double top = std::max(0.0, std::floor(dirtyFrom - m_scroll));
    if (top < viewport()->height())
        viewport()->update(
            QRect(0, int(top), viewport()->width(), viewport()->height() - int(top)));
}

qint64 HistoryView::unreadRows(const Entry &entry) const
{
    if (entry.caughtUp())
        return 0;
    const qsizetype unread = entry.text().size() - entry.index.end();
    const double perRow = entry.index.rows() > 0
                              ? std::max(1.0, double(entry.index.end()) / entry.index.rows())
                              : entry.charsPerRow;
    return std::max<qint64>(1, std::llround(unread / perRow));
}

qint64 HistoryView::rowsOf(const Entry &entry) const
{
    const qsizetype tail = entry.tailLine().cells.size();
    const qint64 rows = entry.index.rows() + unreadRows(entry) +
                        (tail > 0 ? LineIndex::rowsFor(tail, m_columns) : 0);
    return std::max<qint64>(rows, 1);
}

HistoryView::RowPlace HistoryView::placeOfRow(const Entry &entry, qint64 row) const
{
    const qint64 indexed = entry.index.rows();
    if (row < indexed) {
        const LineIndex::Position at = entry.index.locate(entry.text(), row);
        return {false, entry.lineAt(at.lineStart), at.rowInLine};
    }
    const qint64 tailFrom = indexed + unreadRows(entry);
    if (row < tailFrom)
        return {};
    return {false, entry.tailLine(), row - tailFrom};
}

double HistoryView::textTop(int block) const
{
    return m_tops[block] + m_headerHeight + kHeaderGap + kBoxPadding;
}

bool HistoryView::isOnScreen(int block) const
{
    return m_tops[block] < m_scroll + viewport()->height() && m_tops[block + 1] > m_scroll;
}

double HistoryView::heightOf(const Entry &entry) const
{
    double height = m_headerHeight + kHeaderGap;
    if (entry.hasBox())
        height += 2 * kBoxPadding + rowsOf(entry) * m_lineHeight;
    return height + 2 * kDividerGap + 1;
}

void HistoryView::relayoutFrom(int first, bool blit)
{
    m_tops.resize(m_entries.size() + 1);
    m_tops[0] = kTopMargin;
    for (int i = std::max(0, first); i < int(m_entries.size()); ++i)
        m_tops[i + 1] = m_tops[i] + heightOf(*m_entries[i]);
    updateScrollRange(blit);
}

HistoryView::Anchor HistoryView::topAnchor() const
{
    Anchor anchor;
    if (m_entries.empty() || isAtEnd())
        return anchor;
    anchor.atEnd = false;
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, m_scroll);
    anchor.block = std::clamp(int(after - m_tops.begin()) - 1, 0, int(m_entries.size()) - 1);
    const Entry &entry = *m_entries[anchor.block];
    anchor.entry = &entry;
    anchor.blockOffset = m_tops[anchor.block] - m_scroll;
    const double top = textTop(anchor.block);
    if (!entry.hasBox() || m_scroll < top)
        return anchor;
    const auto row = qint64(std::floor((m_scroll - top) / m_lineHeight));
    if (row >= rowsOf(entry))
        return anchor;
    const RowPlace place = placeOfRow(entry, row);
    if (place.blank)
        return anchor;
    anchor.lineStart = place.line.start;
    anchor.at = place.line.start +
                std::min<qsizetype>(place.rowInLine * m_columns, place.line.cells.size());
    anchor.offset = top + row * m_lineHeight - m_scroll;
    return anchor;
}

void HistoryView::restoreAnchor(const Anchor &anchor)
{
    if (anchor.atEnd || anchor.block >= int(m_entries.size())) {
        scrollTo(maxScroll(), false);
        return;
    }
    const Entry &entry = *m_entries[anchor.block];
    if (anchor.lineStart < 0 || &entry != anchor.entry) {
        scrollTo(m_tops[anchor.block] - anchor.blockOffset, false);
        return;
    }
    // The same text at the top: the row of the line that holds its first character.
    const qint64 inLine = (anchor.at - anchor.lineStart) / m_columns;
    const qint64 row = anchor.lineStart < entry.index.end()
                           ? entry.index.rowOfLine(entry.text(), anchor.lineStart) + inLine
                           : entry.index.rows() + unreadRows(entry) + inLine; // the tail
    scrollTo(textTop(anchor.block) + row * m_lineHeight - anchor.offset, false);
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
    const double bottom = m_scroll + viewport()->height();
    const qint64 screenRows = qint64(std::ceil(viewport()->height() / m_lineHeight)) + 1;
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, m_scroll);
    for (int i = std::max(0, int(after - m_tops.begin()) - 1);
         i < int(m_entries.size()) && m_tops[i] < bottom; ++i) {
        Entry &entry = *m_entries[i];
        if (!entry.hasBox() || entry.index.isExact())
            continue;
        const double first = std::floor((m_scroll - textTop(i)) / m_lineHeight);
        const auto row = qint64(std::clamp(first, 0.0, double(rowsOf(entry) - 1)));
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
    const int dpi = logicalDpiY();
    m_headerFont = nerdFont(kHeaderPixels * m_scale, QFont::Medium, dpi);
    m_outputFont = nerdFont(kOutputPixels * m_scale, QFont::Normal, dpi);
    m_timeFont = nerdFont(kTimePixels * m_scale, QFont::Normal, dpi);
    const QFontMetricsF header(m_headerFont, viewport());
    const QFontMetricsF output(m_outputFont, viewport());
    const QFontMetricsF time(m_timeFont, viewport());
    m_headerHeight = std::ceil(header.height());
    m_headerAscent = header.ascent();
    m_lineHeight = std::ceil(output.lineSpacing());
    m_outputAscent = output.ascent();
    m_advance = std::max(1.0, output.horizontalAdvance(u'M'));
    m_timeHeight = time.height();
    m_timeAscent = time.ascent();

    const double textWidth = viewport()->width() - 2 * kSideMargin - 2 * kBoxPadding;
    m_columns = std::max(1, int(std::floor(textWidth / m_advance)));
    // Lines are wrapped anew where they are shown; elsewhere their rows are estimated
    // and counted a slice per turn.
    bool estimated = false;
    for (auto &entry : m_entries) {
        reflowRows(*entry);
        estimated = estimated || !entry->settled();
    }
    keepAnchor(anchor, 0);
    if (estimated)
        m_indexTimer.start();
    viewport()->update();
}

void HistoryView::updateScrollRange(bool blit)
{
    const double page = viewport()->height();
    m_bar.setMaxPosition(std::ceil(contentHeight()) - page);
    QScrollBar *bar = verticalScrollBar();
    m_movingBar = true;
    bar->setRange(0, m_bar.barMaximum());
    bar->setPageStep(m_bar.barDistance(page));
    bar->setSingleStep(m_bar.barDistance(kScrollStep));
    m_movingBar = false;
    scrollTo(m_scroll, blit); // within the new range, with the bar in step
}

void HistoryView::scrollTo(double position, bool blit)
{
    position = std::clamp(std::round(position), 0.0, maxScroll());
    const double delta = m_scroll - position;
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
    return m_tops.back() + kDividerGap;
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
    m_followLiveEnd = toEnd && m_flushTimer.isActive();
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

bool HistoryView::hasOutputBox(int block) const
{
    return m_entries.at(block)->hasBox();
}

QString HistoryView::outputText(int block) const
{
    return m_entries.at(block)->fullText();
}

QRectF HistoryView::blockRect(int block) const
{
    return QRectF(kSideMargin, m_tops.at(block), viewport()->width() - 2 * kSideMargin,
                  m_tops.at(block + 1) - m_tops.at(block));
}

qint64 HistoryView::rowCount(int block) const
{
    return rowsOf(*m_entries.at(block));
}

HistoryView::Hit HistoryView::hitTest(const QPoint &pos, int onlyBlock) const
{
    if (m_entries.empty())
        return {};
    const double y = pos.y() + m_scroll;
    int index = onlyBlock;
    if (index < 0) {
        auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
        index = int(it - m_tops.begin()) - 1;
        if (index < 0 || index >= int(m_entries.size()))
            return {};
    }
    const Entry &entry = *m_entries[index];
    if (!entry.hasBox())
        return {};
    const double boxTop = m_tops[index] + m_headerHeight + kHeaderGap;
    const qint64 rows = rowsOf(entry);
    const double boxBottom = boxTop + 2 * kBoxPadding + rows * m_lineHeight;
    const double left = kSideMargin, right = viewport()->width() - kSideMargin;
    if (onlyBlock < 0 && (y < boxTop || y >= boxBottom || pos.x() < left || pos.x() >= right))
        return {};

    if (y < boxTop)
        return {index, 0};
    if (y >= boxBottom)
        return {index, entry.length()};
    const auto row = qint64(
        std::clamp(std::floor((y - boxTop - kBoxPadding) / m_lineHeight), 0.0, double(rows - 1)));
    // The line holding the row, and the row's place in it.
    const RowPlace at = placeOfRow(entry, row);
    if (at.blank)
        return {index, entry.index.end()}; // text not read yet
    const qsizetype lineLength = at.line.cells.size();
    const qsizetype rowStart = std::min<qsizetype>(at.rowInLine * m_columns, lineLength);
    const qsizetype rowLength = std::min<qsizetype>(m_columns, lineLength - rowStart);
    qsizetype column = qsizetype(std::lround((pos.x() - left - kBoxPadding) / m_advance));
    column = std::clamp<qsizetype>(column, 0, rowLength);
    return {index, at.line.start + rowStart + column};
}

bool HistoryView::isSelectableAt(const QPoint &viewportPos) const
{
    return hitTest(viewportPos).block >= 0;
}

QString HistoryView::selectedText() const
{
    if (m_selBlock < 0 || m_selBlock >= int(m_entries.size()) || m_selAnchor == m_selCursor)
        return {};
    const qsizetype from = std::min(m_selAnchor, m_selCursor);
    const qsizetype to = std::max(m_selAnchor, m_selCursor);
    return m_entries[m_selBlock]->fullText().mid(from, to - from);
}

void HistoryView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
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
    const Hit hit = hitTest(event->position().toPoint());
    if (hit.block < 0) {
        if (m_selBlock >= 0) {
            m_selBlock = -1;
            viewport()->update();
        }
        event->ignore();
        return;
    }
    m_selBlock = hit.block;
    m_selAnchor = m_selCursor = hit.offset;
    m_selecting = true;
    setFocus(Qt::MouseFocusReason);
    viewport()->update();
}

void HistoryView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || m_selBlock < 0 || m_selBlock >= int(m_entries.size())) {
        event->ignore();
        return;
    }
    m_selCursor = hitTest(event->position().toPoint(), m_selBlock).offset;
    viewport()->update();
}

void HistoryView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selecting) {
        event->ignore();
        return;
    }
    m_selecting = false;
}

void HistoryView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Selects the word under the pointer.
    const Hit hit = hitTest(event->position().toPoint());
    if (hit.block < 0) {
        event->ignore();
        return;
    }
    const QString text = m_entries[hit.block]->fullText();
    auto isWord = [&](qsizetype i) { return i >= 0 && i < text.size() && !text[i].isSpace(); };
    qsizetype from = hit.offset, to = hit.offset;
    while (isWord(from - 1))
        --from;
    while (isWord(to))
        ++to;
    m_selBlock = hit.block;
    m_selAnchor = from;
    m_selCursor = to;
    m_selecting = false;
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
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy"), this, &HistoryView::copySelection);
    copy->setEnabled(!selectedText().isEmpty());
    menu.exec(event->globalPos());
}

void HistoryView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRectF clip = event->rect();
    painter.fillRect(clip, Qt::black);
    const double scroll = m_scroll;
    const double top = scroll + clip.top(), bottom = scroll + clip.bottom() + 1;
    m_lastPainted = 0;
    if (m_entries.empty() || !m_instance)
        return;
    auto it = std::upper_bound(m_tops.begin(), m_tops.end() - 1, top);
    int index = std::max(0, int(it - m_tops.begin()) - 1);
    for (; index < int(m_entries.size()) && m_tops[index] < bottom; ++index) {
        paintEntry(painter, index, m_tops[index] - scroll, clip);
        ++m_lastPainted;
    }
}

void HistoryView::paintEntry(QPainter &painter, int index, double top, const QRectF &clip)
{
    const Entry &entry = *m_entries[index];
    const double left = kSideMargin;
    const double width = viewport()->width() - 2 * kSideMargin;
    if (index >= m_instance->blocks.size())
        return;
    // Only what meets the clip is drawn: a block can be billions of pixels tall, and
    // painting takes coordinates that fit in int.
    if (top <= clip.bottom() + 1 && top + m_headerHeight >= clip.top())
        paintHeader(painter, m_instance->blocks[index], top);

    double y = top + m_headerHeight + kHeaderGap;
    if (entry.hasBox()) {
        const qint64 rows = rowsOf(entry);
        const QRectF box(left, y, width, 2 * kBoxPadding + rows * m_lineHeight);
        // The cut edges of a box taller than the screen lie outside it.
        const double margin = 16;
        const QRectF shown =
            box.intersected(QRectF(left, -margin, width, viewport()->height() + 2 * margin));
        QPainterPath path;
        path.addRoundedRect(shown, 6, 6);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(path, boxColor());
        painter.setRenderHint(QPainter::Antialiasing, false);

        // Only the rows inside the clip are drawn.
        const double textTop = box.top() + kBoxPadding;
        const auto rowAt = [&](double at) {
            return qint64(
                std::clamp(std::floor((at - textTop) / m_lineHeight), 0.0, double(rows - 1)));
        };
        const qint64 firstRow = rowAt(clip.top());
        const qint64 lastRow = rowAt(clip.bottom());
        RowPlace at = placeOfRow(entry, firstRow);
        const bool selected = m_selBlock == index && m_selAnchor != m_selCursor;
        const qsizetype selFrom = std::min(m_selAnchor, m_selCursor);
        const qsizetype selTo = std::max(m_selAnchor, m_selCursor);
        painter.setFont(m_outputFont);
        QColor selection = accent();
        selection.setAlphaF(0.35f);
        for (qint64 row = firstRow; row <= lastRow; ++row) {
            const QStringView text = at.line.cells;
            const qsizetype start = at.rowInLine * m_columns;
            const QStringView piece =
                !at.blank && start < text.size()
                    ? text.sliced(start, std::min<qsizetype>(m_columns, text.size() - start))
                    : QStringView();
            const double rowTop = textTop + row * m_lineHeight;
            const double textLeft = left + kBoxPadding;
            if (selected && !at.blank) {
                const qsizetype rowFrom = at.line.start + start;
                const qsizetype a = std::max(selFrom, rowFrom);
                const qsizetype b = std::min(selTo, rowFrom + piece.size());
                if (a < b)
                    painter.fillRect(QRectF(textLeft + (a - rowFrom) * m_advance, rowTop,
                                            (b - a) * m_advance, m_lineHeight),
                                     selection);
            }
            if (!piece.isEmpty()) {
                painter.setPen(white(0.7));
                painter.drawText(QPointF(textLeft, rowTop + m_outputAscent), printable(piece));
            }
            // Next row: further along this line, the start of the next indexed one, or
            // (past the indexed lines) whatever that row shows.
            if (!at.blank && (at.rowInLine + 1) * m_columns < text.size())
                ++at.rowInLine;
            else if (!at.blank && at.line.next >= 0 && at.line.next < entry.index.end())
                at = {false, entry.lineAt(at.line.next), 0};
            else
                at = placeOfRow(entry, row + 1);
        }
        y = box.bottom();
    }
    y += kDividerGap;
    if (y >= clip.top() - 1 && y <= clip.bottom() + 1)
        painter.fillRect(QRectF(left, y, width, 1), white(0.12));
}

HistoryView::HeaderLayout HistoryView::headerLayout(const CommandBlock &block) const
{
    const double left = kSideMargin;
    const double right = viewport()->width() - kSideMargin;
    const QFontMetricsF timeMetrics(m_timeFont, viewport());
    HeaderLayout layout;
    layout.timeX = right - timeMetrics.horizontalAdvance(_formatTime(block.timestamp()));
    double resultWidth = 0;
    for (const TextRun &run : resultRuns(block))
        resultWidth += timeMetrics.horizontalAdvance(run.text);
    layout.resultX = layout.timeX - (resultWidth > 0 ? resultWidth + 12 : 0);
    const double button = m_headerHeight;
    layout.copy = QRectF(layout.resultX - 8 - button, 0, button, m_headerHeight);
    layout.textLimit = std::max(left, layout.copy.left() - 6);
    return layout;
}

bool HistoryView::isRunning(const CommandBlock &block) const
{
    return !block.isComplete() && m_instance && !m_instance->blocks.isEmpty() &&
           &block == &m_instance->blocks.constLast() && m_instance->commandRunning();
}

QList<TextRun> HistoryView::resultRuns(const CommandBlock &block) const
{
    if (!isRunning(block))
        return _buildResultRuns(block.exitStatus(), block.durationMs());
    // Whole seconds, so that it changes at most once a second.
    const qint64 seconds =
        std::max<qint64>(0, block.timestamp().secsTo(QDateTime::currentDateTime()));
    return {{QString(QChar(glyphs::kCircle)), accent()},
            {seconds < 60 ? QStringLiteral("  %1 s").arg(seconds)
                          : QStringLiteral("  ") + _formatDuration(seconds * 1000),
             white(0.38)}};
}

QRectF HistoryView::copyButtonRect(int block) const
{
    if (!m_instance || block < 0 || block >= int(m_entries.size()) ||
        block >= m_instance->blocks.size())
        return {};
    return headerLayout(m_instance->blocks.at(block)).copy.translated(0, m_tops[block] - m_scroll);
}

int HistoryView::copyButtonAt(const QPointF &viewportPos) const
{
    if (m_entries.empty())
        return -1;
    const auto after =
        std::upper_bound(m_tops.begin(), m_tops.end() - 1, viewportPos.y() + m_scroll);
    const int block = int(after - m_tops.begin()) - 1;
    return copyButtonRect(block).contains(viewportPos) ? block : -1;
}

void HistoryView::copyOutput(int block) const
{
    if (block >= 0 && block < int(m_entries.size()))
        QGuiApplication::clipboard()->setText(m_entries[block]->fullText());
}

void HistoryView::paintHeader(QPainter &painter, const CommandBlock &block, double top)
{
    // The time at the right, then the command's result and the copy button; breadcrumb
    // and command in the rest of the line.
    const HeaderLayout layout = headerLayout(block);
    const double timeTop = top + (m_headerHeight - m_timeHeight) / 2 + m_timeAscent;
    painter.setFont(m_timeFont);
    painter.setPen(white(0.38));
    painter.drawText(QPointF(layout.timeX, timeTop), _formatTime(block.timestamp()));
    const QFontMetricsF timeMetrics(m_timeFont, viewport());
    double x = layout.resultX;
    for (const TextRun &run : resultRuns(block)) {
        painter.setPen(run.color);
        painter.drawText(QPointF(x, timeTop), run.text);
        x += timeMetrics.horizontalAdvance(run.text);
    }
    painter.setPen(white(0.38));
    painter.drawText(layout.copy.translated(0, top), Qt::AlignCenter,
                     QString(QChar(glyphs::kCopy)));

    painter.setFont(m_headerFont);
    const QFontMetricsF header(m_headerFont, viewport());
    const double limit = layout.textLimit;
    x = kSideMargin;
    const QString &directory = block.directory() ? *block.directory() : m_instance->cwd;
    for (const TextRun &run : _buildHeaderRuns(directory, block.command())) {
        const QString text = printable(run.text);
        const double advance = header.horizontalAdvance(text);
        painter.setPen(run.color);
        if (x + advance > limit) {
            const QString cut = header.elidedText(text, Qt::ElideRight, limit - x);
            painter.drawText(QPointF(x, top + m_headerAscent), cut);
            break;
        }
        painter.drawText(QPointF(x, top + m_headerAscent), text);
        x += advance;
    }
}

} // namespace sorrel::ui
