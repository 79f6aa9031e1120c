/*
 * Finds the link under the pointer while Ctrl is held, underlines it, shows its target in a tip
 * and opens it on a click. An event filter on the application feeds hover() and open(); both go
 * through linkAt(), which prefers a link the program put on the cell to one read from the text.
 * File paths are looked up on worker threads: until the answer is in, linkAt() reports no link,
 * and the checked() signal then leads rehover() to ask again. m_hovered is what paint() draws,
 * m_tipShownFor what open() consults for named links.
 */
#include "ui/history/history_links.h"

#include "core/output/link_finder.h"
#include "core/workspace/terminal_state.h"
#include "ui/history/history_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <thread>

namespace sorrel::ui {

namespace {

constexpr qint64 kRememberMs = 5000; // files come and go: an answer is asked again after this
constexpr int kMostRunning = 4;      // stats stuck on a slow filesystem hold no more threads
constexpr int kMostKnown = 4096;
constexpr qsizetype kScanAround = 2048; // of a very long line, only this much each side

// The cells of a line as columns: one per character, or as its display line lays them out.
qsizetype columnOf(const HistoryLine &line, qsizetype inLine)
{
    return line.display ? line.display->columnOf(inLine) : inLine;
}

qsizetype offsetOf(const HistoryLine &line, qsizetype column)
{
    return line.display ? line.display->offsetAt(column, line.cells.size()) : column;
}

// May return null. The pointer is borrowed from the entry or the running output, so it is for use
// at once, not for keeping.
const BlockLook *lookOf(const HistoryLayout &layout, const SorrelTerminalInstance *instance,
                        int block)
{
    const HistoryEntry &entry = layout.entry(block);
    // A running integrated block's look is its output's, as the painter reads it.
    if (!entry.showsCompleted() && instance && instance->blockOutput && block + 1 == layout.count())
        return instance->blockOutput->look().get();
    return entry.look.get();
}

} // namespace

// Touches no member, since it runs on a worker thread. Directories are settled before
// isExecutable(), which is also true for a directory that can be entered.
PathCheck PathChecks::checkNow(const QString &absolutePath)
{
    const QFileInfo info(absolutePath);
    if (!info.exists())
        return PathCheck::Missing;
    if (info.isDir())
        return PathCheck::Openable;
    // The desktop would run these rather than show them.
    if (info.isExecutable() || info.suffix().compare(u"desktop", Qt::CaseInsensitive) == 0)
        return PathCheck::Refused;
    return PathCheck::Openable;
}

// Answers from m_known without touching the disk; an unknown or expired path gets Pending and a
// worker thread, and arrived() brings the result. Callers must treat Pending as "no link yet".
PathCheck PathChecks::check(const QString &path)
{
    auto it = m_known.find(path);
    // A pending entry doesn't expire, however slow its thread, so moving the mouse over a path on
    // a hung mount doesn't start a second thread for it.
    if (it != m_known.end() &&
        (it->result == PathCheck::Pending || it->age.elapsed() < kRememberMs))
        return it->result;
    // Leaves before an entry is made: a Pending entry without a thread behind it would stay so, as
    // arrived() would not come for it.
    if (m_running >= kMostRunning)
        return PathCheck::Pending; // asked again on a later move
    if (m_known.size() >= kMostKnown)
        m_known.clear();
    Known &known = m_known[path];
    known.result = PathCheck::Pending;
    known.age.start();
    ++m_running;
    // A detached thread: a stat that hangs (a lost network mount) never holds up the UI
    // or the application's exit.
    std::thread([self = QPointer<PathChecks>(this), path] {
        // The path and a QPointer are captured by value, so the thread uses nothing that dies with
        // the PathChecks; `self` is tested only in the queued call.
        const PathCheck result = checkNow(path);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, path, result] {
                    if (self)
                        self->arrived(path, result);
                },
                Qt::QueuedConnection);
    }).detach();
    return PathCheck::Pending;
}

