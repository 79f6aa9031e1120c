// The block screen next to a real terminal: the same bytes go to the model and to a tmux
// pane of 80 x 24, and every row must match, text and look, cell by cell, with the
// wrapped rows joined alike.
//
// Where tmux departs from xterm on purpose, the bytes it gets are changed, never the
// comparison: ED 3 (`clear` sends it) erases tmux's history, while the model keeps every
// row, so tmux is not sent it. tmux 3.3 keeps no hyperlinks, so links are compared by the
// unit tests only.
#pragma once

#include "vt/block_screen.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace sorrel::testing {

// A cell's look as both sides can state it.
struct Look
{
    BlockColour fg;
    BlockColour bg;
    quint16 flags = 0;
    Underline underline = Underline::None;
    friend bool operator==(const Look &, const Look &) = default;
};

struct Glyph
{
    char32_t cp;
    Look look;
    friend bool operator==(const Glyph &, const Glyph &) = default;
};

using Row = QList<Glyph>;

inline QString describe(const BlockColour &c)
{
    switch (c.kind) {
    case BlockColour::Palette:
        return QString::number(c.index);
    case BlockColour::Rgb:
        return QStringLiteral("#%1%2%3")
            .arg(c.red, 2, 16, QLatin1Char('0'))
            .arg(c.green, 2, 16, QLatin1Char('0'))
            .arg(c.blue, 2, 16, QLatin1Char('0'));
    default:
        return QStringLiteral("-");
    }
}

inline QString describe(const Row &row)
{
    QString text, looks;
    Look last;
    for (int i = 0; i < row.size(); ++i) {
        text += QString::fromUcs4(&row[i].cp, 1);
        if (i == 0 || !(row[i].look == last)) {
            last = row[i].look;
            looks += QStringLiteral(" [%1:%2/%3 f%4 u%5]")
                         .arg(i)
                         .arg(describe(last.fg), describe(last.bg))
                         .arg(last.flags)
                         .arg(int(last.underline));
        }
    }
    return QLatin1Char('"') + text + QLatin1Char('"') + looks;
}

// tmux's capture leaves out the blanks an erase gave a background colour (its own
// screen shows them), so blanks at a row's end are compared as text only; and a blank
// shows no foreground, so that of a blank is not compared.
inline void trim(Row &row)
{
    while (!row.isEmpty() && row.last().cp == U' ' &&
           (row.last().look.flags &
            (BlockStyle::Reverse | BlockStyle::Strike | BlockStyle::Overline)) == 0 &&
           row.last().look.underline == Underline::None)
        row.removeLast();
    for (Glyph &g : row)
        if (g.cp == U' ')
            g.look.fg = BlockColour{};
}

inline void trim(QList<Row> &rows)
{
    for (Row &r : rows)
        trim(r);
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
}

