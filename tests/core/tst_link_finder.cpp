// Links found in lines of output: which text becomes a link, where it ends, and which
// URLs may ever be opened.
#include "core/output/link_finder.h"

#include <QTest>

using namespace sorrel;

Q_DECLARE_METATYPE(sorrel::TextLink)
Q_DECLARE_METATYPE(QList<sorrel::TextLink>)

namespace {

// A URL link covers exactly its target, so the length follows from the text; it has no line or
// column.
TextLink url(qsizetype start, const QString &text)
{
    return {start, text.size(), TextLink::Url, text, 0, 0};
}

// The length is passed separately because the link also covers a position that isn't part of the
// target: src/a.cpp:12:5 is 14 long, its target 9. Line or column 0 means none was given.
TextLink path(qsizetype start, qsizetype length, const QString &target, int line = 0,
              int column = 0)
{
    return {start, length, TextLink::Path, target, line, column};
}

} // namespace

namespace QTest {
// Makes a failed comparison print the links, for example {0+14 path 'src/a.cpp' 12:5}. QTest frees
// the result with delete[], so it must come from qstrdup and can't point into the temporary
// string.
template <> char *toString(const TextLink &link)
{
    return qstrdup(QStringLiteral("{%1+%2 %3 '%4' %5:%6}")
                       .arg(link.start)
                       .arg(link.length)
                       .arg(link.kind == TextLink::Url ? u"url" : u"path")
                       .arg(link.target)
                       .arg(link.line)
                       .arg(link.column)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestLinkFinder : public QObject
{
    Q_OBJECT
private slots:
    void finds_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<TextLink>>("links");
        using L = QList<TextLink>;
        QTest::newRow("plain url") << "https://example.org" << L{url(0, "https://example.org")};
        // A full stop may occur inside a URL, but one at its end is taken as the sentence's.
        QTest::newRow("in prose, full stop left out")
            << "see http://example.org/a?b=1#c." << L{url(4, "http://example.org/a?b=1#c")};
        QTest::newRow("scheme in capitals")
            << "HTTPS://Example.org/x" << L{url(0, "HTTPS://Example.org/x")};
        // The first closing bracket pairs with one inside the URL and stays; the second belongs to
        // the bracket before the URL and is left out.
        QTest::newRow("bracket the url opened kept")
            << "(https://en.wikipedia.org/wiki/Foo_(bar))"
            << L{url(1, "https://en.wikipedia.org/wiki/Foo_(bar)")};
        QTest::newRow("quoted") << "url='https://a.io/x'" << L{url(5, "https://a.io/x")};
        QTest::newRow("mailto") << "mail mailto:me@example.org now"
                                << L{url(5, "mailto:me@example.org")};
        QTest::newRow("file url") << "file:///etc/hosts" << L{url(0, "file:///etc/hosts")};
        QTest::newRow("two urls") << "http://a.io https://b.io"
                                  << L{url(0, "http://a.io"), url(12, "https://b.io")};
        // Neither a URL nor a path comes out of this: the scheme has to begin where a word begins.
        QTest::newRow("scheme inside a word is not one") << "xhttp://a.io" << L{};
        QTest::newRow("http without host") << "http:///path" << L{};
        QTest::newRow("mailto without address") << "mailto:nobody" << L{};
        // A file URL counts when it names this machine; openable() has the matching rows for
        // isOpenableUrl.
        QTest::newRow("file url of another host") << "file://server/share/x" << L{};
        QTest::newRow("other schemes") << "javascript:alert(1) ftp://a.io ssh://a.io" << L{};
        // After a slash a URL may start without a blank. The path ends at 4, where the URL begins,
        // so the two links don't overlap.
        QTest::newRow("url glued after a path")
            << "dir/https://a.io" << L{path(0, 4, "dir/"), url(4, "https://a.io")};

        QTest::newRow("relative path") << "src/main.cpp" << L{path(0, 12, "src/main.cpp")};
        QTest::newRow("compiler message with line and column")
            << "src/a.cpp:12:5: error: x" << L{path(0, 14, "src/a.cpp", 12, 5)};
        QTest::newRow("line only") << "at ./run.sh:7" << L{path(3, 10, "./run.sh", 7)};
        QTest::newRow("absolute and home")
            << "/etc/hosts ~/notes" << L{path(0, 10, "/etc/hosts"), path(11, 7, "~/notes")};
        QTest::newRow("bare name with extension")
            << "modified:   README.md" << L{path(12, 9, "README.md")};
        // Comma and brackets stay outside the links: lib/x.h covers 5 to 11, and y.txt starts at
        // 14.
        QTest::newRow("in brackets, trailing comma")
            << "(see lib/x.h, y.txt)" << L{path(5, 7, "lib/x.h"), path(14, 5, "y.txt")};
        QTest::newRow("option value") << "--file=conf/a.ini" << L{path(7, 10, "conf/a.ini")};
        // Near misses: numbers with a dot, a word without one, bare dots and slashes, and names
        // with nothing before or after their dot.
        QTest::newRow("not paths") << "1.5 v2 ... / // x. .hidden 3.14:2" << L{};
        QTest::newRow("empty") << "" << L{};
    }
    void finds()
    {
        QFETCH(QString, line);
        QFETCH(QList<TextLink>, links);
        // Compares whole lists, so a missing link, an extra one or a different order fails the
        // row.
        QCOMPARE(findLinks(line), links);
    }

    void linkAtOffsets()
    {
        // The URL is 12 long and starts at 3, so it covers 3 to 14. Both its ends and the offsets
        // just outside are tried; 15 is the blank after it.
        const QString line = QStringLiteral("go https://a.io now");
        QVERIFY(!linkAt(line, 2));
        QCOMPARE(linkAt(line, 3)->target, QStringLiteral("https://a.io"));
        QCOMPARE(linkAt(line, 14)->target, QStringLiteral("https://a.io"));
        QVERIFY(!linkAt(line, 15));
    }

    // The accepted schemes are http and https with a host, mailto, and file on this machine.
    void openable_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://example.org/x" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/" << true;
        QTest::newRow("mailto") << "mailto:a@b.org" << true;
        QTest::newRow("file") << "file:///tmp/x" << true;
        QTest::newRow("file of localhost") << "file://localhost/tmp/x" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("a program's scheme") << "vscode://file/x" << false;
        QTest::newRow("smb") << "smb://server/x" << false;
        QTest::newRow("relative") << "notes.txt" << false;
        QTest::newRow("remote file") << "file://server/x" << false;
        // With a single slash QUrl reads /x as the path and leaves the host empty.
        QTest::newRow("http without host") << "http:/x" << false;
    }
    void openable()
    {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        QCOMPARE(isOpenableUrl(QUrl(url)), openable);
    }

    void resolves()
    {
        // A relative path is joined to the directory given second, and a/.. cancels out.
        QCOMPARE(resolvePath("a/../b.txt", "/w/p", "/home/u"), QStringLiteral("/w/p/b.txt"));
        QCOMPARE(resolvePath("~/x", "/w", "/home/u"), QStringLiteral("/home/u/x"));
        QCOMPARE(resolvePath("/etc//hosts", "/w", "/home/u"), QStringLiteral("/etc/hosts"));
        // The tilde stands for the home directory when a slash follows; here it is part of an
        // ordinary file name.
        QCOMPARE(resolvePath("~user", "/w", "/home/u"), QStringLiteral("/w/~user"));
    }
};

// No application object is created: these tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestLinkFinder)
#include "tst_link_finder.moc"
