// The command history of the active instance: one view per command block (header with
// breadcrumb, command and time; the output box, live while the block runs), painted by
// one widget that lays out only what it must and paints only what is on screen, so long
// histories and fast output stay cheap. Large outputs are read, and wrapped again at a
// new width, a slice per event-loop turn: rows not counted yet are estimated, what is on
// screen is counted first, and the line at the top of the screen stays in place as the
// estimates above it come right. Output text is selectable and copyable. Each
// instance's place in its history is kept while another one is shown.
#pragma once

#include "block_text.h"
#include "handles.h"
#include "scroll_bar_mapping.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <functional>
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
    // Logical pixels of the block layout.
    static constexpr double kSideMargin = 16;
    static constexpr double kTopMargin = 12;
    static constexpr double kHeaderGap = 6;
    static constexpr double kBoxPadding = 10;
    static constexpr double kDividerGap = 8;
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
    // The copy button of a block's header, in viewport coordinates.
    QRectF copyButtonRect(int block) const;
    // The block whose copy button is at this viewport point, or -1.
    int copyButtonAt(const QPointF &viewportPos) const;

    // What is shown, for tests and benchmarks.
    int blockCount() const { return int(m_entries.size()); }
    bool hasOutputBox(int block) const;
    QString outputText(int block) const;
    QRectF blockRect(int block) const; // in content coordinates
    qint64 rowCount(int block) const;
    int columns() const { return m_columns; } // cells of a row of output
    double contentHeight() const;
    int lastPaintedBlocks() const { return m_lastPainted; }
    const QFont &headerFont() const { return m_headerFont; }
    const QFont &outputFont() const { return m_outputFont; }
    const QFont &timeFont() const { return m_timeFont; }
    // Applies live output that is waiting for the next frame.
    void flushLiveOutput();
    bool hasLiveOutputPending() const { return m_flushTimer.isActive(); }
    // Whether an output is still being indexed or wrapped, a slice per turn.
    bool isIndexing() const;
    // Instances shown before whose place in the history is kept for their return.
    int rememberedPlaces() const { return int(m_places.size()); }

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
    struct Entry;
    struct Hit
    {
        int block = -1;
        qsizetype offset = 0;
    };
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
        const Entry *entry = nullptr; // the view of that block then
        double blockOffset = 0;       // the block's top, from the top of the screen
        qsizetype lineStart = -1;     // the row's line (-1: the block's top is kept)
        qsizetype at = 0;             // the row's first character
        double offset = 0;            // the row's top, from the top of the screen
    };
    struct RowPlace;

    // An output is indexed, or its estimated rows counted, this many characters at a
    // time, and slices go on within one event-loop turn for at most this long.
    static constexpr qsizetype kIndexSlice = 1 << 18;
    static constexpr qsizetype kCountSlice = 1 << 18;
    static constexpr qint64 kIndexBudgetMs = 5;
    // Characters a row holds, for text not read yet when nothing has been read.
    static constexpr double kCharsPerRow = 40;

    std::unique_ptr<Entry> makeEntry(const CommandBlock &block, const QElapsedTimer &turn);
    bool adoptCompleted(Entry &entry, const CommandBlock &block);
    bool indexWithin(Entry &entry, const QElapsedTimer &turn);
    void continueIndexing();
    void advanceIndexing(const QElapsedTimer &turn);
    std::vector<int> indexingOrder() const;
    void applyLive(Entry &entry, const QElapsedTimer &turn);
    void reflowRows(Entry &entry) const;
    qint64 rowsOf(const Entry &entry) const;
    qint64 unreadRows(const Entry &entry) const;
    RowPlace placeOfRow(const Entry &entry, qint64 row) const;
    double heightOf(const Entry &entry) const;
    double textTop(int block) const;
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
    void scheduleFlush();
    void clearEntries();
    Hit hitTest(const QPoint &viewportPos, int onlyBlock = -1) const;
    void paintEntry(QPainter &painter, int index, double top, const QRectF &clip);
    // Where the header's right-hand parts go, from the right: the time, the command's
    // result, the copy button. x positions relative to the viewport.
    struct HeaderLayout
    {
        double timeX = 0;
        double resultX = 0;
        QRectF copy;          // its top is 0: add the header's top
        double textLimit = 0; // the breadcrumb and command end before this
    };
    HeaderLayout headerLayout(const CommandBlock &block) const;
    // The header's result: status and duration once done; while the command runs, an
    // activity mark and the time so far.
    QList<TextRun> resultRuns(const CommandBlock &block) const;
    bool isRunning(const CommandBlock &block) const;
    void paintHeader(QPainter &painter, const CommandBlock &block, double top);

    SorrelTerminalState &m_state;
    std::shared_ptr<SorrelTerminalInstance> m_instance;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::vector<double> m_tops; // top of each entry in content coordinates; one past the end
    double m_scale = 0;

    QFont m_headerFont, m_outputFont, m_timeFont;
    double m_headerHeight = 0, m_headerAscent = 0;
    double m_lineHeight = 0, m_outputAscent = 0, m_advance = 1;
    double m_timeHeight = 0, m_timeAscent = 0;
    int m_columns = 80;
    double m_charsPerRow = kCharsPerRow; // of the last output read to its end

    QTimer m_flushTimer;
    QTimer m_indexTimer;
    QTimer m_runningTimer; // the running block's elapsed time, once a second
    QElapsedTimer m_sinceFlush;

    // Selection within one block's output: anchor and cursor as text offsets.
    int m_selBlock = -1;
    qsizetype m_selAnchor = 0, m_selCursor = 0;
    bool m_selecting = false;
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