// tmux's capture with escapes: its own small vocabulary of SGR, read here on its own so
// that a fault in the model's reading of SGR is not repeated on this side.
inline QList<Row> parseCapture(const QByteArray &capture)
{
    QList<Row> rows{Row{}};
    Look look;
    const QString s = QString::fromUtf8(capture);
    const QList<uint> cps = s.toUcs4();
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == U'\n') {
            rows.append(Row{});
            continue;
        }
        if (c == 0x1b && i + 1 < cps.size() && cps[i + 1] == U'[') {
            qsizetype j = i + 2;
            QString body;
            while (j < cps.size() && !(cps[j] >= 0x40 && cps[j] <= 0x7e))
                body += QChar(char16_t(cps[j++]));
            if (j < cps.size() && cps[j] == U'm') {
                // Parameters, each with its sub-parameters.
                QList<QList<int>> params;
                for (const QString &p : body.split(QLatin1Char(';'))) {
                    QList<int> sub;
                    for (const QString &q : p.split(QLatin1Char(':')))
                        sub.append(q.toInt());
                    params.append(sub);
                }
                for (qsizetype k = 0; k < params.size(); ++k) {
                    const int p = params[k][0];
                    auto colour = [&](BlockColour &target) {
                        if (params[k].size() > 1) {
                            const QList<int> &sub = params[k];
                            if (sub[1] == 5)
                                target = BlockColour::palette(sub[2]);
                            else if (sub[1] == 2)
                                target = sub.size() >= 6 ? BlockColour::rgb(sub[3], sub[4], sub[5])
                                                         : BlockColour::rgb(sub[2], sub[3], sub[4]);
                        } else if (params[k + 1][0] == 5) {
                            target = BlockColour::palette(params[k + 2][0]);
                            k += 2;
                        } else if (params[k + 1][0] == 2) {
                            target = BlockColour::rgb(params[k + 2][0], params[k + 3][0],
                                                      params[k + 4][0]);
                            k += 4;
                        }
                    };
                    if (p == 0)
                        look = Look{};
                    else if (p == 1)
                        look.flags |= BlockStyle::Bold;
                    else if (p == 2)
                        look.flags |= BlockStyle::Dim;
                    else if (p == 3)
                        look.flags |= BlockStyle::Italic;
                    else if (p == 4)
                        look.underline =
                            params[k].size() > 1 ? Underline(params[k][1]) : Underline::Single;
                    else if (p == 5 && params[k].size() > 1)
                        look.flags |= BlockStyle::Overline; // tmux 3.3 writes 53 as 5:3
                    else if (p == 5 || p == 6)
                        look.flags |= BlockStyle::Blink;
                    else if (p == 7)
                        look.flags |= BlockStyle::Reverse;
                    else if (p == 8)
                        look.flags |= BlockStyle::Invisible;
                    else if (p == 9)
                        look.flags |= BlockStyle::Strike;
                    else if (p == 21)
                        look.underline = Underline::Double;
                    else if (p == 53)
                        look.flags |= BlockStyle::Overline;
                    else if (p >= 30 && p <= 37)
                        look.fg = BlockColour::palette(p - 30);
                    else if (p >= 40 && p <= 47)
                        look.bg = BlockColour::palette(p - 40);
                    else if (p >= 90 && p <= 97)
                        look.fg = BlockColour::palette(p - 82);
                    else if (p >= 100 && p <= 107)
                        look.bg = BlockColour::palette(p - 92);
                    else if (p == 39)
                        look.fg = BlockColour{};
                    else if (p == 49)
                        look.bg = BlockColour{};
                    else if (p == 38)
                        colour(look.fg);
                    else if (p == 48)
                        colour(look.bg);
                    else
                        qWarning() << "tmux wrote SGR" << p << "the test does not read";
                }
            }
            i = j;
            continue;
        }
        rows.last().append(Glyph{c, look});
    }
    return rows;
}

inline QList<Row> modelRows(const BlockScreen &screen)
{
    QList<Row> rows;
    for (qint64 r = 0; r < screen.rowCount(); ++r) {
        Row row;
        for (const BlockRow::Cell &cell : screen.row(r).cells()) {
            const BlockStyle &s = screen.style(cell.style);
            const Look look{s.foreground, s.background, s.flags, s.underline};
            for (const uint cp : cell.text.toUcs4())
                row.append(Glyph{cp, look});
        }
        rows.append(row);
    }
    return rows;
}

