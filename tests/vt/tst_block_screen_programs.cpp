// Outputs of real programs and the redraws that broke the old cleaning, shown by the block
// screen as a tmux pane shows them.

#include "tmux_comparison.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace sorrel;
using namespace sorrel::testing;

namespace {

// Turns a bare LF into CR LF. Text that already holds CR LF would come out as CR CR LF, so callers
// pass raw program output.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// What a program prints, through the terminal's line discipline (LF becomes CR LF).
QByteArray programOutput(const QString &program, const QStringList &args,
                         const QString &directory = QString(), bool withErrors = false)
{
    QProcess p;
    if (!directory.isEmpty())
        p.setWorkingDirectory(directory);
    // Just standard output is read below, so merging is what brings in the messages that gcc and
    // Python write to standard error.
    if (withErrors)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The result isn't checked here: a program that can't start yields empty bytes, which
    // programs() rejects for a row of the table.
    p.waitForFinished(30000);
    return crlf(p.readAllStandardOutput());
}

QByteArray progressBars()
{
    QByteArray out;
    for (int step = 0; step <= 10; ++step) {
        // The first frame has no earlier bars above it. Later frames go back up over the three
        // rows just printed.
        if (step > 0)
            out += "\x1b[3A";
        for (int bar = 0; bar < 3; ++bar) {
            out += "\x1b[2K";
            // The bar stays 30 cells wide: step 4 gives 12 '#', 18 '.' and 40%.
            out += "task " + QByteArray::number(bar) + " [" + QByteArray(step * 3, '#') +
                   QByteArray((10 - step) * 3, '.') + "] " + QByteArray::number(step * 10) +
                   "%\r\n";
        }
    }
    return out;
}

// Redraws one row with CR and no erase. This works because a redraw is at least as long as the one
// before: the bar keeps 21 cells and the numbers just gain digits.
QByteArray pvLike()
{
    QByteArray out;
    for (int i = 0; i <= 20; ++i)
        out += "\r" + QByteArray::number(i * 5) + "MiB 0:00:0" + QByteArray::number(i % 10) + " [" +
               QByteArray::number(i) + ".5MiB/s] [" + QByteArray(i, '=') + ">" +
               QByteArray(20 - i, ' ') + "] " + QByteArray::number(i * 5) + "%";
    return out + "\r\n";
}

QByteArray aptLike()
{
    QByteArray out = "Reading package lists... Done\r\n";
    // The literal is split because "\x1b7" would be read as one longer hex escape. Setting the
    // scroll region homes the cursor, so it is saved and restored around it. Rows 1 to 23 then
    // scroll and row 24 is left for the progress line.
    out += "\r\n\x1b"
           "7\x1b[0;23r\x1b"
           "8\x1b[1A";
    for (int i = 0; i < 40; ++i) {
        out += "Unpacking package-" + QByteArray::number(i) + " (1." + QByteArray::number(i) +
               ") ...\r\n";
        // Saves the cursor, draws on row 24 outside the region, and restores it so that the next
        // "Unpacking" line goes on where the last ended. At i = 39 the bar is 19 '#' and one '.',
        // at 78%.
        out += "\x1b"
               "7\x1b[24;0f\x1b[42m\x1b[30mProgress: [" +
               QByteArray::number(i * 2) + "%]\x1b[49m\x1b[39m [" + QByteArray(i / 2, '#') +
               QByteArray(20 - i / 2, '.') +
               "] \x1b"
               "8";
    }
    // Gives the region all 24 rows again. The cursor then moves up onto the last "Unpacking" row
    // and erases from there down, progress line included, so "Done" takes that row.
    out += "\x1b"
           "7\x1b[0;24r\x1b"
           "8\x1b[1A\x1b[J";
    out += "Done\r\n";
    return out;
}

} // namespace

class TestBlockScreenPrograms : public QObject
{
    Q_OBJECT

    TmuxComparison m_tmux;
    QTemporaryDir m_work;

private slots:
    void initTestCase()
    {
        // Skipping here skips the whole class, so without tmux programs_data() runs none of its
        // programs.
        if (!m_tmux.start())
            QSKIP("tmux is not installed");
    }

