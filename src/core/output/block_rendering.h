// The work behind a block's output that needs none of what the views read: the string
// filter, the block screen, and the text and runs of rows as they become final. It may run
// on a thread of its own; what it built is handed over as publications, which the block's
// output (on the views' thread) appends to the document and the look the views read.
#pragma once

#include "core/output/block_output.h"

#include <QString>
#include <QStringView>
#include <memory>
#include <span>
#include <vector>

namespace sorrel {

// Builds text and runs from rows in order. Its containers hold what was built since the
// last hand-over; positions in them (line starts, run indexes, keep) count from the block's
// first character, so the bases say how much went before.
struct BlockTextBuilder
{
    QString *text = nullptr;
    std::vector<BlockLook::Line> *lines = nullptr;
    std::vector<StyleRun> *runs = nullptr;
    qsizetype textBase = 0;
    size_t linesBase = 0;
    size_t runsBase = 0;
    QString open; // the text of wrapped rows whose line goes on
    std::vector<StyleRun> openRuns;
    int openColumns = 0;
    qsizetype keep = 0; // where the last line with text ends
    bool broke = false; // a long open line was broken

    qsizetype position() const { return textBase + text->size(); }
    size_t lineCount() const { return linesBase + lines->size(); }
    size_t runCount() const { return runsBase + runs->size(); }
    bool lineIsOpen() const { return !open.isEmpty() || !openRuns.empty(); }
    void add(const BlockRow &row, bool mayBreak);
    // A row of ASCII in the default style (BlockScreen::plainRow).
    void addPlain(QLatin1StringView row, bool wrapped, bool mayBreak);
    void endLine(bool hadText);
    // Ends a line whose text and runs are given, not the open line.
    template <typename Line, typename Runs>
    void endLine(Line line, const Runs &lineRuns, bool hadText);
};

// What was built since the last hand-over, and the screen's rows as they were then.
struct BlockPublication
{
    QString committed; // final lines, each ending in LF
    std::vector<BlockLook::Line> lines;
    std::vector<StyleRun> runs;
    bool hasTail = false; // the tail below was read again
    std::shared_ptr<QString> tail;
    std::vector<BlockLook::Line> tailLines;
    std::vector<StyleRun> tailRuns;
    qsizetype clearStart = -1;
    std::vector<BlockStyle> styles; // new since the last hand-over
    std::vector<QString> links;     // likewise, by id
    qint64 screenBytes = 0;

    // Takes a later publication in after this one.
    void merge(BlockPublication &&later);
};

class BlockRendering
{
public:
    BlockRendering();

    // What the command printed, in pieces cut anywhere.
    void feed(QStringView text);
    void takeFrozenRows();
    // The line the builder holds open ended after its rows were taken.
    bool openLineEnded() const;
    // Hands over what was built; with `withTail`, the screen's rows too when they changed.
    BlockPublication publish(bool withTail);
    // Starts again on a new screen, after `textBase` characters kept, of which the first
    // `keep` end with text; the filter's state (a string cut at the chunk's end) goes on.
    void restart(qsizetype textBase, qsizetype keep);

    BlockScreen &screen() { return *m_screen; }
    const BlockScreen &screen() const { return *m_screen; }
    BlockTextBuilder &builder() { return m_builder; }
    qint64 rowsTaken() const { return m_rowsTaken; }
    void setClearStart(qsizetype at) { m_clearStart = at; }

    // Where the screen's rows were last let go of, at a line's end: what had been built
    // from the rows before it.
    struct Released
    {
        qint64 rows = 0;
        qsizetype chars = 0;
        qsizetype keep = 0;
        size_t lines = 0;
        size_t runs = 0;
    };
    const Released &released() const { return m_released; }

private:
    // Strings other than links (titles, DCS, APC, ...) are kept from the screen, and one
    // left open ends at its line, as in blocks' text.
    QString filter(QStringView text);
    enum class StringState : quint8
    {
        Text,
        Escape,
        Head, // ESC ] seen: is it a link?
        Link, // inside OSC 8, passed on
        LinkEscape,
        Skip, // inside another string
        SkipEscape,
    };
    StringState m_state = StringState::Text;
    QString m_head;
    char16_t m_lastInString = 0;

    std::unique_ptr<BlockScreen> m_screen;
    // What was built since the last hand-over.
    QString m_text;
    std::vector<BlockLook::Line> m_lines;
    std::vector<StyleRun> m_runs;
    BlockTextBuilder m_builder;
    qint64 m_rowsTaken = 0;
    Released m_released;
    qsizetype m_clearStart = -1;
    quint32 m_stylesSent = 0;
    quint32 m_linksSent = 0;
    quint64 m_tailChange = ~quint64(0);
    qsizetype m_tailBase = -1;
};

} // namespace sorrel
