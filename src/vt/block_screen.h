// The output of one command as a terminal lays it out: text goes in as the program printed
// it, rows of cells come out at the terminal's width, with their colours and styles, the
// rows the terminal wrapped marked as such, and links kept on their cells. Rows that have
// scrolled off the terminal's screen are final and held compactly; the screen's rows stay
// live while the command runs.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

namespace sorrel {

struct BlockColour
{
    enum Kind : quint8
    {
        Default,
        Palette, // index 0-255: the 16 named colours, the 6x6x6 cube, the greys
        Rgb,
    };
    quint8 kind = Default;
    quint8 index = 0;
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;

    static BlockColour palette(int i) { return {Palette, quint8(i), 0, 0, 0}; }
    static BlockColour rgb(int r, int g, int b)
    {
        return {Rgb, 0, quint8(r), quint8(g), quint8(b)};
    }
    friend bool operator==(const BlockColour &, const BlockColour &) = default;
};

enum class Underline : quint8
{
    None,
    Single,
    Double,
    Curly,
    Dotted,
    Dashed,
};

struct BlockStyle
{
    enum Flag : quint16
    {
        Bold = 1,
        Dim = 2,
        Italic = 4,
        Blink = 8,
        Reverse = 16,
        Invisible = 32,
        Strike = 64,
        Overline = 128,
    };
    BlockColour foreground;
    BlockColour background;
    quint16 flags = 0;
    Underline underline = Underline::None;
    quint32 link = 0; // 0: none; otherwise BlockScreen::linkTarget(link)

    bool isDefault() const { return *this == BlockStyle{}; }
    friend bool operator==(const BlockStyle &, const BlockStyle &) = default;
};

// Columns [column, column + columns) of a row share style `style` (see BlockScreen::style).
struct StyleRun
{
    int column = 0;
    int columns = 0;
    quint32 style = 0;
    friend bool operator==(const StyleRun &, const StyleRun &) = default;
};

struct BlockRow
{
    // The row's cells in order: each cluster as written, a blank as a space, the right
    // half of a wide cell as nothing. Trailing blanks that were never written are left out.
    QString text;
    QList<StyleRun> runs; // styled columns only, ascending
    bool wrapped = false; // the terminal wrapped this row into the next one

    // One cell per cluster of `text`, with the columns it takes (1 or 2) and its style.
    struct Cell
    {
        QString text;
        int column = 0;
        int width = 1;
        quint32 style = 0;
    };
    QList<Cell> cells() const;
};

class BlockScreen
{
public:
    explicit BlockScreen(int rows = 24, int columns = 80);
    ~BlockScreen();
    BlockScreen(const BlockScreen &) = delete;
    BlockScreen &operator=(const BlockScreen &) = delete;

    // Text as decoded from the terminal, in pieces cut anywhere.
    void feed(QStringView text);
    // The command ended: every row becomes final, and later text starts on a fresh screen.
    void finish();

    int columns() const;
    int screenRows() const;

    // Rows [0, frozenRowCount()) never change again (but for the last one's wrap flag, see
    // rowWrapped); the rest are the screen's, live.
    qint64 rowCount() const;
    qint64 frozenRowCount() const;
    BlockRow row(qint64 index) const;
    // Frozen row `index` when it is ASCII in the default style, as most rows are: its text,
    // read in place (valid until the next feed or release), and whether it wrapped. False
    // for any other row.
    bool plainRow(qint64 index, QLatin1StringView &text, bool &wrapped) const;
    // Whether row `index` goes on into the next: it wrapped, and what it went on into
    // was not erased whole since. A frozen row's flag is the one thing that still changes.
    bool rowWrapped(qint64 index) const;
    // Frozen rows before `index` are read no more (their reader keeps what it took of
    // them): their memory may go, and row() and plainText() leave them out.
    void releaseRowsBefore(qint64 index);

    // Rows are never removed: a clear (ED 2, `clear`) pushes the screen's rows up, and a
    // view may start at the first row after the last one (-1: never cleared).
    qint64 lastClearRow() const;

    qint64 cursorRow() const; // counted from the first row, like row()
    int cursorColumn() const;

    const BlockStyle &style(quint32 id) const;
    QString linkTarget(quint32 link) const;
    // Styles and links are only ever added: ids below these are taken.
    quint32 styleCount() const;
    quint32 linkCount() const;

    // Counts every change; a view that saw the same count need not look again.
    quint64 changeCount() const;
    // The first row that changed since the last call (rows after it may have changed too,
    // and rows may have been added); rowCount() when none did.
    qint64 takeDamage();

    // The text a copy gives: each row without its trailing blanks, wrapped rows joined,
    // rows ended by newlines, trailing empty rows left out.
    QString plainText() const;

    // Memory held for the rows, in bytes.
    qint64 bytesHeld() const;

    // For tests: every sequence goes through the emulator, none through the fast road.
    void setFastRoadEnabled(bool enabled);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// Columns a cluster takes, the way the display line counts them (0, 1 or 2).
int clusterColumns(QStringView cluster);

} // namespace sorrel
