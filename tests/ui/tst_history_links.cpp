// Links in blocks' output from the pointer's side: Ctrl+hover finds a URL or an existing
// file and shows its target, Ctrl+click hands it to the opener (the desktop's handler
// outside tests), and what would run or does not exist is no link. A program's own links
// (OSC 8) come through an integrated shell's block.
#include "marked_screen.h"

#include <QFile>
#include <QTemporaryDir>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

// The viewport point over column `column` of row `row` of block 0's output.
QPoint cellPoint(const ui::HistoryView &history, qint64 row, int column)
{
    const ui::HistoryMetrics &m = history.layout().metrics();
    const double x = m.sideMargin + m.boxPadding + (column + 0.5) * m.advance;
    const double y =
        history.layout().textTop(0) - history.scrollPosition() + (row + 0.5) * m.lineHeight;
    return QPointF(x, y).toPoint();
}

void ctrlMove(ui::HistoryView &history, QPoint at)
{
    QCursor::setPos(history.viewport()->mapToGlobal(at));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(history.viewport()->mapToGlobal(at)),
                     Qt::NoButton, Qt::NoButton, Qt::ControlModifier);
    QApplication::sendEvent(history.viewport(), &move);
}

// Prints `output` for one command and a prompt naming `directory`, and waits for the block.
void runBlock(Screen &screen, const QString &command, const QByteArray &output,
              const QString &directory = QStringLiteral("/x"))
{
    screen.submit(command);
    screen.process(0)->print(output + "\r\nPS " + directory.toUtf8() + "> ");
    const SorrelTerminalInstance &instance = *screen.state().activeInstance();
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen.settle();
            return !instance.blocks.isEmpty() && instance.blocks.at(0).isComplete() &&
                   !screen.history()->isIndexing();
        },
        5000));
}

// Runs `command` in a new integrated bash instance, printing `output`; waits for the
// completed block, the instance's only one.
void runMarkedBlock(Screen &screen, const QString &command, const QByteArray &output)
{
    FakePtyProcess *shell = openIntegratedBash(screen);
    QVERIFY(shell);
    startMarkedCommand(screen, *shell, command);
    shell->print(output + expand(u"{D0}"_s + kPrompt).toUtf8());
    const SorrelTerminalInstance &instance = *screen.state().activeInstance();
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen.settle();
            return instance.blocks.size() == 1 && instance.blocks.at(0).isComplete() &&
                   !screen.history()->isIndexing();
        },
        5000));
}

} // namespace

