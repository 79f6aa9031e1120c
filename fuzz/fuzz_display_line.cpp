// A line laid out as it arrives, in any pieces, with a provisional end that the next
// piece replaces, shows what the whole line shows once it is complete; its rows at any
// width cover its columns in order, none wider than the row (a wide cell alone in a
// one-column row aside), and every cell points into the line.
#include "core/output/display_line.h"
#include "fuzz_input.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int width = 1 + data[0] % 40;
    const size_t seedSize = std::min<size_t>(data[1] % 16, size - 2);
    const QString line = fuzz::utf16(data + 2 + seedSize, size - 2 - seedSize);

    const sorrel::DisplayLine whole(line);
    sorrel::DisplayLine growing;
    size_t k = 0;
    for (qsizetype to : fuzz::cuts(data + 2, seedSize, line.size())) {
        // Up to seven characters before the cut are provisional, and shown as something
        // else for now: a carriage return and a wide character.
        const int back = seedSize > 0 ? data[2 + k++ % seedSize] >> 5 : 0;
        const qsizetype settled = std::max<qsizetype>(0, to - back);
        QString shown = line.first(settled);
        for (qsizetype i = settled; i < to; ++i)
            shown += (i & 1) ? QChar(u'\r') : QChar(0x4e00);
        growing.extendTo(shown, settled, false);
        growing.extendTo(QStringView(line).first(to), false);
    }
    growing.extendTo(line, true);
    const QString shown = whole.shownText(line, 0, whole.columns());
    check(growing.shownText(line, 0, growing.columns()) == shown);

    for (const sorrel::DisplayLine::Cell &cell : whole.cells())
        check(cell.from >= 0 && cell.from + cell.length <= line.size());
    const qint64 rows = whole.rowCount(width);
    qsizetype at = 0;
    for (qint64 r = 0; r < rows; ++r) {
        check(whole.rowStart(r, width) == at);
        const qsizetype next = whole.rowStart(r + 1, width);
        check(next > at || (rows == 1 && next == at));
        check(next - at <= std::max(width, 2));
        at = next;
    }
    check(at == whole.columns());
    const sorrel::DisplayLine::Measure measured = sorrel::DisplayLine::measure(line, width);
    check(measured.columns == whole.columns() && measured.rows == rows);
    return 0;
}
