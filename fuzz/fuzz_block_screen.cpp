// Output cut into pieces anywhere (inside sequences, clusters and surrogate pairs) gives
// the block screen the same rows as the whole of it: text, styles, wraps, the cursor and
// the last clear; a piece at a time too.
//
// Input: one byte for the text's form (even: UTF-16 from pairs of bytes; odd: UTF-8), 8
// bytes choosing the cuts, then the text.
#include "fuzz_input.h"
#include "vt/block_screen.h"

#include <QList>

using fuzz::check;

namespace {

struct State
{
    QList<sorrel::BlockRow> rows;
    QList<sorrel::BlockStyle> styles;
    QString plain;
    qint64 cursorRow = 0;
    int cursorColumn = 0;
    qint64 lastClear = -1;
    qint64 frozen = 0;
};

State stateOf(const sorrel::BlockScreen &screen)
{
    State s;
    for (qint64 r = 0; r < screen.rowCount(); ++r) {
        const sorrel::BlockRow row = screen.row(r);
        for (const sorrel::StyleRun &run : row.runs)
            s.styles.append(screen.style(run.style));
        s.rows.append(row);
    }
    s.plain = screen.plainText();
    s.cursorRow = screen.cursorRow();
    s.cursorColumn = screen.cursorColumn();
    s.lastClear = screen.lastClearRow();
    s.frozen = screen.frozenRowCount();
    return s;
}

void checkSame(const State &a, const State &b)
{
    check(a.rows.size() == b.rows.size());
    for (qsizetype i = 0; i < a.rows.size(); ++i) {
        check(a.rows[i].text == b.rows[i].text);
        check(a.rows[i].runs == b.rows[i].runs);
        check(a.rows[i].wrapped == b.rows[i].wrapped);
    }
    check(a.styles == b.styles);
    check(a.plain == b.plain);
    check(a.cursorRow == b.cursorRow && a.cursorColumn == b.cursorColumn);
    check(a.lastClear == b.lastClear && a.frozen == b.frozen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 10)
        return 0;
    const uint8_t *body = data + 9;
    const size_t bodySize = size - 9;
    const QString text = data[0] % 2 == 0 ? fuzz::utf16(body, bodySize)
                                          : QString::fromUtf8(reinterpret_cast<const char *>(body),
                                                              qsizetype(bodySize));

    sorrel::BlockScreen whole;
    whole.feed(text);
    const State expected = stateOf(whole);
    check(expected.cursorColumn >= 0 && expected.cursorColumn < whole.columns());
    check(expected.frozen <= qint64(expected.rows.size()));
    for (const sorrel::BlockRow &row : expected.rows) {
        int columns = 0;
        for (const sorrel::BlockRow::Cell &cell : row.cells())
            columns += cell.width;
        check(columns <= whole.columns());
    }

    sorrel::BlockScreen cut;
    qsizetype from = 0;
    for (const qsizetype to : fuzz::cuts(data + 1, 8, text.size())) {
        cut.feed(QStringView(text).mid(from, to - from));
        from = to;
    }
    checkSame(expected, stateOf(cut));

    sorrel::BlockScreen single;
    for (qsizetype i = 0; i < text.size(); ++i)
        single.feed(QStringView(text).mid(i, 1));
    checkSame(expected, stateOf(single));
    return 0;
}
