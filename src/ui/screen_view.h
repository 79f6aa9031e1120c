// The screen of a full-screen program (an editor, a pager, a monitor) in place of the
// history and the command input while it runs: it paints the active instance's terminal
// screen cell by cell, sends keys, paste, the mouse and the wheel to the program, selects
// with Shift+drag (or any drag when the program takes no mouse), and tells the workspace
// how many cells fit, so that the program draws for the size shown.
#pragma once

#include <QFont>
#include <QRawFont>
#include <QWidget>
#include <array>

namespace sorrel {
class SorrelTerminalState;
class TerminalScreen;
} // namespace sorrel

namespace sorrel::ui {

class ScreenView : public QWidget
{
    Q_OBJECT
public:
    explicit ScreenView(SorrelTerminalState &state, QWidget *parent = nullptr);

    // Brings the view in line with the workspace (the font scale, the instance shown).
    void sync();
    QSizeF cellSize() const { return {m_cellWidth, m_cellHeight}; }
    // The cell under a point of the view, clamped to the grid.
    QPoint cellAt(const QPointF &point) const;
    // The selected text, rows without their trailing blanks; empty when none is selected.
    QString selectedText() const;
    // The program's screen as text, a line per row (empty when no screen shows).
    QString visibleText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    const TerminalScreen *screen() const;
    void applyFont();
    void reportSize(QSize size);
    void onDrawn();
    void paintRow(QPainter &painter, const TerminalScreen &screen, int row) const;
    void paintCursor(QPainter &painter, const TerminalScreen &screen) const;
    void paintSelection(QPainter &painter, const TerminalScreen &screen) const;
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    void clearSelection();

    SorrelTerminalState &m_state;
    double m_scale = 0;
    QFont m_font;
    QFont m_boldFont;
    // Text runs on the grid are drawn as glyphs at cell positions: no shaping, and no
    // drift when a glyph's advance differs from the cell's width. Printable ASCII only;
    // other characters are drawn one cell at a time.
    struct GlyphFace
    {
        QRawFont font;
        std::array<quint32, 128> glyphs{};
    };
    GlyphFace m_regular;
    GlyphFace m_bold;
    qreal m_cellWidth = 8;
    qreal m_cellHeight = 16;
    qreal m_ascent = 12;
    int m_wheelRemainder = 0; // eighths of a degree not yet a whole step
    // A selection runs from the anchor to the end cell (x: column, y: row), row by row.
    QPoint m_selectionAnchor;
    QPoint m_selectionEnd;
    bool m_selecting = false;    // the button that started it is still down
    bool m_hasSelection = false; // more than the cell pressed on
    bool m_reporting = false;    // the press went to the program, so do its moves
    QPoint m_lastReported{-1, -1};
    const TerminalScreen *m_painted = nullptr; // the screen the last paint showed
};

} // namespace sorrel::ui
