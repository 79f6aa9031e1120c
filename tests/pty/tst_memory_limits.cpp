/*
 * Checks how memory limits are found: from sample text, from a cgroup tree built in a temporary
 * folder, and from the running machine. The parsing rows feed three separate functions, two that
 * pick a path out of a process's cgroup list and one that reads a limit's value. The tree test
 * then joins paths and values, since the limit that counts for a cgroup may be written in a folder
 * above it. The tests share no state and can run in any order.
 */
#include "pty/memory_limits.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace Qt::StringLiterals;

class TestMemoryLimits : public QObject
{
    Q_OBJECT
private slots:
    void parsing_data();
    void parsing();
    void cgroupLimitIsTheSmallestOnThePath();
    void thisMachine();
};

void TestMemoryLimits::parsing_data()
{
    QTest::addColumn<QByteArray>("procCgroup");
    QTest::addColumn<QString>("path");   // "-" for none
    QTest::addColumn<QString>("v1Path"); // "-" for none
    QTest::addColumn<QByteArray>("memoryMax");
    QTest::addColumn<qint64>("limit"); // -1 for none
    QTest::newRow("unified, limited") << "0::/user.slice/user-1000.slice/app.scope\n"_ba
                                      << u"/user.slice/user-1000.slice/app.scope"_s << u"-"_s
                                      << "838860800\n"_ba << qint64(838860800);
    // One text answers both questions: the v2 path comes from the line starting with 0::, the v1
    // path from the line whose controller is memory. The name=systemd line matches neither.
    QTest::newRow("hybrid, no limit") << "12:memory:/x\n1:name=systemd:/y\n0::/\n"_ba << u"/"_s
                                      << u"/x"_s << "max\n"_ba << qint64(-1);
    // The value is 2^63 - 4096, which fits in a qint64. It therefore parses as a number and has to
    // be recognised as "no limit" by its size.
    QTest::newRow("v1 with other controllers, v1's none")
        << "5:cpu,memory:/docker/abc\n"_ba << u"-"_s << u"/docker/abc"_s
        << "9223372036854771712\n"_ba << qint64(-1);
    QTest::newRow("unreadable value")
        << QByteArray() << u"-"_s << u"-"_s << "lots"_ba << qint64(-1);
}

void TestMemoryLimits::parsing()
{
    QFETCH(QByteArray, procCgroup);
    QFETCH(QString, path);
    QFETCH(QString, v1Path);
    QFETCH(QByteArray, memoryMax);
    QFETCH(qint64, limit);
    // An absent result becomes "-", which no real path can equal because those begin with a slash.
    QCOMPARE(cgroupV2Path(procCgroup).value_or(u"-"_s), path);
    QCOMPARE(cgroupV1MemoryPath(procCgroup).value_or(u"-"_s), v1Path);
    QCOMPARE(parseMemoryMax(memoryMax).value_or(-1), limit);
}

// A parent's limit holds below it, whether the cgroup's own file says "max" or less.
void TestMemoryLimits::cgroupLimitIsTheSmallestOnThePath()
{
    QTemporaryDir mount;
    QVERIFY(mount.isValid());
    const auto write = [&](const QString &dir, const QByteArray &value) {
        // The leading slash is dropped so that the folder is made below the mount: "/a/b" becomes
        // "a/b".
        QVERIFY(QDir(mount.path()).mkpath(dir.mid(1)));
        QFile file(mount.path() + dir + u"/memory.max"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(value);
    };
    write(u"/a"_s, "2000000000\n");
    write(u"/a/b"_s, "max\n");
    write(u"/a/b/c"_s, "3000000000\n");
    write(u"/d"_s, "max\n");
    QCOMPARE(cgroupMemoryMax(mount.path(), u"/a/b/c"_s, u"memory.limit_in_bytes"_s),
             std::nullopt); // another file name: none of these
    // The cgroup's own 3000000000 is higher than the 2000000000 set two levels up in /a, so the
    // lower one wins.
    QCOMPARE(cgroupMemoryMax(mount.path(), u"/a/b/c"_s), qint64(2000000000));
    QCOMPARE(cgroupMemoryMax(mount.path(), u"/a/b"_s), qint64(2000000000));
    QCOMPARE(cgroupMemoryMax(mount.path(), u"/d"_s), std::nullopt);
    QCOMPARE(cgroupMemoryMax(mount.path(), u"/"_s), std::nullopt); // the root has no file
    QCOMPARE(cgroupMemoryMax(mount.path(), u"/missing/e"_s), std::nullopt);
}

// What this machine says: its memory, and limits that are positive where there are any.
void TestMemoryLimits::thisMachine()
{
    const MemoryLimits limits = readMemoryLimits();
    QVERIFY(limits.physical);
    // 64 << 20 is 67108864 bytes, a floor of 64 MiB that would catch a value read in the wrong
    // unit.
    QVERIFY(*limits.physical > (qint64(64) << 20));
    QVERIFY(!limits.cgroup || *limits.cgroup > 0);
    QVERIFY(!limits.addressSpace || *limits.addressSpace > 0);
    qInfo("physical %lld, cgroup %lld, address space %lld", *limits.physical,
          limits.cgroup.value_or(-1), limits.addressSpace.value_or(-1));
}

QTEST_GUILESS_MAIN(TestMemoryLimits)
#include "tst_memory_limits.moc"
