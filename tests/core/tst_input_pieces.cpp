/*
 * Tests the parts that text passes through on its way into and out of the command line: UTF-8
 * decoding across chunk borders, suggestions, the search for a shell, queued broadcasts, and the
 * cleaning and limiting of input text. Table tests come in pairs: a _data method adds columns and
 * rows, and the method of the same name runs once per row, fetching each column by its name and
 * type, so the two must agree. The broadcast tests publish first and then run the event loop,
 * because delivery is queued.
 */
#include "core/input/autocomplete.h"
#include "core/input/input_model.h"
#include "core/output/utf8_decoder.h"
#include "core/utils/utils.h"
#include "core/workspace/broadcast_channel.h"

#include <QCoreApplication>
#include <QTest>
#include <array>

using namespace sorrel;
using namespace Qt::StringLiterals;

// Lets a notice be a column of test data. The macro has to stand outside any namespace, hence the
// full name.
Q_DECLARE_METATYPE(sorrel::InputNotice)

class TestInputPieces : public QObject
{
    Q_OBJECT
private slots:
    void decoderEverySplit_data();
    void decoderEverySplit();
    void suggestions_data();
    void suggestions();
    void shellPathCandidates_data();
    void shellPathCandidates();
    void broadcastDeliversLaterInOrder();
    void broadcastOnlyToListenersPresent();
    void broadcastClose();
    void inputText_data();
    void inputText();
    void inputModelKeepsRefusedTextOut();
    void inputModelPaste_data();
    void inputModelPaste();
};

void TestInputPieces::decoderEverySplit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("ls -l\r\n") << u"ls -l\r\n"_s;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xc3\xa9-\xe2\x9e\x9c-\xf0\x9f\x98\x80") << u"é-➜-\U0001F600"_s;
    // Two continuation bytes with no lead before them. The literal is split before the b because a
    // hex escape takes as many hex digits as follow, and \xbfb would be one escape.
    QTest::newRow("stray continuation dropped") << QByteArray("a\x80\xbf"
                                                              "b")
                                                << u"ab"_s;
    // e2 9e opens a three-byte character, but b stands where the third byte should be: the two
    // bytes go and b stays. The c3 at the end still waits for its second byte, so it gives no
    // text.
    QTest::newRow("truncated character dropped, next kept") << QByteArray("a\xe2\x9e"
                                                                          "b\xc3")
                                                            << u"ab"_s;
    // c0 af and e0 80 af spell the slash, U+002F, in two and three bytes instead of one; ed a0 80
    // spells the surrogate U+D800. None may come out as a character.
    QTest::newRow("overlong and surrogate forms dropped")
        << QByteArray("\xc0\xaf\xe0\x80\xaf\xed\xa0\x80x") << u"x"_s;
    // These four bytes compute to 0x110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF dropped") << QByteArray("\xf4\x90\x80\x80y") << u"y"_s;
    QTest::newRow("invalid lead bytes") << QByteArray("\xff\xfe\xf5z") << u"z"_s;
    // The ESC that breaks off the character has to survive, or the rest of its sequence would turn
    // up as the plain text [m.
    QTest::newRow("lead then ESC") << QByteArray("\xe2\x1b[m") << u"\x1b[m"_s;
    // Runs of ASCII are taken sixteen bytes at a time: other bytes inside, before and
    // after such a run, and cuts anywhere in it.
    QTest::newRow("long ASCII runs around other bytes")
        << QByteArray("0123456789abcdef\xc3\xa9"
                      "0123456789abcdefg\xe2\x9e"
                      "0123456789abcdefgh\xf0\x9f\x98\x80"
                      "0123456789abcdef0123456789abcdef\xff")
        << u"0123456789abcdef\u00e90123456789abcdefg0123456789abcdefgh\U0001F600"
           u"0123456789abcdef0123456789abcdef"_s;
}

