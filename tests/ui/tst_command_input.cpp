// The command input against pasted text: what it shows is what runs on Enter, lines as
// the lines it shows, control characters never reach the shell, and no paste is ever cut.
#include "screen_fixture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>

using namespace sorrel;
using namespace sorrel::testing;
using namespace Qt::StringLiterals;

class TestCommandInput : public QObject
{
    Q_OBJECT
private slots:
    void pastes_data();
    void pastes();
    void pasteKeys_data();
    void pasteKeys();
    void pasteLimit();
    void severalLinesRunAsOneCommand();
    void submissionSendsOnlyWhatTheInputMayHold();

private:
    static QLabel *notice(const Screen &screen)
    {
        return screen.area()->inputPanel()->noticeLabel();
    }
};

// Each row: typed text, then a paste (by Control+V or dropped from another program),
// what the input then shows, and the bytes written to the shell on Enter.
void TestCommandInput::pastes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("noted");
    QTest::newRow("one line") << u""_s << u"ls -l"_s << false << u"ls -l"_s << QByteArray("ls -l\r")
                              << false;
    QTest::newRow("into what was typed")
        << u"echo "_s << u"é"_s << false << u"echo é"_s << QByteArray("echo \xc3\xa9\r") << false;
    QTest::newRow("line break ending the paste dropped")
        << u"echo "_s << u"hi\r\n"_s << false << u"echo hi"_s << QByteArray("echo hi\r") << false;
    for (const auto &[name, lineBreak] : {std::pair{"CR", u"\r"_s},
                                          {"LF", u"\n"_s},
                                          {"CRLF", u"\r\n"_s},
                                          {"NEL", u"\u0085"_s},
                                          {"U+2028", u"\u2028"_s},
                                          {"U+2029", u"\u2029"_s}}) {
        // Without bracketed paste the shell is given the lines one by one, as typed.
        QTest::newRow(qPrintable(QString::fromLatin1(name) + u" between commands: two lines"_s))
            << u""_s << u"echo one"_s + lineBreak + u"echo two"_s << false
            << u"echo one\necho two"_s << QByteArray("echo one\recho two\r") << false;
    }
    QTest::newRow("lines pasted into what was typed")
        << u"ls"_s << u"\nrm -rf x"_s << false << u"ls\nrm -rf x"_s << QByteArray("ls\rrm -rf x\r")
        << false;
    QTest::newRow("^U, ^C, ESC left out, Tab a space")
        << u""_s << u"echo a\u0015b\u0003c\u001b[2Jd\te"_s << false << u"echo abc[2Jd e"_s
        << QByteArray("echo abc[2Jd e\r") << true;
    QTest::newRow("DEL and C1 left out") << u""_s << u"echo x\u007fy\u009bz"_s << false
                                         << u"echo xyz"_s << QByteArray("echo xyz\r") << true;
    QTest::newRow("right-to-left override left out")
        << u""_s << u"echo \u202Eexe.txt"_s << false << u"echo exe.txt"_s
        << QByteArray("echo exe.txt\r") << true;
    QTest::newRow("dropped: several lines")
        << u""_s << u"echo one\necho two"_s << true << u"echo one\necho two"_s
        << QByteArray("echo one\recho two\r") << false;
    QTest::newRow("dropped: ESC left out")
        << u""_s << u"echo \u001b[31mred"_s << true << u"echo [31mred"_s
        << QByteArray("echo [31mred\r") << true;
}

void TestCommandInput::pastes()
{
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(bool, dropped);
    QFETCH(QString, shown);
    QFETCH(QByteArray, sent);
    QFETCH(bool, noted);
    Screen screen;
    ui::CommandInput *input = screen.input();
    QTest::keyClicks(input, typed);

    if (dropped) {
        QMimeData data;
        data.setText(pasted);
        QWidget *area = input->viewport(); // where the editor takes drops
        const QPoint at(area->width() - 4, area->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &drop);
    } else {
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    }
    screen.settle();
    QCOMPARE(input->text(), shown);
    QCOMPARE(screen.state()._commandController->text(), shown);
    QCOMPARE(notice(screen)->isVisible(), noted);
    QCOMPARE(screen.process(0)->written, QByteArray()); // nothing runs on paste

    QTest::keyClick(input, Qt::Key_Return);
    screen.settle();
    QCOMPARE(screen.process(0)->written, sent);
    QCOMPARE(notice(screen)->isVisible(), noted && sent.isEmpty()); // gone with the text
}

// Each paste key pastes the clipboard as Ctrl+V does, also while the line is masked: a
// terminal's user pastes with Ctrl+Shift+V.
void TestCommandInput::pasteKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("masked");
    const int controlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << false;
    QTest::newRow("Ctrl+Shift+V") << int(Qt::Key_V) << controlShift << false;
    QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << false;
    QTest::newRow("masked: Ctrl+Shift+V") << int(Qt::Key_V) << controlShift << true;
}

