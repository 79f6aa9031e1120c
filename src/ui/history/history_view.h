// The command history of the active instance: one view per command block (header with
// breadcrumb, command and time; the output box, live while the block runs), shown in one
// scroll area that lays out only what it must and paints only what is on screen, so long
// histories and fast output stay cheap. Large outputs are read, and wrapped again at a
// new width, a slice per event-loop turn: rows not counted yet are estimated, what is on
// screen is counted first, and the line at the top of the screen stays in place as the
// estimates above it come right. Output text is selectable and copyable. Each
// instance's place in its history is kept while another one is shown.
//
// This is the widget: events, scrolling, places and anchors. The geometry is the layout
// model's (history_layout.h), the texts come through the feed (history_feed.h), and the
// painter and the selection have files of their own.
#pragma once

#include "core/output/history_search.h"
#include "core/workspace/view_handles.h"
#include "ui/history/block_actions.h"
#include "ui/history/cleared_view.h"
#include "ui/history/history_feed.h"
#include "ui/history/history_layout.h"
#include "ui/history/history_links.h"
#include "ui/history/history_painter.h"
#include "ui/history/history_selection.h"
#include "ui/history/scroll_bar_mapping.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sorrel {
class SorrelTerminalState;
class SorrelTerminalInstance;
class CommandBlock;
} // namespace sorrel

namespace sorrel::ui {

class HistoryView : public QAbstractScrollArea, public ScrollTarget
{
    Q_OBJECT
public:
    // Logical pixels of the block layout (see HistoryMetrics).
    static constexpr double kSideMargin = HistoryMetrics::kSideMargin;
    static constexpr double kTopMargin = HistoryMetrics::kTopMargin;
    static constexpr double kHeaderGap = HistoryMetrics::kHeaderGap;
    static constexpr double kBoxPadding = HistoryMetrics::kBoxPadding;
    static constexpr double kDividerGap = HistoryMetrics::kDividerGap;
    static constexpr double kScrollStep = 33;

    explicit HistoryView(SorrelTerminalState &state, QWidget *parent = nullptr);
    ~HistoryView() override;

    // Brings the views in line with the active instance's blocks: new blocks are added at
    // the end, a running block that completed is replaced, and the rest is kept.
    void sync();

    // ScrollTarget: the history handle moves the list through these. Positions are
    // pixels from the top of the content; the scroll bar only mirrors them.
    double maxScrollExtent() const override;
    void jumpTo(double offset) override;
    double scrollPosition() const { return m_scroll; }

    // Whether a press at this viewport point lands on output text (and selects it).
    bool isSelectableAt(const QPoint &viewportPos) const;
    QString selectedText() const;
    void copySelection() const;
    // Puts the block's output, as shown, on the clipboard (the header's copy button).
    void copyOutput(int block) const;
    // The block's output as shown: what copyOutput() puts on the clipboard.
    QString shownOutput(int block) const;
    // The instance whose blocks are shown; null when none is.
    const SorrelTerminalInstance *shownInstance() const { return m_instance.get(); }
    // The copy button of a block's header, in viewport coordinates.
    QRectF copyButtonRect(int block) const;
    // The block whose copy button is at this viewport point, or -1.
    int copyButtonAt(const QPointF &viewportPos) const;

    // Find: the matches the painter tints (null: none), a match scrolled into view, and
    // the blocks' texts as shown (history_view_find.cpp).
    void setSearch(const HistorySearch *search);
    void revealMatch(const SearchMatch &match);
    std::vector<HistorySearch::Document> searchDocuments() const;
    // The selected block and what can be done with a block.
    BlockActions &blocks() { return m_blocks; }

