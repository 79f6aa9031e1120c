// A terminal screen for full-screen programs: bytes from the program go in, a grid of
// cells, the cursor and the modes the program asked for come out, and keys are encoded
// the way the program expects them. The emulation itself is libvterm's; nothing of it
// shows through this header, and nothing here needs a widget toolkit.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFlags>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace sorrel {

struct ScreenRgb
{
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;
    friend bool operator==(const ScreenRgb &, const ScreenRgb &) = default;
};

struct ScreenCell
{
    QString text;  // one grapheme; empty for a blank cell and for the right half of a wide one
    int width = 1; // 2 for a wide character, 0 for the cell its right half covers
    std::optional<ScreenRgb> foreground; // none: the terminal's default colour
    std::optional<ScreenRgb> background;
    bool bold = false;
    bool dim = false;
    bool underline = false;
    bool italic = false;
    bool reverse = false;
    bool strike = false;
};

// Keys that are not text. Text keys, with or without modifiers, go through encodeText.
enum class TerminalKey
{
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

enum class KeyModifier : unsigned
{
    None = 0,
    Shift = 1,
    Alt = 2,
    Control = 4
};
Q_DECLARE_FLAGS(KeyModifiers, KeyModifier)

// What the program wants to hear of the mouse.
enum class MouseMode
{
    None,
    Click,
    Drag,
    Move
};

enum class MouseButton
{
    Left = 1,
    Middle = 2,
    Right = 3,
};

class TerminalScreen
{
public:
    TerminalScreen(int rows, int columns);
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen &) = delete;
    TerminalScreen &operator=(const TerminalScreen &) = delete;

    void feed(QByteArrayView bytes);
    // Sizes below 1 row x 2 columns (one wide character) are raised to it.
    void resize(int rows, int columns);

    int rows() const;
    int columns() const;
    // Outside the grid: a blank cell.
    ScreenCell cell(int row, int column) const;

    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const;

    bool altScreenActive() const;
    MouseMode mouseMode() const;
    bool bracketedPasteRequested() const;

    // Rows changed since the last call (screen rows, ascending); the record starts afresh.
    QList<int> takeDamagedRows();

    // Bytes the emulator sends back to the program (answers to queries); taken once.
    // Device attributes and status, and the colours (OSC 4, 10 and 11), are answered.
    QByteArray takeOutput();

    // The colours answered to queries and shown for the default and the palette's cells.
    static ScreenRgb defaultForeground();
    static ScreenRgb defaultBackground();
    // Index 0-255 (the 16 named colours, the colour cube, the greys); others: black.
    ScreenRgb paletteColour(int index) const;

    // What a key sends to the program in its current modes. Nothing is queued.
    QByteArray encodeKey(TerminalKey key, KeyModifiers modifiers = {}) const;
    QByteArray encodeText(const QString &text, KeyModifiers modifiers = {}) const;
    // Framed as a bracketed paste only when the program asked for it.
    QByteArray encodePaste(const QString &text) const;
    // A wheel step at a cell, as the mouse report of the mode the program chose; empty when
    // it asked for no reports.
    QByteArray encodeWheel(int row, int column, bool up, KeyModifiers modifiers = {}) const;
    // A button pressed or released, or the pointer moved to a cell, as the program asked to
    // hear of it (moves: with a button held for drags, any for every move); empty when it
    // did not. Encoding keeps track of the buttons held.
    QByteArray encodeMouseButton(int row, int column, MouseButton button, bool pressed,
                                 KeyModifiers modifiers = {});
    QByteArray encodeMouseMove(int row, int column, KeyModifiers modifiers = {});

    // The visible text, one line per row without trailing blanks, trailing empty rows left out.
    QString screenText() const;

    // Clusters other than plain text reach the emulator as stand-ins, each kept once for
    // its cells (see ScreenClusters): how many are kept now.
    qsizetype clusterStandIns() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace sorrel

Q_DECLARE_OPERATORS_FOR_FLAGS(sorrel::KeyModifiers)
