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

class QObject;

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
    friend class BlockRendering;
    friend struct BlockTextBuilder;
    friend struct BlockPublication;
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
    std::vector<BlockStyle> m_styles; // by id
    std::vector<QString> m_links;     // link targets, by id
    qsizetype m_clearStart = -1;
};

struct BlockPublication;
class BlockRendering;

class BlockOutput
{
public:
    BlockOutput();
    ~BlockOutput();
    BlockOutput(const BlockOutput &) = delete;
    BlockOutput &operator=(const BlockOutput &) = delete;

    // From now on what is fed is rendered on a worker thread, beside the views' thread:
    // `published` runs on this thread (the one that made it) when more is ready for
    // latest(). Without it, feed() renders before it returns.
    void renderAside(std::function<void()> published);
    // From now on what is fed is rendered before feed() returns, as at first.
    void renderHere();

    // What the command printed, in pieces cut anywhere.
    void feed(QStringView text);
    // What the views show while it runs: the final lines, then the screen's rows; all that
    // was fed so far.
    LiveText snapshot();
    // Likewise, but as far as the worker has got (all that was fed, when rendered here).
    // Throws std::bad_alloc once when memory ran out on the worker, which then dropped
    // what it had not rendered.
    LiveText latest();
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
    const BlockScreen &screen();
    // The cursor is not at a line's start: a note of the views' own starts a new line.
    bool lineOpen();

    // For the budget for held output: keeps the whole lines of the first `headChars`
    // characters, then the line `line(lines, characters)` gives for what went, then the
    // screen's rows; the colours of what is kept go with the rest. Returns the characters
    // that went (0: nothing to spare).
    qsizetype elideMiddle(qsizetype headChars, const std::function<QString(qint64, qint64)> &line);

    // Lines of final rows longer than this are shown broken while the command runs, so that
    // a line that never ends costs each frame no more than this.
    static constexpr qsizetype kLongestOpenLine = 1 << 16;
    // Fed text the worker has not taken yet, in UTF-16 units, past which feed() waits.
    static constexpr qsizetype kMostAside = 1 << 20;

private:
    class Aside;
    // Waits until the worker has rendered all that was fed, and takes what it published:
    // the rendering is then this thread's until the next feed.
    void settle();
    void apply(BlockPublication &&publication);
    void wake(); // the worker published
    void stopAside();


    std::unique_ptr<BlockRendering> m_render;
    std::unique_ptr<Aside> m_aside; // null: rendered as fed
    std::unique_ptr<QObject> m_notifier;
    std::function<void()> m_onPublished;
    std::shared_ptr<BlockLook> m_look;
    std::shared_ptr<LiveDocument> m_doc;
    qint64 m_screenBytes = 0;
    LiveText m_published;
};

} // namespace sorrel
