// Paints the command history over its layout: each block's header (breadcrumb, command,
// result, time, copy button), its output box with the rows inside the clip and the
// selection on them, and the divider under it. It owns the fonts, and tells the layout
// the metrics they give.
#pragma once

#include "ui/history/block_text.h"
#include "ui/history/history_layout.h"
#include "ui/history/sticky_header.h"

#include <QFont>
#include <QList>
#include <QRectF>

class QPainter;
class QPaintDevice;

namespace sorrel {
class SorrelTerminalInstance;
class CommandBlock;
class HistorySearch;
} // namespace sorrel

namespace sorrel::ui {

class HistorySelection;

class HistoryPainter
{
public:
    // The fonts at a zoom of `scale` for a device of `dpi`, measured on `device` (which
    // outlives the painter). Returns the metrics they give, for the layout.
    HistoryMetrics setFonts(double scale, int dpi, const QPaintDevice *device);
    const QFont &headerFont() const { return m_headerFont; }
    const QFont &outputFont() const { return m_outputFont; }
    const QFont &timeFont() const { return m_timeFont; }

    // What one paint reads; coordinates of the viewport are content ones less `scroll`.
    struct Scene
    {
        const HistoryLayout &layout;
        const SorrelTerminalInstance *instance;
        const HistorySelection &selection;
        double scroll = 0;
        double height = 0; // of the viewport
        int selectedBlock = -1;
        PinnedHeader pinned;
        const HistorySearch *search = nullptr; // the find bar's matches, when it is open
    };
    // Paints what meets the clip; returns the blocks painted.
    int paint(QPainter &painter, const Scene &scene, const QRectF &clip) const;

    // Where the header's right-hand parts go, from the right: the time, the command's
    // result, the copy button. x positions relative to the viewport.
    struct HeaderLayout
    {
        double timeX = 0;
        double resultX = 0;
        QRectF copy;          // its top is 0: add the header's top
        double textLimit = 0; // the breadcrumb and command end before this
    };
    HeaderLayout headerLayout(const CommandBlock &block, const SorrelTerminalInstance &instance,
                              const HistoryMetrics &metrics) const;

private:
    void paintBlock(QPainter &painter, const Scene &scene, int index, double top,
                    const QRectF &clip) const;
    void paintHeader(QPainter &painter, const Scene &scene, int index, const CommandBlock &block,
                     double top) const;
    // The pinned header over the top of the view, on the page's colour.
    void paintPinned(QPainter &painter, const Scene &scene, const QRectF &clip) const;
    // The selected block's mark: a tint behind it (`outline` false) or its edge.
    void paintBlockMark(QPainter &painter, const Scene &scene, int index, double top,
                        bool outline) const;
    // The box and the rows in it; returns the box's bottom.
    double paintBox(QPainter &painter, const Scene &scene, int index, double top,
                    const QRectF &clip) const;
    void paintRows(QPainter &painter, const Scene &scene, int index, double textTop, qint64 rows,
                   const QRectF &clip) const;
    // The text of one row: runs of narrow cells drawn together, each wide cell at its own
    // two columns, so that the font's own widths never move a column.
    void paintText(QPainter &painter, const HistoryRow &row, const HistoryLayout::Span &span,
                   double textLeft, double baseline, double advance) const;
    // The same for a row of a program's output with colours and styles: each run of the
    // same style drawn with its colours and font.
    void paintStyled(QPainter &painter, const HistoryRow &row, const HistoryLayout::Span &span,
                     const BlockLook &look, double textLeft, double rowTop, double advance,
                     double lineHeight) const;
    void paintSelection(QPainter &painter, const Scene &scene, int index, const HistoryRow &row,
                        const HistoryLayout::Span &span, double textLeft, double rowTop) const;
    // The find bar's matches under a row's text, and under the command in a header.
    void paintMatches(QPainter &painter, const Scene &scene, int index, const HistoryRow &row,
                      const HistoryLayout::Span &span, double textLeft, double rowTop) const;
    void paintCommandMatches(QPainter &painter, const Scene &scene, int index,
                             const QString &command, double x, double limit,
                             double top) const;
    void paintDivider(QPainter &painter, const HistoryMetrics &metrics, double y,
                      const QRectF &clip) const;
    // The header's result: status and duration once done; while the command runs, an
    // activity mark and the time so far.
    QList<TextRun> resultRuns(const CommandBlock &block,
                              const SorrelTerminalInstance &instance) const;

    const QPaintDevice *m_device = nullptr;
    QFont m_headerFont, m_outputFont, m_timeFont;
    double m_headerAscent = 0, m_outputAscent = 0;
    double m_timeHeight = 0, m_timeAscent = 0;
};

} // namespace sorrel::ui
