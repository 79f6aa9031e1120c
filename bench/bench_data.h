// Generators of realistic shell output for the benchmarks.
#pragma once

#include <QString>
#include <functional>

namespace bench {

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

inline QString longLines(qsizetype bytes)
{
    QString out;
    out.reserve(bytes + 128);
    const QString line = QString(u'x').repeated(200000) + u'\n';
    while (out.size() < bytes)
        out += line;
    return out;
}

struct Workload
{
    const char *name;
    std::function<QString(qsizetype)> make;
};

inline const Workload kWorkloads[] = {
    {"ls -l listing", posixListing},
    {"PowerShell listing", powershellListing},
    {"colour-heavy", colourHeavy},
    {"long lines", longLines},
};

} // namespace bench