// Any cut into two chunks decodes to the same text as the whole.
void TestInputPieces::decoderEverySplit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The cut runs from 0 to the size inclusive, so an empty first chunk and an empty second one
    // are tried too.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        // A new decoder for each cut: bytes left waiting at the end of one round, such as the c3
        // of the truncated row, would otherwise run into the next.
        Utf8StreamDecoder decoder;
        QString joined = decoder.decode(bytes.first(cut));
        joined += decoder.decode(bytes.sliced(cut));
        QCOMPARE(joined, text);
    }
    // Here a character is spread over as many calls as it has bytes, up to four, which a single
    // cut can't do.
    Utf8StreamDecoder byteByByte;
    QString joined;
    for (char b : bytes)
        joined += byteByByte.decode(QByteArrayView(&b, 1));
    QCOMPARE(joined, text);
}

void TestInputPieces::suggestions_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    // The list stops at eight and isn't sorted: cat comes after the cd and cp entries.
    QTest::newRow("c: first eight in catalogue order")
        << u"c"_s << QStringList{u"cd"_s, u"cd .."_s, u"cd ~"_s,  u"cd /"_s,
                                 u"cp"_s, u"cp -r"_s, u"cp -i"_s, u"cat"_s};
    // Seven entries, below the limit of eight, so the two repeats are seen to be kept and not
    // merely cut off.
    QTest::newRow("code: repeats kept") << u"code"_s
                                        << QStringList{u"code ."_s,
                                                       u"code"_s,
                                                       u"code"_s,
                                                       u"code ."_s,
                                                       u"code --version"_s,
                                                       u"code --install-extension"_s,
                                                       u"code --list-extensions"_s};
    QTest::newRow("rm: order, not length")
        << u"rm"_s << QStringList{u"rmdir"_s, u"rm"_s, u"rm -f"_s, u"rm -rf"_s, u"rm -i"_s};
    QTest::newRow("get: case matters") << u"get"_s << QStringList{u"getfacl"_s, u"getenforce"_s};
    // Blanks around the typed text are ignored. What is left matches as a prefix, not as a word,
    // so lsblk is found as well.
    QTest::newRow("padded ls") << u"  ls \t"_s
                               << QStringList{u"ls"_s,     u"ls -a"_s, u"ls -l"_s, u"ls -lh"_s,
                                              u"ls -la"_s, u"ls -R"_s, u"lsblk"_s};
    QTest::newRow("exact entry") << u"git status"_s << QStringList{u"git status"_s};
    QTest::newRow("no match") << u"zz"_s << QStringList();
    // U+3000 is the ideographic space, which counts as white space too. A text with nothing but
    // blanks gives no suggestions, although an empty prefix would match any entry.
    QTest::newRow("blank") << u" \u3000 "_s << QStringList();
}

void TestInputPieces::suggestions()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QCOMPARE(suggestionsFor(typed), shown);
    // The counterpart of the row for get: with a capital G the same letters lead to the cmdlets,
    // again cut at eight.
    const QStringList cmdlets = suggestionsFor(u"Get"_s);
    QCOMPARE(cmdlets.size(), 8);
    QCOMPARE(cmdlets.first(), u"Get-ChildItem"_s);
}

void TestInputPieces::shellPathCandidates_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("tested");
    const QString app = u"\\Microsoft\\WindowsApps\\pwsh.exe"_s;
    const QStringList fixed = {u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"_s,
                               u"C:\\Program Files\\PowerShell\\7\\pwsh.exe"_s,
                               u"C:\\Program Files\\PowerShell\\7-preview\\pwsh.exe"_s};
    QTest::newRow("neither variable") << QStringList{} << fixed;
    // LOCALAPPDATA is used as it is, while USERPROFILE has \AppData\Local added; both come before
    // the fixed places.
    QTest::newRow("both, in order")
        << QStringList{u"LOCALAPPDATA=L"_s, u"USERPROFILE=U"_s}
        << QStringList{u"L"_s + app, u"U\\AppData\\Local"_s + app} + fixed;
    // Both variables lead to U\AppData\Local, so four paths are tested, not five.
    QTest::newRow("same path tested once")
        << QStringList{u"LOCALAPPDATA=U\\AppData\\Local"_s, u"USERPROFILE=U"_s}
        << QStringList{u"U\\AppData\\Local"_s + app} + fixed;
}