inline QStringList trimmedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines) {
        qsizetype n = l.size();
        while (n > 0 && l[n - 1] == QLatin1Char(' '))
            --n;
        l.truncate(n);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class Tmux
{
public:
    bool start()
    {
        m_tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
        if (m_tmux.isEmpty() || !m_dir.isValid())
            return false;
        m_socket = QStringLiteral("sorrel-block-%1").arg(QCoreApplication::applicationPid());
        QFile conf(m_dir.filePath(QStringLiteral("tmux.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("set -g status off\nset -g history-limit 200000\n");
        conf.close();
        // A session that stays: the server would quit with its last session, and a case
        // started while it quits can find no server.
        run({QStringLiteral("-f"), conf.fileName(), QStringLiteral("new-session"),
             QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("keep"),
             QStringLiteral("sleep 100000")});
        return true;
    }

    ~Tmux()
    {
        if (!m_tmux.isEmpty())
            run({QStringLiteral("kill-server")});
    }

    struct Result
    {
        QList<Row> rows;
        QStringList joined;
        bool ok = false;
    };

    Result render(const QByteArray &bytes)
    {
        Result result;
        const QString name = QStringLiteral("c%1").arg(++m_count);
        const QString file = m_dir.filePath(name);
        const QString done = file + QStringLiteral(".done");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return result;
        f.write(bytes);
        f.close();
        const QString command =
            QStringLiteral("stty -opost -echo; cat '%1'; touch '%2'; exec sleep 1000")
                .arg(file, done);
        run({QStringLiteral("-f"), m_dir.filePath(QStringLiteral("tmux.conf")),
             QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), name,
             QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"), QStringLiteral("24"),
             command});
        for (int i = 0; i < 3000 && !QFile::exists(done); ++i)
            QThread::msleep(10);
        // tmux reads the pane on its own time: the capture is taken once it holds still.
        QByteArray last;
        for (int i = 0; i < 100; ++i) {
            const QByteArray now = capture(name, true);
            if (now == last && !now.isEmpty())
                break;
            last = now;
            QThread::msleep(30);
        }
        result.rows = parseCapture(last);
        result.joined = trimmedLines(QString::fromUtf8(capture(name, false)));
        run({QStringLiteral("kill-session"), QStringLiteral("-t"), name});
        result.ok = QFile::exists(done);
        return result;
    }

private:
    QByteArray capture(const QString &name, bool escapes)
    {
        QStringList args{QStringLiteral("capture-pane"), QStringLiteral("-p"),
                         QStringLiteral("-S"),           QStringLiteral("-"),
                         QStringLiteral("-t"),           name};
        args << (escapes ? QStringLiteral("-eN") : QStringLiteral("-J"));
        return run(args);
    }

    QByteArray run(QStringList args)
    {
        args.prepend(m_socket);
        args.prepend(QStringLiteral("-L"));
        QProcess p;
        p.start(m_tmux, args);
        p.waitForFinished(10000);
        return p.readAllStandardOutput();
    }

    QString m_tmux;
    QString m_socket;
    QTemporaryDir m_dir;
    int m_count = 0;
};

// A tmux server for the test case, and the comparison of what it shows with the model.
class TmuxComparison
{
public:
    bool start() { return m_tmux.start(); }

    // Feeds `bytes` to the model (in pieces, as a terminal hands them over) and to tmux;
    // says where they part, or nothing.
    QString difference(const QByteArray &bytes, const QByteArray &forTmux, bool joins = true)
    {
        const Tmux::Result tmux = m_tmux.render(forTmux);
        if (!tmux.ok)
            return QStringLiteral("tmux did not run the output through");
        BlockScreen screen;
        const QString text = QString::fromUtf8(bytes);
        for (qsizetype at = 0; at < text.size(); at += 61)
            screen.feed(QStringView(text).mid(at, 61));
        QList<Row> expected = tmux.rows;
        QList<Row> actual = modelRows(screen);
        trim(expected);
        trim(actual);
        for (qsizetype r = 0; r < std::max(expected.size(), actual.size()); ++r) {
            const Row e = r < expected.size() ? expected[r] : Row{};
            const Row a = r < actual.size() ? actual[r] : Row{};
            if (!(e == a))
                return QStringLiteral("row %1 of %2/%3\n  tmux:  %4\n  model: %5")
                    .arg(r)
                    .arg(expected.size())
                    .arg(actual.size())
                    .arg(describe(e), describe(a));
        }
        const QStringList lines = trimmedLines(screen.plainText());
        if (joins && lines != tmux.joined)
            return QStringLiteral("joined lines differ:\n  tmux:  %1\n  model: %2")
                .arg(tmux.joined.join(QLatin1String("|")), lines.join(QLatin1String("|")));
        return {};
    }

    void compare(const QByteArray &bytes, const QByteArray &forTmux, bool joins = true)
    {
        const QString diff = difference(bytes, forTmux, joins);
        if (diff.isEmpty())
            return;
        // SORREL_BLOCK_SHRINK=1 looks for the shortest start of a random stream that
        // still differs, to debug with.
        if (bytes == forTmux && qEnvironmentVariableIsSet("SORREL_BLOCK_SHRINK")) {
            qsizetype good = 0, bad = bytes.size();
            while (bad - good > 1) {
                qsizetype mid = (good + bad) / 2;
                while (mid < bad && (quint8(bytes[mid]) & 0xc0) == 0x80)
                    ++mid;
                if (mid >= bad)
                    break;
                if (difference(bytes.left(mid), bytes.left(mid), joins).isEmpty())
                    good = mid;
                else
                    bad = mid;
            }
            const QByteArray shortest = bytes.left(bad);
            qWarning().noquote() << "shortest:"
                                 << QString::fromLatin1(shortest.toPercentEncoding(" ")) << "\n"
                                 << difference(shortest, shortest, joins);
        }
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

private:
    Tmux m_tmux;
};

} // namespace sorrel::testing
