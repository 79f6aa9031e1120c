// Generators of realistic shell output for the benchmarks.
#pragma once

#include <QString>
#include <functional>

namespace bench {

// Whole lines are appended until the text holds at least `bytes` characters, so it runs over by
// less than one line, which the extra 128 reserved characters cover. Every seventh entry from the
// first is a directory: i = 0 gives 'd', i = 8 gives '-' with size 296 padded to six columns and
// minute 08.
inline QString posixListing(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 128);
    for (int i = 0; out.size() < bytes; ++i)
        out += QStringLiteral("%1rw-r--r-- 1 user staff %2 Jan  1 12:%3 file number %4.txt\n")
                   .arg(i % 7 ? u'-' : u'd')
                   .arg(i * 37 % 100000, 6)
                   .arg(i % 60, 2, 10, QChar(u'0'))
                   .arg(i);
    return out;
}

// The header is written whatever `bytes` is, so a request for 0 characters still returns it. Lines
// end in CR LF, unlike those of posixListing.
inline QString powershellListing(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 128);
    out += QStringLiteral("\r\n    Directory: C:\\src\r\n\r\nMode                 LastWriteTime    "
                          "     Length Name\r\n");
    for (int i = 0; out.size() < bytes; ++i)
        out += QStringLiteral("%1          1/2/2024   3:04 PM         %2 entry %3.txt\r\n")
                   .arg(i % 5 ? QStringLiteral("-a----") : QStringLiteral("d-----"))
                   .arg(i * 31 % 100000, 6)
                   .arg(i);
    return out;
}

// The line break comes where i % 6 is 0, i = 0 included, so the first line holds one word and each
// later full line six.
inline QString colourHeavy(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 128);
    for (int i = 0; out.size() < bytes; ++i)
        out += QStringLiteral("\x1b[01;3%1mword%2\x1b[0m \x1b[38;5;%3mmore\x1b[0m text\x1b[K%4")
                   .arg(i % 8)
                   .arg(i)
                   .arg(i % 256)
                   .arg(i % 6 ? QStringLiteral(" ") : QStringLiteral("\r\n"));
    return out;
}

// `ls -l --color=always` as GNU ls prints it: folders, programs, links and their targets,
// archives coloured, plain files not, each line ended by a reset of its own.
inline QString colouredListing(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 256);
    out += QStringLiteral("total %1\n").arg(bytes / 1024);
    for (quint32 i = 0; out.size() < bytes; ++i) {
        const quint32 kind = (i * 2654435761u) >> 29; // 0..7
        const QString size = QString::number(i * 37 % 100000).rightJustified(6);
        const QString when = QStringLiteral("Jan  2 12:%1 ").arg(i % 60, 2, 10, QChar(u'0'));
        if (kind < 2)
            out += QStringLiteral("drwxr-xr-x  2 user user ") + size + u' ' + when +
                   QStringLiteral("\x1b[0m\x1b[01;34mfolder_%1\x1b[0m\n").arg(i);
        else if (kind == 2)
            out += QStringLiteral("-rwxr-xr-x  1 user user ") + size + u' ' + when +
                   QStringLiteral("\x1b[0m\x1b[01;32mrun_%1.sh\x1b[0m*\n").arg(i);
        else if (kind == 3)
            out += QStringLiteral("lrwxrwxrwx  1 user user      9 ") + when +
                   QStringLiteral("\x1b[0m\x1b[01;36mlink_%1\x1b[0m -> \x1b[01;34mfolder_%1"
                                  "\x1b[0m/\n")
                       .arg(i);
        else if (kind == 4)
            out += QStringLiteral("-rw-r--r--  1 user user ") + size + u' ' + when +
                   QStringLiteral("\x1b[0m\x1b[01;31mbackup_%1.tar.gz\x1b[0m\n").arg(i);
        else
            out += QStringLiteral("-rw-r--r--  1 user user ") + size + u' ' + when +
                   QStringLiteral("notes_%1.txt\n").arg(i);
    }
    return out;
}

// The overshoot can be nearly a whole line of 200,001 characters: asking for 1 character returns
// all of them.
inline QString longLines(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 128);
    const QString line = QString(u'x').repeated(200000) + u'\n';
    while (out.size() < bytes)
        out += line;
    return out;
}

