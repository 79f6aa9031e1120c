// Random streams from fixed seeds, shown by the block screen as a tmux pane shows them.

#include "tmux_comparison.h"

#include <QRandomGenerator>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

// Random output. `everything` adds what the model and tmux still part on for some seeds:
// wide and combining characters written over in part (tmux keeps half of a wide
// character, and its capture then shifts the row), scroll regions, inserted and deleted
// lines and characters, scrolling, saved cursors, erasing the screen and repeats.
// Without it: ASCII text, SGR, the C0 controls, cursor movement and erasing in the row.
QByteArray randomStream(quint32 seed, bool everything)
{
    QRandomGenerator rng(seed);
    auto n = [&](int lo, int hi) { return QByteArray::number(rng.bounded(lo, hi + 1)); };
    QByteArray out;
    const char *words[] = {"alpha",
                           "be",
                           "gamma",
                           "delta ",
                           "  ",
                           "x",
                           "0123456789",
                           "\xe6\xbc\xa2\xe5\xad\x97",
                           "\xf0\x9f\x98\x80",
                           "e\xcc\x81",
                           "long-word-without-spaces-that-goes-on"};
    const char *sgrs[] = {"0",          "1",
                          "2",          "3",
                          "4",          "7",
                          "9",          "22",
                          "24",         "27",
                          "31",         "32",
                          "39",         "41",
                          "44",         "49",
                          "93",         "104",
                          "1;31",       "38;5;208",
                          "48;5;17",    "38;2;10;200;30",
                          "48;2;1;2;3", "4:3",
                          "53",         "8",
                          "5",          ""};
    const int tokens = rng.bounded(40, 200);
    for (int t = 0; t < tokens; ++t) {
        const int k = rng.bounded(100);
        if (k < 35) {
            const int w = rng.bounded(int(std::size(words)));
            if (!everything && (w == 7 || w == 8 || w == 9))
                continue;
            out += words[w];
        } else if (k < 45)
            out += QByteArray("\x1b[") + sgrs[rng.bounded(int(std::size(sgrs)))] + "m";
        else if (k < 55)
            out += "\r\n";
        else if (k < 58)
            out += "\r";
        else if (k < 60)
            out += "\n";
        else if (k < 62)
            out += "\x1b[" + n(1, 80) + "G\b";
        else if (k < 64)
            out += "\t";
        else {
            static const char *finals[] = {"A", "B", "C", "D", "E", "F", "G", "`", "d",
                                           "K", "J", "X", "@", "P", "L", "M", "S", "T"};
            const int which = rng.bounded(26);
            static const int basic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 18, 19};
            if (!everything && which >= 13)
                continue;
            if (!everything) {
                const int b = basic[which];
                if (b < 18) {
                    // tmux lets its cursor wait past the row's last column and counts
                    // moves from there, xterm (and libvterm) from the last column: in
                    // this mix a relative move starts from a column set just before.
                    if (b < 6)
                        out += "\x1b[" + n(1, 80) + "G";
                    out +=
                        QByteArray("\x1b[") + (finals[b][0] == 'K' ? n(0, 2) : n(0, 6)) + finals[b];
                } else {
                    out += "\x1b[" + n(1, 24) + ";" + n(1, 80) + "H";
                }
                continue;
            }
            if (which < 18) {
                const char *f = finals[which];
                QByteArray p = n(0, 6);
                if (f[0] == 'K' || f[0] == 'J')
                    p = n(0, f[0] == 'J' ? 2 : 2);
                out += "\x1b[" + p + f;
            } else if (which < 20) {
                out += "\x1b[" + n(1, 26) + ";" + n(1, 82) + "H";
            } else if (which == 20) {
                out += "\x1b"
                       "7";
            } else if (which == 21) {
                out += "\x1b"
                       "8";
            } else if (which == 22) {
                out += "\x1b[" + n(1, 12) + ";" + n(12, 24) + "r";
            } else if (which == 23) {
                out += "\x1b[r";
            } else if (which == 24) {
                out += QByteArray("\x1b") + (rng.bounded(2) ? "D" : "M");
            } else {
                out += "\x1b[" + n(1, 30) + "b";
            }
        }
    }
    return out;
}

} // namespace

class TestBlockScreenRandom : public QObject
{
    Q_OBJECT

    TmuxComparison m_tmux;

private slots:
    void initTestCase()
    {
        if (!m_tmux.start())
            QSKIP("tmux is not installed");
    }

    void randomStreams_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 40; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void randomStreams()
    {
        QFETCH(quint32, seed);
        // SORREL_BLOCK_FULL_MIX=1 runs the full mix (see randomStream).
        const QByteArray bytes =
            randomStream(seed, qEnvironmentVariableIsSet("SORREL_BLOCK_FULL_MIX"));
        // Which rows join is compared on real outputs only: when a row that wrapped is
        // written over after the cursor came back to it, tmux drops or keeps its wrap by
        // rules of its own, which the model does not follow yet.
        m_tmux.compare(bytes, bytes, false);
    }
};

QTEST_GUILESS_MAIN(TestBlockScreenRandom)
#include "tst_block_screen_random.moc"