    void programs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("forTmux");
        auto row = [](const char *name, const QByteArray &bytes) {
            QTest::newRow(name) << bytes << bytes;
        };
        row("progress bars redrawn with CUU and EL", progressBars());
        row("CR and EL, then a shorter line", "this is a long line of old text\r\x1b[Kshort\r\n");
        row("spaces written over text", "abcdefgh\r    \r\n");
        QByteArray clear = "before the clear\r\nsecond line\r\n";
        // The two streams differ by ED 3, which erases the saved lines in xterm. tmux gets the
        // stream without it, so the expected result still has the two rows before the clear.
        QTest::newRow("clear keeps the rows before it") << clear + "\x1b[H\x1b[2J\x1b[3Jafter\r\n"
                                                        << clear + "\x1b[H\x1b[2Jafter\r\n";
        row("ED 2 alone, the cursor left where it was", "one\r\ntwo\x1b[2Jthree\r\n");
        row("a second clear in a coloured pen keeps no erased rows",
            "a\x1b[44m\x1b[2J\x1b[2J\x1b[0mb\r\n\x1b[41m\x1b[2K\x1b[0m\x1b[2Jc\r\n");
        row("apt's progress line in a scroll region", aptLike());
        row("pv-like redraws by CR", pvLike());
        // On 80 columns the 200 characters take rows of 80, 80 and 40. The 80 after them fill a
        // row exactly, and the CR LF that follows must not leave an empty row.
        row("a long line wraps and joins again",
            QByteArray(200, 'w') + "\r\n" + QByteArray(80, 'e') + "\r\nnext\r\n");
        // The third line has no tab stop left after column 77, so the tab stops at the last column
        // and '|' lands there.
        row("tabs", "a\tb\tc\r\n12345678\tx\r\n" + QByteArray(77, '-') + "\t|\r\n");
        row("backspace and overstrike", "abc\b\bX\r\nb\bb_\b_\r\n");
        // The leading "a" puts the wide characters on odd columns: 39 of them reach column 79, and
        // the 40th doesn't fit in the one cell left and wraps.
        row("wide and combining characters",
            "\xe6\xbc\xa2\xe5\xad\x97 kanji\r\ne\xcc\x81t\xc3\xa9 cafe\xcc\x81\r\n"
            "\xf0\x9f\x98\x80 smile \xf0\x9f\x8e\x89\r\n" +
                QByteArray("a") + QByteArray("\xe4\xb8\x80").repeated(45) + "\r\n");
        row("every style and colour",
            "\x1b[1mbold\x1b[22m \x1b[2mdim\x1b[22m \x1b[3mitalic\x1b[23m \x1b[4munder\x1b[24m "
            "\x1b[4:3mcurly\x1b[4:0m \x1b[21mdouble\x1b[24m \x1b[5mblink\x1b[25m "
            "\x1b[7mreverse\x1b[27m \x1b[8mhidden\x1b[28m \x1b[9mstrike\x1b[29m "
            "\x1b[53mover\x1b[55m\r\n"
            "\x1b[31mred\x1b[91mbright\x1b[38;5;208morange\x1b[38;2;1;2;3mrgb\x1b[39m "
            "\x1b[44mblue\x1b[104mbright\x1b[48;5;22mgreen\x1b[48:2::200:100:50mrgb\x1b[0m\r\n"
            "\x1b[41mred to the end\x1b[K\x1b[0m\r\n");
        row("a hyperlink shows its text",
            "see \x1b]8;;https://example.org/\x1b\\the site\x1b]8;;\x1b\\ here\r\n");
        row("titles and queries are inert",
            "\x1b]0;title\x07a\x1b[6nb\x1b[cc\x1bP1$r\x1b\\d\x1b[?1049he\x1b[?1049l\r\n");
        // On the first row, ECH, DCH and ICH act at column 3 in turn: "012  56789", "01256789",
        // "012   56789". The "!" then makes it "012!  56789".
        row("cursor addressing and erasing",
            "0123456789\r\nabcdefghij\r\n\x1b[2A\x1b[3C\x1b[2X\x1b[2P\x1b[3@!\x1b[B\x1b[5G"
            "\x1b[1K\x1b[E\x1b[2;4HQ\x1b[3d\x1b[8`R\r\n");
        // From row 2, one line is inserted and two are deleted, the blank one and "2". That leaves
        // 1, 3, 4, an empty row and "end".
        row("lines inserted and deleted", "1\r\n2\r\n3\r\n4\r\n\x1b[3A\x1b[L\x1b[2M\x1b[3Bend\r\n");
        row("rows pushed down past the last row reached", "1\r\n2\r\n3\x1b[2T\x1b[H\x1b[2L");
        // An accepted region would home the cursor. Refused, both leave it after the "3", which
        // makes "3XY".
        row("a scroll region of one row is refused and the cursor stays",
            "1\r\n2\r\n3\x1b[2;2rX\x1b[5;3rY\r\n");
        row("characters deleted and inserted above the scroll region",
            "0123456789\r\nabcdef\x1b[5;24r\x1b[3P\x1b[2;3H\x1b[2@X\x1b[r\r\n");
        // "b" and "d" both land on row 5, the bottom margin, as the move down by 3 can't leave it.
        // "u" lands on row 2, the top margin, and "e" overwrites "b".
        row("a cursor in the scroll region stops at its margins",
            "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n\x1b[2;5r\x1b[5;1Hb\x1b[3Bd\x1b[3;1H\x1b[9Au"
            "\x1b[4;1H\x1b[3Ee\x1b[7;1H\x1b[9Ao\x1b[r\r\n");
        row("a row erased whole ends the line that wrapped into it",
            QByteArray(82, 'A') + "\x1b[2K    x\r\n" + QByteArray(82, 'B') + "\r\x1b[K  y\r\n");
        {
            // The same when the row that wrapped has already scrolled off the screen.
            QByteArray scrolled;
            for (int i = 0; i < 23; ++i)
                scrolled += "line " + QByteArray::number(i) + "\r\n";
            // After 23 lines the D's start on the last row, and five of them wrap. The 23 line
            // ends then push the full row into the history and bring its tail to the top row,
            // where the erase hits it.
            scrolled += QByteArray(85, 'D') + QByteArray("\r\n").repeated(23) + "\x1b[H\x1b[2Kz\r\n";
            row("a row erased whole ends the line that wrapped into it from the history",
                scrolled);
        }
        row("REP repeats only the character just before it",
            "ab\x1b[2b\x1b[2b\x1b[31m\x1b[2bc\x1b[0m\r\n");
        // Restoring returns to just after "ab" in green, so "ef" overwrites "cd". The second pair
        // does the same with "ij" over "gh", leaving "abefij".
        row("save and restore the cursor and the pen", "\x1b[32mab\x1b"
                                                       "7\x1b[0mcd\r\n\x1b"
                                                       "8ef\x1b[sgh\x1b[0m\r\n\x1b[uij\x1b[0m\r\n");