void PathChecks::arrived(const QString &path, PathCheck result)
{
    // Balances the increment in check(). The 5 seconds count from here, and the entry is stored
    // before checked() is emitted because rehover() may ask check() for it again from within that
    // signal.
    --m_running;
    Known &known = m_known[path];
    known.result = result;
    known.age.start();
    emit checked();
}

bool HistoryLinks::Link::sameAs(const Link &other) const
{
    // The columns are the line's, not the row's, and firstRow is left out, so a link stays the
    // same when a new width wraps its line differently.
    return block == other.block && lineStart == other.lineStart && fromColumn == other.fromColumn &&
           toColumn == other.toColumn && url == other.url;
}

HistoryLinks::HistoryLinks(HistoryView &view,
                           std::function<const SorrelTerminalInstance *()> instance)
    : QObject(&view), m_view(view), m_instance(std::move(instance)),
      m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    // Without tracking, Qt sends mouse moves only while a button is held, and hovering needs none.
    view.viewport()->setMouseTracking(true);
    // The application's filter, not the viewport's: it sees a Ctrl+click before the
    // view would start a selection, and Ctrl pressed or let go over a still pointer.
    qApp->installEventFilter(this);
    connect(&m_paths, &PathChecks::checked, this, &HistoryLinks::rehover);
}

HistoryLinks::~HistoryLinks()
{
    qApp->removeEventFilter(this);
    // The tip is created without a parent, so no parent deletes it.
    delete m_tip;
}