// Everyday output of many kinds, line by line: listing entries, log lines that wrap at
// common widths, indented code, some non-ASCII text, now and then a long line (a JSON
// record) and a single blank line. It holds no character that ends a prompt, no "PS "
// and no listing header, so no chunk of it can complete a block, and cleaning keeps
// every line.
inline QString mixedText(qsizetype bytes)
{
    // The loop counts UTF-16 units, so the accented and Japanese lines make the UTF-8 form longer
    // than the size reached here.
    QString out;
    out.reserve(bytes + 4096);
    // Built once with its %1 left open; each use fills in only the id.
    const QString json = QStringLiteral("{\"id\": %1, \"tags\": [\"alpha\", \"beta\"], "
                                        "\"payload\": \"") +
                         QString(u'z').repeated(1400) + QStringLiteral("\"}\n");
    for (quint32 i = 0; out.size() < bytes; ++i) {
        // The product wraps modulo 2^32 and its top byte picks the kind: i = 0, 1, 2, 3 give 0,
        // 158, 60, 218, that is a listing entry, a log line, another entry and a line of code.
        const quint32 kind = (i * 2654435761u) >> 24; // 0..255, spread over the lines
        if (kind < 100) {
            out += QStringLiteral("-rw-r--r-- 1 user staff %1 Jan  1 12:%2 file_%3.txt\n")
                       .arg(i * 37 % 100000, 6)
                       .arg(i % 60, 2, 10, QChar(u'0'))
                       .arg(i);
        } else if (kind < 190) {
            out += QStringLiteral("2024-01-02 12:%1:%2.%3 INFO  [worker-%4] request id=%5 "
                                  "path=/api/v1/items/%6?page=%7 took %8 ms")
                       .arg(i % 60, 2, 10, QChar(u'0'))
                       .arg(i % 59, 2, 10, QChar(u'0'))
                       .arg(i % 1000, 3, 10, QChar(u'0'))
                       .arg(i % 8)
                       .arg(i * 7919)
                       .arg(i % 5000)
                       .arg(i % 17)
                       .arg(i % 300);
            // The text is repeated before arg() runs, which fills every %1 at once. Kind 158 gives
            // 1 + 158 % 4 = 3 copies.
            out += QStringLiteral(" user-agent=curl/8.0 bytes=%1").repeated(1 + kind % 4).arg(i);
            out += u'\n';
        } else if (kind < 230) {
            out += QString(u' ').repeated(kind % 4 * 4) +
                   QStringLiteral("result = compute(value_%1, options.retries + %2);\n")
                       .arg(i)
                       .arg(kind % 9);
        } else if (kind < 245) {
            out += QStringLiteral("caf\u00e9 na\u00efve \u65e5\u672c\u8a9e \u2713 build %1 "
                                  "passed\n")
                       .arg(i);
        } else if (kind < 250) {
            out += json.arg(i);
        } else if (!out.endsWith(u"\n\n")) {
            // Every other kind ends in a newline, so one more makes a blank line. The test above
            // skips it after a blank line, so two never stand together.
            out += u'\n';
        }
    }
    return out;
}

// Lines of Chinese text with some ASCII, each character two columns wide, most lines
// wrapping: the layout's slow path, line after line.
inline QString cjkText(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 256);
    const QString sentence = QStringLiteral("\u65e5\u5fd7\u884c\uff1a\u8bf7\u6c42\u5df2\u5b8c"
                                            "\u6210\uff0c\u8017\u65f6 ");
    for (quint32 i = 0; out.size() < bytes; ++i)
        out += sentence.repeated(1 + i % 9) + QStringLiteral("%1 ms\n").arg(i % 977);
    return out;
}

// Progress lines as download and build tools draw them: a carriage return and the bar
// drawn again, a hundred states a line, then a line feed.
inline QString progressLines(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 256);
    for (quint32 i = 0; out.size() < bytes; ++i) {
        for (int p = 0; p <= 100; p += 1)
            out += QStringLiteral("\r\x1b[2K%1% [%2%3] %4 MB/s")
                       .arg(p, 3)
                       .arg(QString(p / 5, u'='), QString(20 - p / 5, u' '))
                       .arg(i % 90 + 10);
        out += QStringLiteral(" file %1 done\n").arg(i);
    }
    return out;
}

struct Workload
{
    const char *name;
    std::function<QString(qsizetype)> make;
};

// bench_filters takes the character count of these texts as their byte count, so a generator added
// here has to give pure ASCII for its MB/s to hold.
inline const Workload kWorkloads[] = {
    {"ls -l listing", posixListing},
    {"PowerShell listing", powershellListing},
    {"colour-heavy", colourHeavy},
    {"long lines", longLines},
};

} // namespace bench