void TestInputPieces::shellPathCandidates()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, tested);
    QProcessEnvironment env(QProcessEnvironment::InheritFromParent);
    env.clear();
    // Splits at the first equals sign: USERPROFILE=U becomes the name USERPROFILE and the value U.
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QStringList seen;
    // Saying no to each path makes the search go through to its end, so what was seen is the
    // complete list in its order.
    const auto none = getShellPath(env, [&](const QString &path) {
        seen.append(path);
        return false;
    });
    QVERIFY(!none);
    QCOMPARE(seen, tested);

    // The first existing path wins; a test that fails is skipped.
    seen.clear();
    // Throws for the first path and accepts the second. The exception must count as a no and not
    // leave getShellPath, and the result is then the second path of the row.
    const auto found = getShellPath(env, [&](const QString &path) -> bool {
        seen.append(path);
        if (seen.size() == 1)
            throw std::runtime_error("access denied");
        return seen.size() == 2;
    });
    QCOMPARE(found.value_or(QString()), tested.at(1));
}

void TestInputPieces::broadcastDeliversLaterInOrder()
{
    BroadcastChannel<int> channel;
    QList<int> got;
    auto sub = channel.listen([&](const int &v) { got.append(v); });
    QVERIFY(channel.add(1));
    QVERIFY(channel.add(2));
    // A listener that ran inside add() would already have filled the list here; the values arrive
    // once the event loop runs.
    QVERIFY(got.isEmpty()); // not during the publishing step
    QCoreApplication::processEvents();
    QCOMPARE(got, (QList<int>{1, 2}));
}

void TestInputPieces::broadcastOnlyToListenersPresent()
{
    BroadcastChannel<int> channel;
    QList<int> early, late;
    // add() reports success even without listeners; false is for a closed channel, as
    // broadcastClose shows.
    QVERIFY(channel.add(0)); // nobody listens: lost
    auto a = channel.listen([&](const int &v) { early.append(v); });
    channel.add(1);
    auto b = channel.listen([&](const int &v) { late.append(v); });
    channel.add(2);
    // The values 1 and 2 are still queued for this listener, and cancelling drops them along with
    // later ones. The other listener joined after 1 was published, so it gets 2 and 3.
    a.cancel();
    channel.add(3);
    QCoreApplication::processEvents();
    QCOMPARE(early, QList<int>{}); // cancelled before delivery
    QCOMPARE(late, (QList<int>{2, 3}));
}

void TestInputPieces::broadcastClose()
{
    BroadcastChannel<int> channel;
    QList<int> got;
    bool done = false;
    auto sub = channel.listen([&](const int &v) { got.append(v); }, [&] { done = true; });
    channel.add(1);
    // Closing doesn't discard what is queued: the 1 added before still arrives, while the 2 added
    // after is turned down.
    channel.close();
    QVERIFY(!channel.add(2));
    QCoreApplication::processEvents();
    QCOMPARE(got, QList<int>{1});
    QVERIFY(done);
    QVERIFY(!sub.isActive());
}