void TestCommandInput::pasteKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, masked);
    Screen screen;
    ui::CommandInput *input = screen.input();
    const QString loop = u"for i in 1 2 3; do\n  echo $i\ndone"_s;
    if (masked) {
        screen.process(0)->print("Password: ");
        screen.process(0)->mode = PtyInputMode{false, true};
        screen.state()._refreshInputMode();
        screen.settle();
    }
    QGuiApplication::clipboard()->setText(masked ? u"s3cret"_s : loop);
    QTest::keyClick(input, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    screen.settle();
    QCOMPARE(screen.state()._commandController->text(), masked ? u"s3cret"_s : loop);
    QCOMPARE(screen.process(0)->written, QByteArray());
}

// A 1 MiB paste arrives whole; a longer one is refused with a note and nothing is cut.
void TestCommandInput::pasteLimit()
{
    Screen screen;
    ui::CommandInput *input = screen.input();
    QString mebibyte;
    mebibyte.reserve(kMaxInputLength);
    // Whole 23-character pieces can overshoot the limit, so the truncation below brings the text
    // to exactly the longest allowed length.
    while (mebibyte.size() < kMaxInputLength)
        mebibyte += u"echo 0123456789abcdef; "_s;
    mebibyte.truncate(kMaxInputLength);
    QElapsedTimer timer;
    timer.start();
    QGuiApplication::clipboard()->setText(mebibyte);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_Return);
    // Read without settling first, so the write has to happen within the key press itself. The
    // text is ASCII, one byte per character.
    QCOMPARE(screen.process(0)->written, mebibyte.toUtf8() + '\r');
    // The time is only logged; no bound is asserted, so a slow machine does not fail the test.
    qInfo("1 MiB paste and Enter: %lld ms", qint64(timer.elapsed()));
    screen.settle();

    QTest::keyClicks(input, u"ls"_s);
    // The limit counts the resulting text, not the paste alone: the same text that fitted an empty
    // input is now two characters too long.
    QGuiApplication::clipboard()->setText(mebibyte); // with "ls" it would not fit
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    screen.settle();
    QCOMPARE(input->text(), u"ls"_s);
    QVERIFY(notice(screen)->isVisible());
    // The note must give the limit in plain digits, without group separators.
    QVERIFY(notice(screen)->text().contains(QString::number(kMaxInputLength)));
    QTest::keyClick(input, Qt::Key_Return);
    // Both submissions are in the buffer: the first paste whole, then "ls" with nothing of the
    // refused paste.
    QCOMPARE(screen.process(0)->written, mebibyte.toUtf8() + "\rls\r");
}

// A pasted loop shows as its lines, grows the input up to a few lines, and goes to a
// shell whose editor has bracketed paste on as one paste and one Enter: one command, one
// block. Shift+Enter adds a line as well.
void TestCommandInput::severalLinesRunAsOneCommand()
{
    Screen screen;
    ui::CommandInput *input = screen.input();
    const int oneLine = input->height();
    screen.process(0)->print("$ \x1b[?20");
    screen.process(0)->print("04h"); // the switch, cut between two reads
    screen.settle();
    QVERIFY(screen.state()._terminals[0]->bracketedPaste);

    const QString loop = u"for i in 1 2 3\ndo echo $i\ndone"_s;
    QGuiApplication::clipboard()->setText(loop + u"\n"_s);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    screen.settle();
    QCOMPARE(input->text(), loop);
    QCOMPARE(input->blockCount(), 3);
    QVERIFY2(input->height() >= 3 * input->fontMetrics().lineSpacing() && input->height() > oneLine,
             qPrintable(QString::number(input->height())));
    QCOMPARE(screen.process(0)->written, QByteArray());

    QTest::keyClick(input, Qt::Key_Return);
    screen.settle();
    QCOMPARE(screen.process(0)->written, "\x1b[200~"_ba + loop.toUtf8() + "\x1b[201~\r"_ba);
    const auto &blocks = screen.state()._terminals[0]->blocks;
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks[0].command(), loop);
    QCOMPARE(input->text(), QString());
    QCOMPARE(input->height(), oneLine);

    // Typed with Shift+Enter; many lines grow the input no further than its limit.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClicks(input, u"echo "_s + QString::number(i));
        QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
    }
    screen.settle();
    QCOMPARE(input->blockCount(), 11);
    QCOMPARE(screen.state()._commandController->text().count(u'\n'), 10);
    QVERIFY(input->height() < 8 * input->fontMetrics().lineSpacing());
    QCOMPARE(screen.process(0)->written.count('\r'), 1); // nothing sent meanwhile
}

// Whatever hands text to the submission, what the input could not hold is not sent.
void TestCommandInput::submissionSendsOnlyWhatTheInputMayHold()
{
    Screen screen;
    // A line break and a ^U. Where a paste would merely lose the ^U, the handler sends nothing at
    // all.
    for (const QString &text : {u"echo one\recho two"_s, u"echo \u0015rm x"_s}) {
        screen.state()._handleSubmit(text);
        screen.settle();
    }
    QCOMPARE(screen.process(0)->written, QByteArray());
    // Rejected text must leave no block in the history either, which would show a command that
    // never ran.
    QVERIFY(screen.state()._terminals[0]->blocks.isEmpty());
}

QTEST_MAIN(TestCommandInput)
#include "tst_command_input.moc"