    // What is shown, for tests and benchmarks.
    const HistoryLayout &layout() const { return m_layout; }
    int blockCount() const { return m_layout.count(); }
    bool hasOutputBox(int block) const;
    QString outputText(int block) const;
    QRectF blockRect(int block) const; // in content coordinates
    qint64 rowCount(int block) const;
    int columns() const { return m_layout.columns(); } // cells of a row of output
    double contentHeight() const;
    int lastPaintedBlocks() const { return m_lastPainted; }
    const QFont &headerFont() const { return m_painter.headerFont(); }
    const QFont &outputFont() const { return m_painter.outputFont(); }
    const QFont &timeFont() const { return m_painter.timeFont(); }
    // Applies live output that is waiting for the next frame.
    void flushLiveOutput();
    bool hasLiveOutputPending() const { return m_feed.hasLiveOutputPending(); }
    // Whether an output is still being indexed or wrapped, a slice per turn.
    bool isIndexing() const;
    // Instances shown before whose place in the history is kept for their return.
    int rememberedPlaces() const { return int(m_places.size()); }
    // Links under the pointer while Ctrl is held, and their opening.
    HistoryLinks &links() { return *m_links; }

signals:
    void liveOutputApplied(); // a running block shows more, or other, text

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Where an instance's history was left: at its end (which then follows its output),
    // or at a distance from the top of a block, which stays right however the blocks
    // above it are laid out by the time it is shown again.
    struct Place
    {
        bool atEnd = true;
        int block = 0;
        double offset = 0;
    };
    // What stays in place on screen while the layout changes: the end, or the row at the
    // top of the screen (by the text it begins with, so a new width keeps it too), or the
    // top of a block where no row of text is at the top.
    struct Anchor
    {
        bool atEnd = true;
        int block = 0;
        const HistoryEntry *entry = nullptr; // the view of that block then
        double blockOffset = 0;              // the block's top, from the top of the screen
        qsizetype lineStart = -1;            // the row's line (-1: the block's top is kept)
        qsizetype at = 0;                    // the row's first character
        double offset = 0;                   // the row's top, from the top of the screen
    };

    void continueIndexing();
    void advanceIndexing(const QElapsedTimer &turn);
    std::vector<int> indexingOrder() const;
    void relayoutFrom(int first, bool blit = true);
    Anchor topAnchor() const;
    void restoreAnchor(const Anchor &anchor);
    void keepAnchor(const Anchor &anchor, int firstChanged);
    bool countVisibleRows();
    void countBeforeShowing();
    bool isOnScreen(int block) const;
    void updateMetrics(const Anchor &anchor);
    void updateScrollRange(bool blit = true);
    double maxScroll() const { return m_bar.maxPosition(); }
    bool isAtEnd() const { return m_scroll >= maxScroll(); }
    // Moves the list; `blit` moves what is drawn along, otherwise the caller repaints
    // what changed.
    void scrollTo(double position, bool blit = true);
    void barMoved(int value);
    Place currentPlace() const;
    void switchPlaces(const std::shared_ptr<SorrelTerminalInstance> &instance);
    void restorePlace();
    void clearEntries();
    HistoryHit hitTest(const QPoint &viewportPos, int onlyBlock = -1) const;
    double matchTop(const SearchMatch &match) const; // in content coordinates

    SorrelTerminalState &m_state;
    std::shared_ptr<SorrelTerminalInstance> m_instance;
    ClearPoint m_clear; // the latest clear as last laid out
    HistoryLayout m_layout;
    HistoryPainter m_painter;
    HistorySelection m_selection;
    const HistorySearch *m_search = nullptr;
    BlockActions m_blocks;
    HistoryLinks *m_links = nullptr; // a child
    double m_scale = 0;

    HistoryFeed m_feed;
    QTimer m_runningTimer; // the running block's elapsed time, once a second

    bool m_followLiveEnd = false;
    int m_lastPainted = 0;

    double m_scroll = 0; // whole pixels
    ScrollBarMapping m_bar;
    bool m_movingBar = false; // the bar moves because the list did, not the user
    // The place being restored, set again while outputs above it are still indexed
    // (until the user scrolls), and the places of the instances not shown.
    std::optional<Place> m_restoring;
    std::map<std::weak_ptr<SorrelTerminalInstance>, Place, std::owner_less<>> m_places;
};

} // namespace sorrel::ui
