#include "core/output/block_output.h"

#include "core/output/block_rendering.h"

#include <QObject>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace sorrel {

namespace {

} // namespace

std::span<const StyleRun> BlockLook::find(const std::vector<Line> &lines,
                                          const std::vector<StyleRun> &runs, qsizetype start)
{
    const auto at = std::lower_bound(lines.begin(), lines.end(), start,
                                     [](const Line &l, qsizetype s) { return l.start < s; });
    if (at == lines.end() || at->start != start)
        return {};
    return std::span<const StyleRun>(runs).subspan(at->first, at->count);
}

std::span<const StyleRun> BlockLook::runsOf(qsizetype lineStart) const
{
    const std::span<const StyleRun> final = find(m_lines, m_runs, lineStart);
    return final.empty() ? find(m_tailLines, m_tailRuns, lineStart) : final;
}

const BlockStyle &BlockLook::style(quint32 id) const
{
    static const BlockStyle plain;
    return id < m_styles.size() ? m_styles[id] : plain;
}

QString BlockLook::linkTarget(quint32 link) const
{
    return link < m_links.size() ? m_links[link] : QString();
}

qint64 BlockLook::bytesHeld() const
{
    return qint64(m_lines.capacity() * sizeof(Line) + m_runs.capacity() * sizeof(StyleRun) +
                  m_tailLines.capacity() * sizeof(Line) + m_tailRuns.capacity() * sizeof(StyleRun) +
                  m_styles.capacity() * sizeof(BlockStyle) + m_links.capacity() * sizeof(QString));
}

// The fed text waiting for the worker thread, and what it published for the views' thread.
// The rendering is the worker's while it is busy or text waits, and the owner's otherwise.
class BlockOutput::Aside
{
public:
    void loop();
    bool idle() const { return !busy && input.isEmpty(); }

    BlockRendering *render = nullptr;
    QObject *notifier = nullptr; // lives on the owner's thread, as long as the owner
    BlockOutput *owner = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable work;    // text waits, or the worker is to stop
    std::condition_variable changed; // text was taken, or a batch is done
    QString input;
    bool busy = false;
    bool stopping = false;
    bool notified = false;
    bool failed = false; // memory ran out on the worker; latest() says so
    std::optional<BlockPublication> pending;
};

void BlockOutput::Aside::loop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return stopping || !input.isEmpty(); });
        if (stopping)
            return;
        QString batch;
        batch.swap(input);
        busy = true;
        lock.unlock();
        changed.notify_all();
        bool ranOut = false;
        try {
            render->feed(batch);
            BlockPublication publication = render->publish(true);
            const std::lock_guard published(mutex);
            if (pending)
                pending->merge(std::move(publication));
            else
                pending = std::move(publication);
        } catch (const std::bad_alloc &) {
            ranOut = true;
        }
        batch = QString();
        lock.lock();
        if (ranOut) {
            // What waits goes too; running out of memory is handled on the views'
            // thread, as for output rendered there.
            failed = true;
            input.clear();
        }
        busy = false;
        changed.notify_all();
        if (!std::exchange(notified, true)) {
            QMetaObject::invokeMethod(
                notifier, [o = owner] { o->wake(); }, Qt::QueuedConnection);
        }
    }
}

BlockOutput::BlockOutput()
    : m_render(std::make_unique<BlockRendering>()), m_look(std::make_shared<BlockLook>()),
      m_doc(std::make_shared<LiveDocument>())
{
}

BlockOutput::~BlockOutput()
{
    stopAside();
}

void BlockOutput::stopAside()
{
    if (!m_aside)
        return;
    // What waits is not rendered; the batch under way is, so the rendering outlives it.
    {
        const std::lock_guard lock(m_aside->mutex);
        m_aside->stopping = true;
        m_aside->input.clear();
    }
    m_aside->work.notify_all();
    m_aside->thread.join();
    m_aside.reset();
}

void BlockOutput::renderAside(std::function<void()> published)
{
    m_onPublished = std::move(published);
    if (m_aside)
        return;
    if (!m_notifier)
        m_notifier = std::make_unique<QObject>();
    auto aside = std::make_unique<Aside>();
    aside->render = m_render.get();
    aside->notifier = m_notifier.get();
    aside->owner = this;
    try {
        aside->thread = std::thread([a = aside.get()] { a->loop(); });
    } catch (const std::system_error &) {
        return; // no thread to be had: rendered here, as before
    }
    m_aside = std::move(aside);
}

