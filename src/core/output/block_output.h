// The output of an integrated shell's command as a terminal lays it out: a block screen fed
// exactly what the command printed, the text of its rows kept for the views as they become
// final, and their colours and styles as runs per line, which outlive the screen.
#pragma once

#include "core/output/live_text.h"
#include "vt/block_screen.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace sorrel {

// The look of a block's text, line by line: each line that has styled cells keeps its runs
// in display columns from the line's start (rows the terminal wrapped joined into one).
class BlockLook
{
public:
    // Runs of the line that starts at `lineStart` in the block's text; empty when plain.
    std::span<const StyleRun> runsOf(qsizetype lineStart) const;
    const BlockStyle &style(quint32 id) const;
    // The target of an OSC 8 link (BlockStyle::link); empty for 0 or one not known.
    QString linkTarget(quint32 link) const;
    // Where the line after the last clear starts in the text; -1 when nothing cleared.
    qsizetype clearStart() const { return m_clearStart; }
    bool isPlain() const { return m_lines.empty() && m_tailLines.empty(); }
    qint64 bytesHeld() const;

private:
    friend class BlockOutput;
    struct Line
    {
        qsizetype start = 0;
        quint32 first = 0;
        quint32 count = 0;
    };
    static std::span<const StyleRun> find(const std::vector<Line> &lines,
                                          const std::vector<StyleRun> &runs, qsizetype start);

    std::vector<Line> m_lines; // of final lines, by start
    std::vector<StyleRun> m_runs;
    std::vector<Line> m_tailLines; // of the lines still on the screen, as last published
    std::vector<StyleRun> m_tailRuns;
    std::shared_ptr<const BlockScreen> m_screen; // styles while the command runs
    std::vector<BlockStyle> m_styles;            // styles once it has ended
    std::vector<QString> m_links;                // link targets once it has ended, by id
    qsizetype m_clearStart = -1;
};

class BlockOutput
{
public:
    BlockOutput();
    BlockOutput(const BlockOutput &) = delete;
    BlockOutput &operator=(const BlockOutput &) = delete;

    // What the command printed, in pieces cut anywhere.
    void feed(QStringView text);
    // What the views show while it runs: the final lines, then the screen's rows.
    LiveText snapshot();
    std::shared_ptr<const BlockLook> look() const { return m_look; }

    // The command ended: the block's text (each row without its trailing blanks, wrapped
    // rows joined, as a copy gives it) and its look. Nothing more may be fed.
    struct Result
    {
        QString text;
        std::shared_ptr<const BlockLook> look; // null when the text has no style at all
    };
    Result finish();

    qint64 bytesHeld() const;
    const BlockScreen &screen() const { return *m_screen; }
    // The cursor is not at a line's start: a note of the views' own starts a new line.
    bool lineOpen() const { return m_screen->cursorColumn() > 0; }

    // For the budget for held output: keeps the whole lines of the first `headChars`
    // characters, then the line `line(lines, characters)` gives for what went, then the
    // screen's rows; the colours of what is kept go with the rest. Returns the characters
    // that went (0: nothing to spare).
    qsizetype elideMiddle(qsizetype headChars, const std::function<QString(qint64, qint64)> &line);

    // Lines of final rows longer than this are shown broken while the command runs, so that
    // a line that never ends costs each frame no more than this.
    static constexpr qsizetype kLongestOpenLine = 1 << 16;

private:
    // Builds text and runs from rows in order.
    struct Builder
    {
        QString *text = nullptr;
        std::vector<BlockLook::Line> *lines = nullptr;
        std::vector<StyleRun> *runs = nullptr;
        QString open; // the text of wrapped rows whose line goes on
        std::vector<StyleRun> openRuns;
        int openColumns = 0;
        qsizetype keep = 0; // where the last line with text ends
        bool broke = false; // a long open line was broken
        void add(const BlockRow &row, bool mayBreak);
        void endLine(bool hadText);
        // Ends a line whose text and runs are given, not the open line.
        template <typename Runs> void endLine(QStringView line, const Runs &lineRuns, bool hadText);
    };
    void takeFrozenRows();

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

    std::shared_ptr<BlockScreen> m_screen;
    std::shared_ptr<BlockLook> m_look;
    std::shared_ptr<LiveDocument> m_doc;
    Builder m_builder;
    qint64 m_rowsTaken = 0;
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
    Released m_released;
    qsizetype m_clearRow = -1;
    quint64 m_publishedChange = ~quint64(0);
    LiveText m_published;
};

} // namespace sorrel