// What the command input may hold; `caret` is an offset into the text, moved along with
// what is left out. An empty `held` with a refusal means the text is refused.
void TestInputPieces::inputText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("held");
    QTest::addColumn<int>("heldCaret");
    QTest::addColumn<InputNotice>("notice");
    const auto kept = InputNotice::None;
    const auto cleaned = InputNotice::ControlsLeftOut;
    QTest::newRow("plain") << u"ls -l"_s << 5 << u"ls -l"_s << 5 << kept;
    QTest::newRow("non-ASCII") << u"echo é ➜ \U0001F600"_s << 2 << u"echo é ➜ \U0001F600"_s << 2
                               << kept;
    // The list takes its type from the first entry, which is why that one alone spells out
    // std::pair. The caret stands after the second letter of the second command: at 11 behind a
    // one-unit break and at 12 behind CR LF, and at 11 in both cases afterwards.
    for (const auto &[name, lineBreak] : {std::pair{"CR", u"\r"_s},
                                          {"LF", u"\n"_s},
                                          {"CRLF", u"\r\n"_s},
                                          {"NEL", u"\u0085"_s},
                                          {"U+2028", u"\u2028"_s},
                                          {"U+2029", u"\u2029"_s},
                                          {"VT", u"\v"_s},
                                          {"FF", u"\f"_s}}) {
        // Every kind of line break is one LF, the caret after it moved with a CR LF.
        QTest::newRow(qPrintable(QString::fromLatin1(name) + u" between commands"_s))
            << u"echo one"_s + lineBreak + u"echo two"_s << int(10 + lineBreak.size())
            << u"echo one\necho two"_s << 11 << kept;
    }
    // Cleaning keeps a line break at the end; it is paste() that drops those, as the rows of
    // inputModelPaste show.
    QTest::newRow("trailing LF kept") << u"ls\n"_s << 3 << u"ls\n"_s << 3 << kept;
    // The caret at 9 is behind the d. CR LF shrinks by one unit and the ESC goes, so it ends at 7.
    QTest::newRow("line break with controls left out")
        << u"for i\r\n\u001bdo"_s << 9 << u"for i\ndo"_s << 7 << cleaned;
    // Four control characters go, moving the caret from 11 to 7. Of the escape sequence just the
    // ESC is removed; [2J stays as ordinary text.
    QTest::newRow("line-editor keys left out")
        << u"a\u0015b\u0003c\u001b[2Jd\u0004"_s << 11 << u"abc[2Jd"_s << 7 << cleaned;
    QTest::newRow("caret before a dropped character stays")
        << u"ab\u001bc"_s << 2 << u"abc"_s << 2 << cleaned;
    // A replacement of equal length: the caret doesn't move, yet the notice is given.
    QTest::newRow("tab made a space") << u"ls\t-l"_s << 3 << u"ls -l"_s << 3 << cleaned;
    // The _s literal knows its length, so the NUL doesn't end the text early. Eight units lose
    // four.
    QTest::newRow("NUL, DEL and C1")
        << u"a\0b\x7f\u0080c\u009bd"_s << 8 << u"abcd"_s << 4 << cleaned;
    // These characters can show text in another order than it is stored in, so a command could
    // read differently from what runs. Four of them go, and the caret moves from 16 to 12.
    QTest::newRow("bidirectional overrides and isolates")
        << u"cat \u202Etxt.exe\u202C\u2066x\u2069"_s << 16 << u"cat txt.exex"_s << 12 << cleaned;
    QTest::newRow("marks and joiners kept")
        << u"echo \u200E\u200D"_s << 0 << u"echo \u200E\u200D"_s << 0 << kept;
}

void TestInputPieces::inputText()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, held);
    QFETCH(int, heldCaret);
    QFETCH(InputNotice, notice);
    QString cleaned = text;
    // The second offset stands for an absent one: -1 must come back as -1 and not be moved with
    // the text.
    std::array<int, 2> offsets{caret, -1};
    QCOMPARE(cleanInputText(cleaned, offsets), notice);
    const bool refused = notice == InputNotice::TooLong;
    QCOMPARE(cleaned, refused ? text : held);
    QCOMPARE(offsets[0], refused ? caret : heldCaret);
    QCOMPARE(offsets[1], -1); // none stays none
}