void BlockOutput::renderHere()
{
    settle();
    // A wake still on its way finds no worker.
    stopAside();
}

void BlockOutput::wake()
{
    if (!m_aside)
        return;
    {
        const std::lock_guard lock(m_aside->mutex);
        m_aside->notified = false;
    }
    if (m_onPublished)
        m_onPublished();
}

void BlockOutput::feed(QStringView text)
{
    if (!m_aside) {
        m_render->feed(text);
        apply(m_render->publish(false));
        return;
    }
    {
        std::unique_lock lock(m_aside->mutex);
        // A worker that falls behind holds the feeder back, as a terminal holds back a
        // program that prints faster than it can show.
        m_aside->changed.wait(lock, [this] { return m_aside->input.size() < kMostAside; });
        m_aside->input += text;
    }
    m_aside->work.notify_one();
}

void BlockOutput::settle()
{
    if (!m_aside)
        return;
    std::optional<BlockPublication> publication;
    {
        std::unique_lock lock(m_aside->mutex);
        m_aside->changed.wait(lock, [this] { return m_aside->idle(); });
        publication.swap(m_aside->pending);
    }
    if (publication)
        apply(std::move(*publication));
}

void BlockOutput::apply(BlockPublication &&p)
{
    if (m_doc->committed.isEmpty())
        m_doc->committed = std::move(p.committed);
    else
        m_doc->committed += p.committed;
    BlockLook &look = *m_look;
    look.m_lines.insert(look.m_lines.end(), p.lines.begin(), p.lines.end());
    look.m_runs.insert(look.m_runs.end(), p.runs.begin(), p.runs.end());
    look.m_styles.insert(look.m_styles.end(), p.styles.begin(), p.styles.end());
    look.m_links.insert(look.m_links.end(), std::make_move_iterator(p.links.begin()),
                        std::make_move_iterator(p.links.end()));
    look.m_clearStart = p.clearStart;
    m_screenBytes = p.screenBytes;
    if (!p.hasTail)
        return;
    look.m_tailLines = std::move(p.tailLines);
    look.m_tailRuns = std::move(p.tailRuns);
    LiveText text;
    text.m_doc = m_doc;
    text.m_committed = m_doc->committed.size();
    text.m_text = std::move(p.tail);
    text.m_start = 0;
    text.m_end = text.m_text->size();
    m_published = text;
}

LiveText BlockOutput::snapshot()
{
    settle();
    apply(m_render->publish(true));
    return m_published;
}

LiveText BlockOutput::latest()
{
    if (!m_aside)
        return snapshot();
    std::optional<BlockPublication> publication;
    bool failed = false;
    {
        const std::lock_guard lock(m_aside->mutex);
        publication.swap(m_aside->pending);
        failed = std::exchange(m_aside->failed, false);
    }
    if (publication)
        apply(std::move(*publication));
    if (failed)
        throw std::bad_alloc();
    return m_published;
}

const BlockScreen &BlockOutput::screen()
{
    settle();
    return m_render->screen();
}

bool BlockOutput::lineOpen()
{
    settle();
    return m_render->screen().cursorColumn() > 0;
}

