// Links in the history's output: under the pointer while Ctrl is held, a URL, a path to a
// file that exists (relative to the block's directory), or a program's OSC 8 link is
// underlined and its target shown in a plain-text tip; Ctrl+click hands it to the
// desktop. Only http(s), mailto and local files are ever opened, never a program, and an
// OSC 8 link opens only once its target has been shown. Whether a path exists is asked off
// the UI thread and remembered for a while.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QLabel;
class QPainter;

namespace sorrel {
class SorrelTerminalInstance;
}

namespace sorrel::ui {

class HistoryView;

// What the desktop is told about a local path: not known yet (being asked), absent, a
// file or folder it may open, or something that would run (an executable, a launcher).
enum class PathCheck
{
    Pending,
    Missing,
    Openable,
    Refused,
};

class PathChecks : public QObject
{
    Q_OBJECT
public:
    // Pending the first time: the answer comes with `checked`.
    PathCheck check(const QString &absolutePath);
    static PathCheck checkNow(const QString &absolutePath);

signals:
    void checked();

private:
    struct Known
    {
        PathCheck result = PathCheck::Pending;
        QElapsedTimer age;
    };
    void arrived(const QString &path, PathCheck result);
    QHash<QString, Known> m_known;
    int m_running = 0;
};

class HistoryLinks : public QObject
{
    Q_OBJECT
public:
    using Opener = std::function<bool(const QUrl &)>;

    HistoryLinks(HistoryView &view, std::function<const SorrelTerminalInstance *()> instance);
    ~HistoryLinks() override;

    // The desktop's handler unless a test puts its own.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

    struct Link
    {
        int block = -1;
        qsizetype lineStart = 0; // in the block's text
        qint64 firstRow = 0;     // of the line in the block
        qsizetype fromColumn = 0;
        qsizetype toColumn = 0;
        QUrl url;
        QString shown;      // the target as the tip shows it
        bool named = false; // an OSC 8 link: its text need not say where it goes
        bool sameAs(const Link &other) const;
    };
    // The link at a viewport point, if one is there and may be opened.
    std::optional<Link> linkAt(const QPoint &viewportPos);
    const std::optional<Link> &hovered() const { return m_hovered; }
    QString tipText() const;

    // The hovered link's underline, over what the history painted.
    void paint(QPainter &painter) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hover(const QPoint &viewportPos, bool control);
    void rehover();
    bool open(const QPoint &viewportPos);
    void setHovered(std::optional<Link> link);

    HistoryView &m_view;
    std::function<const SorrelTerminalInstance *()> m_instance;
    Opener m_opener;
    PathChecks m_paths;
    std::optional<Link> m_hovered;
    std::optional<Link> m_tipShownFor;
    QLabel *m_tip = nullptr;
};

} // namespace sorrel::ui