class TestHistoryLinks : public QObject
{
    Q_OBJECT
private slots:
    void ctrlClickOpensAUrl()
    {
        Screen screen;
        runBlock(screen, QStringLiteral("echo https://example.org"),
                 "see https://example.org/a?b=1.");
        ui::HistoryView &history = *screen.history();
        ui::HistoryLinks &links = history.links();

        // Without Ctrl, nothing is a link; with it, the URL is, up to its last character.
        QTest::mouseMove(history.viewport(), cellPoint(history, 0, 6));
        QVERIFY(!links.hovered());
        ctrlMove(history, cellPoint(history, 0, 6));
        QVERIFY(links.hovered());
        QCOMPARE(links.hovered()->url, QUrl(QStringLiteral("https://example.org/a?b=1")));
        QCOMPARE(links.tipText(), QStringLiteral("https://example.org/a?b=1"));
        ctrlMove(history, cellPoint(history, 0, 29)); // the full stop after it
        QVERIFY(!links.hovered());
        ctrlMove(history, cellPoint(history, 0, 2));
        QVERIFY(!links.hovered());

        // A plain click selects; a Ctrl+click opens, once.
        QList<QUrl> opened;
        links.setOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        QTest::mouseClick(history.viewport(), Qt::LeftButton, {}, cellPoint(history, 0, 10));
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cellPoint(history, 0, 10));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/a?b=1"))});
        QVERIFY(history.selectedText().isEmpty()); // the Ctrl+click started no selection
    }

    void pathsThatExistRelativeToTheBlock()
    {
        QTemporaryDir dir;
        const auto make = [&](const QString &name, QFile::Permissions permissions) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            file.setPermissions(permissions);
        };
        make(QStringLiteral("notes.txt"), QFile::ReadOwner | QFile::WriteOwner);
        make(QStringLiteral("run.sh"), QFile::ReadOwner | QFile::ExeOwner);
        make(QStringLiteral("app.desktop"), QFile::ReadOwner);
        Screen screen;
        runBlock(screen, QStringLiteral("ls"), "notes.txt:3:9 run.sh app.desktop gone.txt",
                 dir.path());
        ui::HistoryView &history = *screen.history();
        ui::HistoryLinks &links = history.links();
        QList<QUrl> opened;
        links.setOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });

        // Found once the file's check comes back from its thread.
        QVERIFY(QTest::qWaitFor(
            [&] {
                ctrlMove(history, cellPoint(history, 0, 1));
                return links.hovered().has_value();
            },
            5000));
        QCOMPARE(links.hovered()->url, QUrl::fromLocalFile(dir.filePath("notes.txt")));
        QCOMPARE(links.tipText(), dir.filePath("notes.txt") + QStringLiteral(":3:9"));
        QCOMPARE(links.hovered()->toColumn, 13);
        QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cellPoint(history, 0, 11));
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dir.filePath("notes.txt"))});

        // What would run, and what is not there, are never links: clicks open nothing.
        for (int column : {15, 22, 35}) {
            for (int i = 0; i < 20; ++i) { // past any pending check
                ctrlMove(history, cellPoint(history, 0, column));
                QTest::qWait(10);
            }
            QVERIFY2(!links.hovered(), qPrintable(QString::number(column)));
            QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                              cellPoint(history, 0, column));
        }
        QCOMPARE(opened.size(), 1);
    }

    void programsOwnLinksOpenOnceShown()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("tool"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        // Three named links on three rows: a web page, a script's URL, a program.
        const QByteArray osc = "\x1b]8;;";
        const QByteArray st = "\x1b\\";
        const QByteArray output = osc + "https://example.org/x" + st + "shown text" + osc + st +
                                  "\r\n" + osc + "javascript:alert(1)" + st + "shown text" + osc +
                                  st + "\r\n" + osc + QUrl::fromLocalFile(program).toEncoded() +
                                  st + "shown text" + osc + st + "\r\n";
        Screen screen;
        runMarkedBlock(screen, QStringLiteral("printf '\\e]8;;https://example.org/x\\e\\\\...'"),
                       output);
        ui::HistoryView &history = *screen.history();
        QCOMPARE(history.outputText(0), QStringLiteral("shown text\nshown text\nshown text"));
        ui::HistoryLinks &links = history.links();
        QList<QUrl> opened;
        links.setOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });

        // Ctrl on the text: the target, not the text, is what the tip says.
        ctrlMove(history, cellPoint(history, 0, 3));
        QVERIFY(links.hovered());
        QCOMPARE(links.tipText(), QStringLiteral("https://example.org/x"));
        QCOMPARE(links.hovered()->fromColumn, 0);
        QCOMPARE(links.hovered()->toColumn, 10);
        QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cellPoint(history, 0, 3));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))});

        // A Ctrl+click where the target was not shown shows it, and only the next one opens.
        opened.clear();
        QTest::mouseMove(history.viewport(), cellPoint(history, 0, 20));
        QVERIFY(!links.hovered());
        QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cellPoint(history, 0, 5));
        QVERIFY(opened.isEmpty());
        QCOMPARE(links.tipText(), QStringLiteral("https://example.org/x"));
        QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          cellPoint(history, 0, 5));
        QCOMPARE(opened.size(), 1);

        // A script's URL and a program are no links, however long one waits or clicks.
        opened.clear();
        for (const int row : {1, 2}) {
            for (int i = 0; i < 20; ++i) { // past the program's check
                ctrlMove(history, cellPoint(history, row, 3));
                QTest::qWait(10);
            }
            QVERIFY2(!links.hovered(), qPrintable(QString::number(row)));
            for (int click = 0; click < 2; ++click)
                QTest::mouseClick(history.viewport(), Qt::LeftButton, Qt::ControlModifier,
                                  cellPoint(history, row, 3));
        }
        QVERIFY(opened.isEmpty());
    }
};

QTEST_MAIN(TestHistoryLinks)
#include "tst_history_links.moc"