BlockOutput::Result BlockOutput::finish()
{
    settle();
    BlockRendering &render = *m_render;
    BlockScreen &screen = render.screen();
    BlockTextBuilder &builder = render.builder();
    screen.finish();
    render.takeFrozenRows();
    // A clear with nothing after it (`clear` alone) leaves no row to mark it.
    if (screen.lastClearRow() >= render.rowsTaken())
        render.setClearStart(builder.position());
    if (builder.lineIsOpen())
        builder.endLine(true);
    apply(render.publish(false));
    BlockLook &look = *m_look;
    // The text is the document's own buffer when no view reads past its end: the views
    // then take the completed output as the text they show, held once rather than twice.
    QString text;
    if (!builder.broke && builder.keep >= m_published.m_committed) {
        m_doc->committed.truncate(builder.keep);
        text = m_doc->committed;
    } else {
        text = QStringView(m_doc->committed).first(builder.keep).toString();
    }
    if (builder.broke) {
        // A long line was shown broken while it ran: its text and runs are read anew from
        // the rows still held, after what was built before them.
        const BlockRendering::Released &from = render.released();
        QString whole = QStringView(m_doc->committed).first(from.chars).toString();
        std::vector<BlockLook::Line> lines(look.m_lines.begin(),
                                           look.m_lines.begin() + qsizetype(from.lines));
        std::vector<StyleRun> runs(look.m_runs.begin(), look.m_runs.begin() + qsizetype(from.runs));
        BlockTextBuilder b;
        b.text = &whole;
        b.lines = &lines;
        b.runs = &runs;
        b.keep = from.keep;
        const qint64 clear = screen.lastClearRow();
        for (qint64 r = from.rows; r < screen.rowCount(); ++r) {
            if (r == clear)
                look.m_clearStart = whole.size();
            b.add(screen.row(r), false);
        }
        if (clear >= screen.rowCount())
            look.m_clearStart = whole.size();
        if (b.lineIsOpen())
            b.endLine(true);
        whole.truncate(b.keep);
        text = std::move(whole);
        look.m_lines = std::move(lines);
        look.m_runs = std::move(runs);
    }
    look.m_tailLines.clear();
    look.m_tailRuns.clear();
    if (look.m_clearStart > text.size())
        look.m_clearStart = text.size();
    // Only the styles and links the kept runs use outlive the screen.
    quint32 top = 0;
    for (const StyleRun &run : look.m_runs)
        top = std::max(top, run.style);
    look.m_styles.resize(look.m_lines.empty() ? 0 : std::min<size_t>(look.m_styles.size(), top + 1));
    quint32 lastLink = 0;
    for (const BlockStyle &style : look.m_styles)
        lastLink = std::max(lastLink, style.link);
    look.m_links.resize(lastLink == 0 ? 0 : std::min<size_t>(look.m_links.size(), lastLink + 1));
    look.m_styles.shrink_to_fit();
    look.m_links.shrink_to_fit();
    look.m_runs.shrink_to_fit();
    look.m_lines.shrink_to_fit();
    Result result{std::move(text), nullptr};
    if (!look.m_lines.empty() || look.m_clearStart >= 0)
        result.look = m_look;
    // What is left is held by the views' live text until they let go of it.
    m_doc->retired = true;
    return result;
}

qsizetype BlockOutput::elideMiddle(qsizetype headChars,
                                   const std::function<QString(qint64, qint64)> &line)
{
    settle();
    const QString screenRows = snapshot().tail();
    // Where the cursor was among those rows, to be put back there after them.
    const qint64 cursorRow = m_render->screen().cursorRow() - m_render->rowsTaken();
    const int cursorColumn = m_render->screen().cursorColumn();
    const QString &committed = m_doc->committed;
    const qsizetype cut = headChars > 0 ? committed.lastIndexOf(u'\n', headChars - 1) + 1 : 0;
    if (committed.size() - cut < headChars)
        return 0;
    const QStringView gone = QStringView(committed).sliced(cut);
    const qint64 lines = gone.count(u'\n');
    // A new document and a new screen: the views begin again with what is kept.
    auto doc = std::make_shared<LiveDocument>();
    doc->committed = committed.first(cut) + line(lines, gone.size()) + u'\n';
    const qsizetype goneChars = gone.size();
    m_doc->retired = true;
    m_doc = doc;
    m_look = std::make_shared<BlockLook>();
    m_render->restart(m_doc->committed.size(), m_doc->committed.size() - 1);
    m_published = LiveText();
    QString again = screenRows;
    again.replace(u'\n', QLatin1String("\r\n"));
    BlockScreen &screen = m_render->screen();
    screen.feed(again);
    // The rows end where their text does; the cursor may have been below (at a new line's
    // start) or above (redrawing).
    const qint64 rowsDown = cursorRow - screen.cursorRow();
    QString back;
    for (qint64 i = 0; i < rowsDown; ++i)
        back += QLatin1String("\r\n");
    if (rowsDown < 0)
        back += QStringLiteral("\x1b[%1A").arg(-rowsDown);
    back += QStringLiteral("\x1b[%1G").arg(cursorColumn + 1);
    screen.feed(back);
    m_render->takeFrozenRows();
    apply(m_render->publish(false));
    return goneChars;
}

qint64 BlockOutput::bytesHeld() const
{
    return m_screenBytes + 2 * qint64(m_doc->committed.capacity()) + m_look->bytesHeld();
}

} // namespace sorrel
