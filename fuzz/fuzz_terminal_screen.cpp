// Arbitrary program output, cut into pieces with resizes in between, never breaks the
// terminal screen: the cursor stays on the grid, cells are well formed, the damage record
// names only real rows, and every accessor answers.
//
// Input: one byte for the number of resizes (n = b % 8), then 3 bytes per size (the
// first size is the starting one), then the bytes fed to the screen, cut into n + 1 pieces.
#include "fuzz_input.h"
#include "vt/terminal_screen.h"

using fuzz::check;

namespace {

constexpr int MaxRows = 50;
constexpr int MaxColumns = 132;

struct Size
{
    int rows;
    int columns;
};

Size readSize(const uint8_t *p)
{
    return {1 + p[0] % MaxRows, 2 + ((p[1] << 8) | p[2]) % (MaxColumns - 1)};
}

void checkCell(const sorrel::TerminalScreen &screen, int row, int column)
{
    const sorrel::ScreenCell cell = screen.cell(row, column);
    check(cell.width >= 0 && cell.width <= 2);
    check(cell.width != 0 || cell.text.isEmpty());
    if (cell.width == 2 && column + 1 < screen.columns())
        check(screen.cell(row, column + 1).width == 0);
    for (qsizetype i = 0; i < cell.text.size(); ++i) {
        const QChar c = cell.text[i];
        check(!c.isLowSurrogate() || (i > 0 && cell.text[i - 1].isHighSurrogate()));
    }
}

// What a painter does after each piece: the damaged rows, cell by cell, and the cursor.
void paint(sorrel::TerminalScreen &screen, const Size &size)
{
    check(screen.rows() == size.rows && screen.columns() == size.columns);
    check(screen.cursorRow() >= 0 && screen.cursorRow() < size.rows);
    check(screen.cursorColumn() >= 0 && screen.cursorColumn() < size.columns);
    for (int row : screen.takeDamagedRows()) {
        check(row >= 0 && row < size.rows);
        for (int column = 0; column < size.columns; ++column)
            checkCell(screen, row, column);
    }
    (void)screen.cursorVisible();
    (void)screen.altScreenActive();
    (void)screen.mouseMode();
    (void)screen.takeOutput();
}

} // namespace

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t resizes = data[0] % 8;
    const size_t header = 1 + 3 * (resizes + 1);
    if (size < header)
        return 0;
    Size current = readSize(data + 1);
    sorrel::TerminalScreen screen(current.rows, current.columns);

    const QByteArrayView bytes(data + header, qsizetype(size - header));
    qsizetype from = 0;
    for (size_t piece = 0; piece <= resizes; ++piece) {
        const qsizetype to = piece == resizes
                                 ? bytes.size()
                                 : from + (bytes.size() - from) / qsizetype(resizes + 1 - piece);
        screen.feed(bytes.sliced(from, to - from));
        paint(screen, current);
        from = to;
        if (piece < resizes) {
            current = readSize(data + 1 + 3 * (piece + 1));
            screen.resize(current.rows, current.columns);
            paint(screen, current);
        }
    }

    // The keys and the text of the screen in whatever modes the bytes left behind.
    (void)screen.encodeKey(sorrel::TerminalKey::Up, sorrel::KeyModifier::Control);
    (void)screen.encodeKey(sorrel::TerminalKey::F12);
    (void)screen.encodeText(QStringLiteral("a\u00e9"), sorrel::KeyModifier::Alt);
    (void)screen.encodePaste(QStringLiteral("x\ny"));
    (void)screen.encodeWheel(current.rows, current.columns, false);
    (void)screen.bracketedPasteRequested();
    const QString text = screen.screenText();
    check(text.count(QLatin1Char('\n')) < current.rows);
    check(screen.takeOutput().isEmpty());
    return 0;
}
