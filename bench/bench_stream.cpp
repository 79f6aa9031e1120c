// 64 MB of shell output through the workspace's output handler in 4 KiB chunks, for
// three kinds of stream. Prints throughput and the cost of a chunk near the end
// relative to near the start (near 1 means the work per chunk does not grow).
#include "bench_env.h"
#include "fake_pty.h"
#include "terminal_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace sorrel;

namespace {

QString lfRich(qsizetype n)
{
    QString s;
    for (int i = 0; s.size() < n; ++i)
        s += QStringLiteral("-rw-r--r-- 1 user staff %1 Jan  1 12:00 \x1b[32mfile%2.txt\x1b[0m\r\n")
                 .arg(i % 99999, 5)
                 .arg(i);
    return s;
}

QString crOnly(qsizetype n)
{
    QString s;
    for (int i = 0; s.size() < n; ++i)
        s += QStringLiteral("\r\x1b[2K\x1b[36m%1%\x1b[0m [=====>    ] %2 MB/s ")
                 .arg(i % 100)
                 .arg(i % 50);
    return s;
}

QString oneLine(qsizetype n)
{
    return QString(u'x').repeated(n);
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareAllocator(argv);
    QCoreApplication app(argc, argv);
    const qsizetype total = 64 << 20, chunk = 4096;
    const struct
    {
        const char *name;
        QString (*make)(qsizetype);
    } streams[] = {
        {"LF-rich listing", lfRich}, {"CR-only progress", crOnly}, {"one long line", oneLine}};

    std::printf("%-18s %10s %16s\n", "stream", "MB/s", "late:early chunk");
    for (const auto &stream : streams) {
        const QByteArray data = stream.make(total).toUtf8().left(total);
        testing::FakePtyLauncher launcher;
        ManualFrameScheduler frames;
        SorrelTerminalState state(launcher, frames);
        state._createNewTerminal();
        state._sendCommandToActive(QStringLiteral("run"));
        testing::FakePtyProcess &shell = *launcher.last();
        // A live view listens, as on screen; deliveries run between chunks.
        qsizetype seen = 0;
        auto sub = state.activeInstance()->outputStream.listen(
            [&](const LiveText &t) { seen += t.committed().size(); });

        const qsizetype chunks = data.size() / chunk;
        const qsizetype window = chunks / 20;
        double early = 0, late = 0;
        QElapsedTimer all;
        all.start();
        for (qsizetype i = 0; i < chunks; ++i) {
            QElapsedTimer one;
            one.start();
            shell.print(data.mid(i * chunk, chunk));
            const double ns = one.nsecsElapsed();
            if (i < window)
                early += ns;
            else if (i >= chunks - window)
                late += ns;
            if (i % 64 == 0) {
                QCoreApplication::processEvents();
                frames.drawFrame();
            }
        }
        const double seconds = all.nsecsElapsed() / 1e9;
        std::printf("%-18s %10.0f %16.2f\n", stream.name, data.size() / 1e6 / seconds,
                    late / early);
        if (seen < 0)
            return 1;
    }
    return 0;
}