std::optional<HistoryLinks::Link> HistoryLinks::linkAt(const QPoint &viewportPos)
{
    const HistoryLayout &layout = m_view.layout();
    if (layout.isEmpty())
        return std::nullopt;
    const HistoryMetrics &m = layout.metrics();
    const double y = viewportPos.y() + m_view.scrollPosition();
    const int block = layout.blockAt(y);
    if (block < 0 || block >= layout.count() || !layout.entry(block).hasBox())
        return std::nullopt;
    const HistoryEntry &entry = layout.entry(block);
    const double textTop = layout.textTop(block);
    const qint64 rows = layout.rowsOf(entry);
    const double textLeft = m.sideMargin + m.boxPadding;
    if (y < textTop || y >= textTop + rows * m.lineHeight || viewportPos.x() < textLeft)
        return std::nullopt;
    const auto row = qint64(std::floor((y - textTop) / m.lineHeight));
    const HistoryRow at = layout.rowAt(entry, row);
    if (at.blank)
        return std::nullopt;
    const HistoryLayout::Span span = layout.rowSpan(at.line, at.rowInLine);
    // Rounded down, unlike in hitTest(): 3.6 cells in is still over cell 3.
    const qsizetype column =
        span.from + qsizetype(std::floor((viewportPos.x() - textLeft) / m.advance));
    if (column >= span.to)
        return std::nullopt;
    const HistoryLine &line = at.line;
    const qsizetype inLine = offsetOf(line, column);

    Link link;
    link.block = block;
    link.lineStart = line.start;
    // The output row where the whole line begins: a hit at row 12 on the third row of its line
    // gives 12 - 2 = 10. paint() walks down from it.
    link.firstRow = row - at.rowInLine;
    const SorrelTerminalInstance *instance = m_instance();

    // A program's own link on the cell comes first.
    if (const BlockLook *look = lookOf(layout, instance, block)) {
        const std::span<const StyleRun> runs = look->runsOf(line.start);
        const qsizetype cell = columnOf(line, inLine);
        for (size_t i = 0; i < runs.size(); ++i) {
            const quint32 id = look->style(runs[i].style).link;
            if (id == 0 || cell < runs[i].column || cell >= runs[i].column + runs[i].columns)
                continue;
            // One link can be split into several runs by style changes. Neighbours join if the id
            // matches and they touch: 4 columns at 10 and 3 at 14 make 10 to 17, while a gap keeps
            // them apart.
            size_t first = i, last = i;
            while (first > 0 && look->style(runs[first - 1].style).link == id &&
                   runs[first - 1].column + runs[first - 1].columns == runs[first].column)
                --first;
            while (last + 1 < runs.size() && look->style(runs[last + 1].style).link == id &&
                   runs[last].column + runs[last].columns == runs[last + 1].column)
                ++last;
            const QString target = look->linkTarget(id);
            link.url = QUrl(target, QUrl::StrictMode);
            // Gives up instead of falling through to the text, so a cell with a program's link
            // isn't offered as another target read from its characters.
            if (!isOpenableUrl(link.url))
                return std::nullopt;
            if (link.url.isLocalFile() &&
                m_paths.check(link.url.toLocalFile()) != PathCheck::Openable)
                return std::nullopt;
            link.fromColumn = runs[first].column;
            link.toColumn = runs[last].column + runs[last].columns;
            link.shown = target;
            link.named = true;
            return link;
        }
    }

    // Then what the text itself says. Of a line of megabytes, only the stretch around the
    // pointer is read.
    qsizetype from = 0;
    qsizetype to = line.cells.size();
    // Lines of up to 8192 cells are read whole. Beyond that, a pointer at 10000 reads from 7952 to
    // 12048.
    if (to > 4 * kScanAround) {
        from = std::max<qsizetype>(0, inLine - kScanAround);
        to = std::min(to, inLine + kScanAround);
    }
    const std::optional<TextLink> found =
        sorrel::linkAt(line.cells.sliced(from, to - from), inLine - from);
    // A match touching a cut edge is dropped, because a shortened URL or path would open something
    // else.
    if (!found || (from > 0 && found->start == 0) ||
        (to < line.cells.size() && found->start + found->length == to - from))
        return std::nullopt; // it may go on past what was read
    link.fromColumn = columnOf(line, from + found->start);
    link.toColumn = columnOf(line, from + found->start + found->length);
    if (found->kind == TextLink::Url) {
        link.url = QUrl(found->target, QUrl::StrictMode);
        link.shown = found->target;
        return link;
    }
    QString directory;
    // The block's own directory comes first, the instance's current one only if the block has
    // none: a later change of directory must not redirect paths in older output.
    if (instance && block < instance->blocks.size())
        directory = instance->blocks.at(block).directory().value_or(instance->cwd);
    if (directory.isEmpty() && !QDir::isAbsolutePath(found->target) &&
        !found->target.startsWith(u'~'))
        return std::nullopt; // relative to nowhere known
    const QString path = resolvePath(found->target, directory, QDir::homePath());
    if (m_paths.check(path) != PathCheck::Openable)
        return std::nullopt;
    link.url = QUrl::fromLocalFile(path);
    link.shown = path;
    if (found->line > 0)
        link.shown += u':' + QString::number(found->line);
    if (found->column > 0)
        link.shown += u':' + QString::number(found->column);
    return link;
}

QString HistoryLinks::tipText() const
{
    return m_tip && m_tip->isVisible() ? m_tip->text() : QString();
}

void HistoryLinks::setHovered(std::optional<Link> link)
{
    const bool same = link && m_hovered && link->sameAs(*m_hovered);
    if (!same)
        m_view.viewport()->update();
    m_hovered = std::move(link);
    if (!m_hovered) {
        m_view.viewport()->setCursor(Qt::IBeamCursor);
        if (m_tip)
            m_tip->hide();
        // Forgotten with the tip, so coming back to a named link needs its target shown again
        // before a click opens it.
        m_tipShownFor.reset();
        return;
    }
    m_view.viewport()->setCursor(Qt::PointingHandCursor);
    if (!m_tip) {
        m_tip = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        m_tip->setTextFormat(Qt::PlainText); // a program's text, never markup
        m_tip->setStyleSheet(QStringLiteral("QLabel { background: #202020; color: #e0e0e0;"
                                            " border: 1px solid #3a3a3a; padding: 3px 6px; }"));
    }
    m_tip->setText(m_hovered->shown);
    m_tip->adjustSize();
    m_tip->move(QCursor::pos() + QPoint(12, 18));
    m_tip->show();
    m_tipShownFor = m_hovered;
}