        // Real programs.
        const QString dir = m_work.path();
        QDir(dir).mkpath(QStringLiteral("repo/sub"));
        QFile f(dir + QStringLiteral("/repo/file.txt"));
        if (f.open(QIODevice::WriteOnly))
            f.write("one\ntwo\nthree\nfour\n");
        f.close();
        QFile exe(dir + QStringLiteral("/repo/run.sh"));
        if (exe.open(QIODevice::WriteOnly))
            exe.write("#!/bin/sh\n");
        exe.close();
        // The executable and the link below give ls more kinds of entry to colour.
        exe.setPermissions(exe.permissions() | QFile::ExeUser);
        QFile::link(dir + QStringLiteral("/repo/file.txt"), dir + QStringLiteral("/repo/link"));
        const QString repo = dir + QStringLiteral("/repo");
        // The identity is passed on the command line so that the commit doesn't depend on the
        // user's git configuration.
        const QStringList git{QStringLiteral("-c"), QStringLiteral("user.name=T"),
                              QStringLiteral("-c"), QStringLiteral("user.email=t@example.org"),
                              QStringLiteral("-c"), QStringLiteral("init.defaultBranch=main")};
        programOutput(QStringLiteral("git"),
                      git + QStringList{QStringLiteral("init"), QStringLiteral("-q")}, repo);
        programOutput(QStringLiteral("git"),
                      git + QStringList{QStringLiteral("add"), QStringLiteral(".")}, repo);
        programOutput(
            QStringLiteral("git"),
            git + QStringList{QStringLiteral("commit"), QStringLiteral("-qm"),
                              QStringLiteral("First commit with a long subject line that "
                                             "wraps past the eightieth column of the pane")},
            repo);
        // Reopening truncates the file after the commit, so git diff has a changed line ("two" to
        // "2") and an added one ("five") to show.
        if (f.open(QIODevice::WriteOnly))
            f.write("one\n2\nthree\nfour\nfive\n");
        f.close();
        // Colour is forced because the output goes to a pipe. What ls prints varies by machine,
        // but it runs once and both sides get the same bytes.
        row("ls -l --color",
            programOutput(QStringLiteral("ls"),
                          {QStringLiteral("--color=always"), QStringLiteral("-l"),
                           QStringLiteral("-a"), repo, QStringLiteral("/usr/bin")}));
        row("git diff --color",
            programOutput(
                QStringLiteral("git"),
                git + QStringList{QStringLiteral("diff"), QStringLiteral("--color=always")}, repo));
        row("git log --color",
            programOutput(QStringLiteral("git"),
                          git + QStringList{QStringLiteral("log"), QStringLiteral("--color=always"),
                                            QStringLiteral("--stat"), QStringLiteral("--graph")},
                          repo));
        QFile c(dir + QStringLiteral("/bad.c"));
        if (c.open(QIODevice::WriteOnly))
            c.write(
                "int main(void) {\n    int x = \"a string\" + undefined_name;\n    return x\n}\n");
        c.close();
        row("gcc errors with carets and colours",
            programOutput(QStringLiteral("gcc"),
                          {QStringLiteral("-fdiagnostics-color=always"), QStringLiteral("-c"),
                           c.fileName(), QStringLiteral("-o"), QStringLiteral("/dev/null")},
                          dir, true));
        row("a Python traceback",
            programOutput(QStringLiteral("python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("def f(x):\n    return x['key'] + 1\nf({'key': None})")},
                          dir, true));
    }

    void programs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, forTmux);
        QVERIFY(!bytes.isEmpty());
        m_tmux.compare(bytes, forTmux);
    }
};

QTEST_GUILESS_MAIN(TestBlockScreenPrograms)
#include "tst_block_screen_programs.moc"
