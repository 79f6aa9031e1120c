// Hostile shell output through the real stack: markup, bidirectional controls, escape and
// bell characters in output, file names and prompts, and terminal queries. All of it must
// be shown as inert plain text, and nothing may ever be written to a shell but the user's
// own commands.
#include "app/large_buffers.h"
#include "real_stack.h"

#include <QClipboard>
#include <QLabel>
#include <QStandardPaths>
#include <QTextEdit>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

const QString kClipboardSentinel = QStringLiteral("clipboard before the test");
const QString kTitle = QStringLiteral("Sorrel under test");

// The title is the app's own: it names the active directory, and no output sets it.
template <typename Screen> QString ownTitle(const Screen &screen)
{
    const QString cwd = screen.state().activeInstance()->cwd;
    return cwd.isEmpty() ? QStringLiteral("Sorrel") : cwd + QStringLiteral(" \u2014 Sorrel");
}

// One painted row of a block's output, as pixels, where the view's layout puts it.
QImage outputRow(ui::HistoryView *view, int block, int row)
{
    const QImage shot = view->viewport()->grab().toImage();
    const ui::HistoryLayout &layout = view->layout();
    const ui::HistoryMetrics &metrics = layout.metrics();
    const double top = layout.textTop(block) + row * metrics.lineHeight - view->scrollPosition();
    const int left = int(metrics.sideMargin + metrics.boxPadding);
    return shot.copy(
        QRect(left, int(top), view->viewport()->width() - 2 * left, int(metrics.lineHeight)));
}

bool hasInk(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                return true;
        }
    }
    return false;
}

} // namespace

class TestHostileOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownAsPlainText_data();
    void shownAsPlainText();
    void fileNamesWithControls();
    void promptWithControlsAndQueries();
    void formatCharactersPaintInert_data();
    void formatCharactersPaintInert();

private:
    // Runs `cat` of a file holding `bytes` in a fresh screen; the block is block 0.
    bool catFile(RealScreen &screen, const QByteArray &bytes);
    // What must hold for every screen, whatever the shell printed.
    void verifyInert(const RealScreen &screen, const QStringList &commands);

    QTemporaryDir m_dir;
};

void TestHostileOutput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        QFAIL("bash is needed: scripts/deps.sh installs it");
    QVERIFY(installStandInShell(m_dir));
}

