#include "autocomplete.h"
#include "broadcast_channel.h"
#include "utf8_decoder.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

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
};

void TestInputPieces::decoderEverySplit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("ls -l\r\n") << u"ls -l\r\n"_s;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xc3\xa9-\xe2\x9e\x9c-\xf0\x9f\x98\x80") << u"é-➜-\U0001F600"_s;
    QTest::newRow("stray continuation dropped") << QByteArray("a\x80\xbf"
                                                              "b")
                                                << u"ab"_s;
    QTest::newRow("truncated character dropped, next kept") << QByteArray("a\xe2\x9e"
                                                                          "b\xc3")
                                                            << u"ab"_s;
    QTest::newRow("overlong and surrogate forms dropped")
        << QByteArray("\xc0\xaf\xe0\x80\xaf\xed\xa0\x80x") << u"x"_s;
    QTest::newRow("beyond U+10FFFF dropped") << QByteArray("\xf4\x90\x80\x80y") << u"y"_s;
    QTest::newRow("invalid lead bytes") << QByteArray("\xff\xfe\xf5z") << u"z"_s;
    QTest::newRow("lead then ESC") << QByteArray("\xe2\x1b[m") << u"\x1b[m"_s;
}

// Any cut into two chunks decodes to the same text as the whole.
void TestInputPieces::decoderEverySplit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        Utf8StreamDecoder decoder;
        QString joined = decoder.decode(bytes.first(cut));
        joined += decoder.decode(bytes.sliced(cut));
        QCOMPARE(joined, text);
    }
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
    QTest::newRow("c: first eight in catalogue order")
        << u"c"_s << QStringList{u"cd"_s, u"cd .."_s, u"cd ~"_s,  u"cd /"_s,
                                 u"cp"_s, u"cp -r"_s, u"cp -i"_s, u"cat"_s};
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
    QTest::newRow("padded ls") << u"  ls \t"_s
                               << QStringList{u"ls"_s,     u"ls -a"_s, u"ls -l"_s, u"ls -lh"_s,
                                              u"ls -la"_s, u"ls -R"_s, u"lsblk"_s};
    QTest::newRow("exact entry") << u"git status"_s << QStringList{u"git status"_s};
    QTest::newRow("no match") << u"zz"_s << QStringList();
    QTest::newRow("blank") << u" \u3000 "_s << QStringList();
}

void TestInputPieces::suggestions()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    QCOMPARE(suggestionsFor(typed), shown);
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
    QTest::newRow("both, in order")
        << QStringList{u"LOCALAPPDATA=L"_s, u"USERPROFILE=U"_s}
        << QStringList{u"L"_s + app, u"U\\AppData\\Local"_s + app} + fixed;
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
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QStringList seen;
    const auto none = getShellPath(env, [&](const QString &path) {
        seen.append(path);
        return false;
    });
    QVERIFY(!none);
    QCOMPARE(seen, tested);

    // The first existing path wins; a test that fails is skipped.
    seen.clear();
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
    QVERIFY(got.isEmpty()); // not during the publishing step
    QCoreApplication::processEvents();
    QCOMPARE(got, (QList<int>{1, 2}));
}

void TestInputPieces::broadcastOnlyToListenersPresent()
{
    BroadcastChannel<int> channel;
    QList<int> early, late;
    QVERIFY(channel.add(0)); // nobody listens: lost
    auto a = channel.listen([&](const int &v) { early.append(v); });
    channel.add(1);
    auto b = channel.listen([&](const int &v) { late.append(v); });
    channel.add(2);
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
    channel.close();
    QVERIFY(!channel.add(2));
    QCoreApplication::processEvents();
    QCOMPARE(got, QList<int>{1});
    QVERIFY(done);
    QVERIFY(!sub.isActive());
}

QTEST_GUILESS_MAIN(TestInputPieces)
#include "tst_input_pieces.moc"
