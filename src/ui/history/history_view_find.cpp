// The history view's part in find: the texts it shows, searched as they are, and the
// scrolling that brings a match into view.
#include "core/workspace/terminal_state.h"
#include "ui/history/history_view.h"

#include <algorithm>
#include <cmath>

namespace sorrel::ui {

void HistoryView::setSearch(const HistorySearch *search)
{
    m_search = search;
    viewport()->update();
}

std::vector<HistorySearch::Document> HistoryView::searchDocuments() const
{
    std::vector<HistorySearch::Document> documents;
    if (!m_instance)
        return documents;
    const int count = std::min<int>(m_layout.count(), int(m_instance->blocks.size()));
    documents.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const HistoryEntry &entry = m_layout.entry(i);
        // A completed output is shared, not copied; a running one is taken as it is now.
        documents.push_back({m_instance->blocks[i].command(),
                             entry.showsCompleted() ? entry.output : entry.fullText()});
    }
    return documents;
}

double HistoryView::matchTop(const SearchMatch &match) const
{
    const HistoryEntry &entry = m_layout.entry(match.block);
    if (match.part == SearchPart::Command || !entry.hasBox())
        return m_layout.top(match.block);
    const qsizetype at = std::clamp<qsizetype>(match.from, 0, entry.length());
    qint64 row = 0;
    if (at >= entry.tailStart()) {
        const HistoryLine tail = entry.tailLine();
        row = entry.index.rows() + m_layout.unreadRows(entry) +
              m_layout.rowInLineOf(tail, std::min(at - tail.start, tail.cells.size()));
    } else if (at < entry.index.end()) {
        const QStringView text = entry.text();
        const qsizetype lineStart = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
        const HistoryLine line = entry.lineAt(lineStart);
        row = entry.index.rowOfLine(text, lineStart) +
              m_layout.rowInLineOf(line, std::min(at - lineStart, line.cells.size()));
    } else {
        // Not read yet: as far into the estimated rows as it is into the unread text.
        const double unread = double(entry.tailStart() - entry.index.end());
        row = entry.index.rows() + qint64(double(m_layout.unreadRows(entry)) *
                                          double(at - entry.index.end()) / std::max(1.0, unread));
    }
    return m_layout.textTop(match.block) + double(row) * m_layout.metrics().lineHeight;
}

void HistoryView::revealMatch(const SearchMatch &match)
{
    if (match.block < 0 || match.block >= m_layout.count())
        return;
    m_restoring.reset(); // the match wins over a place being restored
    m_followLiveEnd = false;
    const double lineHeight = m_layout.metrics().lineHeight;
    const double page = viewport()->height();
    // Rows counted once they come into view move the match a little: a second pass puts
    // it where the counted rows say.
    for (int pass = 0; pass < 2; ++pass) {
        const double top = matchTop(match);
        if (pass > 0 && top >= m_scroll && top + lineHeight <= m_scroll + page)
            break;
        scrollTo(top - std::floor((page - lineHeight) / 2));
        countBeforeShowing();
    }
    viewport()->update();
}

} // namespace sorrel::ui
