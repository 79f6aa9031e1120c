// The command history of the active instance: one view per command block (header with
// breadcrumb, command and time; the output box, live while the block runs), painted by
// one widget that lays out only what it must and paints only what is on screen, so long
// histories and fast output stay cheap. Output text is selectable and copyable.
#pragma once

#include "handles.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <functional>
#include <limits>
#include <memory>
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

    explicit HistoryView(SorrelTerminalState &state, QWidget *parent = nullptr);
    ~HistoryView() override;

    // Brings the views in line with the active instance's blocks: new blocks are added at
    // the end, a running block that completed is replaced, and the rest is kept.
    void sync();

    // ScrollTarget: the history handle moves the list through these.
    double maxScrollExtent() const override;
    void jumpTo(double offset) override;

    // Whether a press at this viewport point lands on output text (and selects it).
    bool isSelectableAt(const QPoint &viewportPos) const;
    QString selectedText() const;
    void copySelection() const;

    // What is shown, for tests and benchmarks.
    int blockCount() const { return int(m_entries.size()); }
    bool hasOutputBox(int block) const;
    QString outputText(int block) const;
    QRectF blockRect(int block) const; // in content coordinates
    int rowCount(int block) const;
    double contentHeight() const;
    int lastPaintedBlocks() const { return m_lastPainted; }
    const QFont &headerFont() const { return m_headerFont; }
    const QFont &outputFont() const { return m_outputFont; }
    const QFont &timeFont() const { return m_timeFont; }
    // Applies live output that is waiting for the next frame.
    void flushLiveOutput();
    bool hasLiveOutputPending() const { return m_flushTimer.isActive(); }
    // Whether a completed block's output is still being indexed, a slice per turn.
    bool isIndexing() const;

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

    // A completed output is indexed this many characters at a time, and slices go on
    // within one event-loop turn for at most this long.
    static constexpr qsizetype kIndexSlice = 1 << 20;
    static constexpr qint64 kIndexBudgetMs = 8;
    static constexpr qint64 kMaxRows = std::numeric_limits<int>::max();

    std::unique_ptr<Entry> makeEntry(const CommandBlock &block);
    bool indexSome(Entry &entry, qsizetype characters) const;
    void continueIndexing();
    void applyLive(Entry &entry);
    void reflowRows(Entry &entry) const;
    int rowsOf(const Entry &entry) const;
    double heightOf(const Entry &entry) const;
    void relayoutFrom(int first);
    void keepingEndInView(const std::function<void()> &change);
    void updateMetrics();
    void updateScrollRange();
    void scheduleFlush();
    void clearEntries();
    Hit hitTest(const QPoint &viewportPos, int onlyBlock = -1) const;
    void paintEntry(QPainter &painter, int index, double top, const QRectF &clip);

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

    QTimer m_flushTimer;
    QTimer m_indexTimer;
    QElapsedTimer m_sinceFlush;

    // Selection within one block's output: anchor and cursor as text offsets.
    int m_selBlock = -1;
    qsizetype m_selAnchor = 0, m_selCursor = 0;
    bool m_selecting = false;
    bool m_followLiveEnd = false;
    int m_lastPainted = 0;
};

} // namespace sorrel::ui
