// The find bar's matches as the painter draws them: a tint under every match, a stronger
// one under the current match, in the cells the matched characters show in.
#include "core/output/history_search.h"
#include "ui/history/history_painter.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace sorrel::ui {

namespace {

// The first match that ends after `offset`; matches never overlap, so their ends are in
// order too.
std::deque<SearchMatch>::const_iterator firstEndingAfter(const std::deque<SearchMatch> &matches,
                                                         qsizetype offset)
{
    return std::partition_point(matches.begin(), matches.end(), [&](const SearchMatch &match) {
        return match.from + match.length <= offset;
    });
}

} // namespace

void HistoryPainter::paintMatches(QPainter &painter, const Scene &scene, int index,
                                  const HistoryRow &row, const HistoryLayout::Span &span,
                                  double textLeft, double rowTop) const
{
    const std::deque<SearchMatch> &matches = scene.search->matchesIn(index, SearchPart::Output);
    if (matches.empty() || span.from >= span.to)
        return;
    const HistoryMetrics &m = scene.layout.metrics();
    const std::optional<SearchMatch> &current = scene.search->current();
    const auto colourOf = [&](const SearchMatch &match) {
        return current && *current == match ? theme::findCurrent() : theme::findMatch();
    };
    const auto fill = [&](qsizetype from, qsizetype to, const QColor &colour) {
        if (from < to)
            painter.fillRect(QRectF(textLeft + (from - span.from) * m.advance, rowTop,
                                    (to - from) * m.advance, m.lineHeight),
                             colour);
    };
    const qsizetype start = row.line.start;
    const DisplayLine *display = row.line.display.get();
    if (!display) {
        // Each character in a column of its own.
        for (auto it = firstEndingAfter(matches, start + span.from);
             it != matches.end() && it->from < start + span.to; ++it)
            fill(std::clamp(it->from - start, span.from, span.to),
                 std::clamp(it->from + it->length - start, span.from, span.to), colourOf(*it));
        return;
    }
    // A cell shows with the character it holds; after overwrites those need not lie in
    // order, so each cell looks up its match.
    const auto &cells = display->cells();
    const SearchMatch *runMatch = nullptr;
    qsizetype runFrom = span.from;
    for (qsizetype c = span.from; c <= span.to; ++c) {
        const SearchMatch *in = nullptr;
        if (c < span.to) {
            const qsizetype at = start + cells[size_t(c)].from;
            const auto it = firstEndingAfter(matches, at);
            if (it != matches.end() && it->from <= at)
                in = &*it;
        }
        if (in == runMatch)
            continue;
        if (runMatch)
            fill(runFrom, c, colourOf(*runMatch));
        runMatch = in;
        runFrom = c;
    }
}

void HistoryPainter::paintCommandMatches(QPainter &painter, const Scene &scene, int index,
                                         const QString &command, double x, double limit,
                                         double top) const
{
    const std::deque<SearchMatch> &matches = scene.search->matchesIn(index, SearchPart::Command);
    if (matches.empty())
        return;
    const QFontMetricsF metrics(m_headerFont, m_device);
    const std::optional<SearchMatch> &current = scene.search->current();
    const double height = scene.layout.metrics().headerHeight;
    for (const SearchMatch &match : matches) {
        const double left = x + metrics.horizontalAdvance(command.left(match.from));
        if (left >= limit)
            break; // elided
        const double right = std::min(
            limit, left + metrics.horizontalAdvance(command.mid(match.from, match.length)));
        painter.fillRect(QRectF(left, top, right - left, height),
                         current && *current == match ? theme::findCurrent() : theme::findMatch());
    }
}

} // namespace sorrel::ui