// A refused text leaves the model as it was and tells no listener; the notice lasts
// until the text changes.
void TestInputPieces::inputModelKeepsRefusedTextOut()
{
    InputModel model;
    int told = 0;
    model.addListener([&] { ++told; });
    model.setText(u"ls"_s);
    model.setCaret(2);
    // One call for the text and one for the caret.
    QCOMPARE(told, 2);

    model.setText(QString(kMaxInputLength + 1, u'x'));
    QCOMPARE(model.text(), u"ls"_s);
    QCOMPARE(model.notice(), InputNotice::TooLong);
    QCOMPARE(told, 2);
    model.setCaret(1); // not a change of the text: the notice stays
    QCOMPARE(model.notice(), InputNotice::TooLong);

    // At the limit the text is taken whole; controls left out can bring it within.
    model.setText(QString(kMaxInputLength, u'x'));
    QCOMPARE(model.text().size(), kMaxInputLength);
    QCOMPARE(model.notice(), InputNotice::None);
    // One unit too long as given, exactly at the limit once the ESC is gone: the length is
    // measured after cleaning.
    model.setText(QString(kMaxInputLength, u'y') + u'\u001b');
    QCOMPARE(model.text(), QString(kMaxInputLength, u'y'));
    QCOMPARE(model.notice(), InputNotice::ControlsLeftOut);
    model.clear();
    QCOMPARE(model.notice(), InputNotice::None);
}

// Pasting into "echo |" (the caret at `selection`, or a selection "from,to").
void TestInputPieces::inputModelPaste_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<InputNotice>("notice");
    QTest::newRow("at the caret") << u"5"_s << u"hi"_s << u"echo hi"_s << 7 << InputNotice::None;
    // Selects the word echo but not the space behind it, which therefore follows the pasted word.
    QTest::newRow("over a selection")
        << u"0,4"_s << u"printf"_s << u"printf "_s << 6 << InputNotice::None;
    QTest::newRow("in the middle, caret after the paste")
        << u"2"_s << u"\u001bX"_s << u"ecXho "_s << 3 << InputNotice::ControlsLeftOut;
    QTest::newRow("line breaks ending the paste dropped")
        << u"5"_s << u"hi\r\n\n"_s << u"echo hi"_s << 7 << InputNotice::None;
    // The CR inside becomes LF and the LF at the end goes, so seven units are added to the five
    // already there: caret at 12.
    QTest::newRow("a line break inside kept as a line")
        << u"5"_s << u"one\rtwo\n"_s << u"echo one\ntwo"_s << 12 << InputNotice::None;
    QTest::newRow("only line breaks: nothing")
        << u"5"_s << u"\r\n"_s << u"echo "_s << 5 << InputNotice::None;
    // The limit holds for the resulting text, not for the paste: 5 units and kMaxInputLength - 4
    // more are one too many. Text and caret stay as they were.
    QTest::newRow("beyond the limit refused")
        << u"5"_s << QString(kMaxInputLength - 4, u'x') << u"echo "_s << 5 << InputNotice::TooLong;
}

void TestInputPieces::inputModelPaste()
{
    QFETCH(QString, selection);
    QFETCH(QString, pasted);
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(InputNotice, notice);
    InputModel model;
    model.setText(u"echo "_s);
    // Without a comma the list has one entry, which is both first and last, so the selection is
    // empty and acts as a caret.
    const QStringList ends = selection.split(u',');
    model.setSelection(ends.first().toInt(), ends.last().toInt());
    model.paste(pasted);
    QCOMPARE(model.text(), text);
    // Both ends are checked, since a paste must leave a plain caret and no selection.
    QCOMPARE(model.value().selectionBase, caret);
    QCOMPARE(model.value().selectionExtent, caret);
    QCOMPARE(model.notice(), notice);
}

// Creates a QCoreApplication without a GUI, which the broadcast tests need to process their queued
// events.
QTEST_GUILESS_MAIN(TestInputPieces)
#include "tst_input_pieces.moc"