void HistoryLinks::hover(const QPoint &viewportPos, bool control)
{
    setHovered(control ? linkAt(viewportPos) : std::nullopt);
}

void HistoryLinks::rehover()
{
    // Asks for the keys' present state, as checked() arrives from a queued call and not with an
    // input event.
    const bool control = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    if (m_view.isVisible() && control)
        hover(m_view.viewport()->mapFromGlobal(QCursor::pos()), true);
}

bool HistoryLinks::open(const QPoint &viewportPos)
{
    // Searched afresh and not taken from m_hovered, since output may have scrolled under a still
    // pointer. Returning false lets the click pass on to the view.
    std::optional<Link> link = linkAt(viewportPos);
    if (!link)
        return false;
    // A named link opens only where its target was shown first; otherwise the click
    // shows it, and the next one opens.
    if (link->named && !(m_tipShownFor && m_tipShownFor->sameAs(*link))) {
        setHovered(link);
        return true;
    }
    if (isOpenableUrl(link->url))
        m_opener(link->url);
    return true;
}

bool HistoryLinks::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        if (watched == m_view.viewport()) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            // With the left button down the user may be dragging a selection, so the hover state
            // is left alone.
            if (!(mouse->buttons() & Qt::LeftButton))
                hover(mouse->position().toPoint(), mouse->modifiers() & Qt::ControlModifier);
        }
        return false;
    case QEvent::MouseButtonPress:
        if (watched == m_view.viewport()) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier))
                return open(mouse->position().toPoint());
        }
        return false;
    case QEvent::Leave:
    case QEvent::Hide:
        if (watched == m_view.viewport())
            setHovered(std::nullopt);
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // `watched` isn't tested here, as key events go to whichever widget has the focus. Letting
        // Ctrl go passes false and so clears the link.
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Control && m_view.isVisible()) {
            const QPoint at = m_view.viewport()->mapFromGlobal(QCursor::pos());
            const bool inside = m_view.viewport()->rect().contains(at);
            hover(at, event->type() == QEvent::KeyPress && inside);
        }
        return false;
    default:
        return false;
    }
}

void HistoryLinks::paint(QPainter &painter) const
{
    if (!m_hovered)
        return;
    const Link &link = *m_hovered;
    const HistoryLayout &layout = m_view.layout();
    // m_hovered holds a plain index, and the blocks may have been cleared since it was set.
    if (link.block >= layout.count())
        return;
    const HistoryEntry &entry = layout.entry(link.block);
    const HistoryMetrics &m = layout.metrics();
    const double textTop = layout.textTop(link.block) - m_view.scrollPosition();
    const double textLeft = m.sideMargin + m.boxPadding;
    painter.save();
    painter.setPen(QPen(theme::text(), 1));
    const qint64 rows = layout.rowsOf(entry);
    for (qint64 row = link.firstRow; row < rows; ++row) {
        const HistoryRow at = layout.rowAt(entry, row);
        if (at.blank || at.line.start != link.lineStart || at.rowInLine != row - link.firstRow)
            break; // laid out anew since: the next move finds it again
        const HistoryLayout::Span span = layout.rowSpan(at.line, at.rowInLine);
        if (span.from >= link.toColumn)
            break;
        // Clips the link to this row. At width 80, columns 75 to 90 draw as 75 to 80 on the first
        // row and 0 to 10 on the second.
        const qsizetype a = std::max(span.from, link.fromColumn);
        const qsizetype b = std::min(span.to, link.toColumn);
        if (a < b) {
            // Centred between pixel edges, a 1 pixel pen fills one pixel row: a row bottom of
            // 100.3 gives 98.5, covering 98 to 99.
            const double y = std::floor(textTop + (row + 1) * m.lineHeight) - 1.5;
            painter.drawLine(QPointF(textLeft + (a - span.from) * m.advance, y),
                             QPointF(textLeft + (b - span.from) * m.advance, y));
        }
        if (!layout.continuesAfter(at.line, at.rowInLine))
            break;
    }
    painter.restore();
}

} // namespace sorrel::ui