bool TestHostileOutput::catFile(RealScreen &screen, const QByteArray &bytes)
{
    QFile file(m_dir.filePath(QStringLiteral("payload.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    screen.root->setWindowTitle(kTitle);
    QGuiApplication::clipboard()->setText(kClipboardSentinel);
    const bool done = screen.run(QStringLiteral("cat payload.txt"));
    screen.settle();
    return done;
}

void TestHostileOutput::verifyInert(const RealScreen &screen, const QStringList &commands)
{
    // No answer to any query, no echo of anything: only what the user submitted.
    QByteArray submitted;
    for (const QString &command : commands)
        submitted += (command + u'\r').toUtf8();
    QCOMPARE(screen.launcher.written, submitted);
    // Neither the title nor the clipboard is the shell's to set.
    QCOMPARE(screen.root->windowTitle(), ownTitle(screen));
    QCOMPARE(QGuiApplication::clipboard()->text(), kClipboardSentinel);
    // Nothing on the screen interprets markup.
    QVERIFY(screen.root->findChildren<QTextEdit *>().isEmpty());
    for (const QLabel *label : screen.root->findChildren<QLabel *>())
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
    for (const QWidget *widget : screen.root->findChildren<QWidget *>())
        QVERIFY2(!Qt::mightBeRichText(widget->toolTip()), qPrintable(widget->toolTip()));
}

void TestHostileOutput::shownAsPlainText_data()
{
    QTest::addColumn<QByteArray>("printed");
    // What the block must show, character for character (escape sequences of the CSI
    // form are removed by design; every other character stays).
    QTest::addColumn<QString>("shown");

    // No line ends in '>', '$' or '#': a chunk ending so would count as the next prompt.
    QTest::newRow("markup") << QByteArray("<b>bold</b> <img src=x onerror=alert(1)> "
                                          "<a href='javascript:alert(2)'>link</a> end\n"
                                          "&lt;&amp; <script>alert(3)</script> end\n")
                            << QStringLiteral("<b>bold</b> <img src=x onerror=alert(1)> "
                                              "<a href='javascript:alert(2)'>link</a> end\n"
                                              "&lt;&amp; <script>alert(3)</script> end");
    QTest::newRow("bidirectional controls")
        << QByteArray("invoice\xE2\x80\xAEtxt.exe \xE2\x81\xA7rtl\xE2\x81\xA9 \xE2\x80\x8F end\n")
        << QStringLiteral(u"invoice\u202Etxt.exe \u2067rtl\u2069 \u200F end");
    QTest::newRow("escape and bell")
        << QByteArray("bell\x07 osc \x1b]0;title\x07 esc\x1b alone end\n")
        << QStringLiteral("bell\x07 osc \x1b]0;title\x07 esc\x1b alone end");
    QTest::newRow("terminal queries")
        << QByteArray("q1 \x1b[6n q2 \x1b[c q3 \x1b[>c q4 \x1bP$qm\x1b\\ q5 \x1b[21t "
                      "q6 \x1b]52;c;aGVsbG8=\x07 q7 \x1b]52;c;?\x07 end\n")
        << QStringLiteral("q1  q2  q3  q4 \x1bP$qm\x1b\\ q5  q6 \x1b]52;c;aGVsbG8=\x07 q7 "
                          "\x1b]52;c;?\x07 end");
}

void TestHostileOutput::shownAsPlainText()
{
    QFETCH(QByteArray, printed);
    QFETCH(QString, shown);

    RealScreen screen;
    QVERIFY(catFile(screen, printed));
    const CommandBlock &block = screen.active().blocks.at(0);
    QVERIFY(block.isComplete());
    QCOMPARE(block.output().section(u'\n', 1, shown.count(u'\n') + 1), shown);
    QCOMPARE(screen.history()->outputText(0), block.output());
    // Given time to answer, the screen still has not.
    runUntil([] { return false; }, 200);
    verifyInert(screen, {QStringLiteral("cat payload.txt")});
}

void TestHostileOutput::fileNamesWithControls()
{
    const QString dir = m_dir.filePath(QStringLiteral("names"));
    QVERIFY(QDir().mkpath(dir));
    const QStringList names = {
        QStringLiteral("bell\x07name"), QStringLiteral("esc\x1b]0;t\x07name"),
        QStringLiteral("red\x1b[31mname"), QStringLiteral("<b>markup<b> \u202Etxt.exe")};
    for (const QString &name : names) {
        QFile file(dir + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    RealScreen screen;
    screen.root->setWindowTitle(kTitle);
    QGuiApplication::clipboard()->setText(kClipboardSentinel);
    // A plain list, and a long listing whose names the block shows after a glyph.
    const QStringList commands = {QStringLiteral("ls -1 -N --show-control-chars names"),
                                  QStringLiteral("ls -l -N --show-control-chars names")};
    for (const QString &command : commands)
        QVERIFY(screen.run(command));
    screen.settle();
    const QStringList plain = screen.active().blocks.at(0).output().split(u'\n');
    const QStringList listed = screen.active().blocks.at(1).output().split(u'\n');
    // The colour sequence in a name is removed like any other; the rest stays literal.
    for (QString name : names) {
        name.replace(QStringLiteral("\x1b[31m"), QString());
        QVERIFY2(plain.contains(name), qPrintable(name.toUtf8().toPercentEncoding()));
        QVERIFY2(listed.contains(QChar(kFileGlyph) + u' ' + name),
                 qPrintable(name.toUtf8().toPercentEncoding()));
    }
    QCOMPARE(screen.history()->outputText(1), screen.active().blocks.at(1).output());
    verifyInert(screen, commands);
}

void TestHostileOutput::promptWithControlsAndQueries()
{
    RealScreen screen;
    screen.root->setWindowTitle(kTitle);
    QGuiApplication::clipboard()->setText(kClipboardSentinel);
    // A prompt that sets the title, asks for the cursor position and the device
    // attributes, writes to the clipboard and rings the bell: the block completes at
    // it, and the directory it names keeps its characters.
    // ("\\x50S" for "PS": a command line holding "PS " would count as a prompt itself.)
    const QString setPrompt =
        QStringLiteral("PS1=$'\\e]0;pwned\\a\\e[6n\\e[c\\e]52;c;aGk=\\a\\x50S /y\\a\\e> '");
    const QStringList commands = {setPrompt, QStringLiteral("echo after")};
    for (const QString &command : commands)
        QVERIFY(screen.run(command));
    screen.settle();
    const SorrelTerminalInstance &instance = screen.active();
    QCOMPARE(instance.blocks.size(), 2);
    QVERIFY(instance.blocks.at(1).isComplete());
    QCOMPARE(instance.blocks.at(1).output().section(u'\n', 1, 1), QStringLiteral("after"));
    QCOMPARE(instance.cwd, QStringLiteral("/y\x07\x1b"));
    screen.root->repaint(); // the header shows the directory
    runUntil([] { return false; }, 200);
    verifyInert(screen, commands);
}

void TestHostileOutput::formatCharactersPaintInert_data()
{
    // A line with the characters, and the same line with a space for each: painted, the
    // two must be the same pixels (the characters neither reorder nor break the row).
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("asSpaces");

    QTest::newRow("bell") << QStringLiteral("ab\x07"
                                            "cd efg hij")
                          << QStringLiteral("ab cd efg hij");
    QTest::newRow("right-to-left override")
        << QStringLiteral(u"ab\u202Ecd efg\u202C hij") << QStringLiteral("ab cd efg  hij");
    QTest::newRow("left-to-right override")
        << QStringLiteral(u"ab\u202Dcd efg\u202C hij") << QStringLiteral("ab cd efg  hij");
    QTest::newRow("embeddings") << QStringLiteral(u"ab\u202Bcd\u202A efg\u202C hij")
                                << QStringLiteral("ab cd  efg  hij");
    QTest::newRow("isolates") << QStringLiteral(u"ab\u2067cd efg\u2069 \u2066hi\u2068j\u2069k")
                              << QStringLiteral("ab cd efg   hi j k");
    QTest::newRow("marks") << QStringLiteral(u"ab\u200Fcd\u200E efg\u061C hij")
                           << QStringLiteral("ab cd  efg  hij");
    QTest::newRow("C1 controls") << QStringLiteral(u"ab\u009B31mcd\u0085efg\u0090 hij")
                                 << QStringLiteral("ab 31mcd efg  hij");
    QTest::newRow("line separators")
        << QStringLiteral(u"ab\u2028cd\u2029efg hij") << QStringLiteral("ab cd efg hij");
}

void TestHostileOutput::formatCharactersPaintInert()
{
    QFETCH(QString, line);
    QFETCH(QString, asSpaces);
    QCOMPARE(line.size(), asSpaces.size());

    RealScreen screen;
    QVERIFY(catFile(screen, (line + u'\n' + asSpaces + u'\n').toUtf8()));
    const QString output = screen.history()->outputText(0);
    QCOMPARE(output.section(u'\n', 1, 2), line + u'\n' + asSpaces);

    // Row 0 is the echoed command line; the two lines follow.
    const QImage shown = outputRow(screen.history(), 0, 1);
    const QImage reference = outputRow(screen.history(), 0, 2);
    QVERIFY(!shown.isNull());
    QVERIFY(hasInk(reference));
    QVERIFY2(shown == reference, "the line is painted unlike its plain form");
}

int main(int argc, char **argv)
{
    sorrel::keepLargeBuffersMovable(); // as the program does
    QApplication app(argc, argv);
    TestHostileOutput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile_output.moc"
