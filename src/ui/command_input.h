// The editor of the command line, on its own: plain text, growing to a few lines, a
// ghost suggestion after the caret, dots while masked. The panel around it
// (input_panel.h) binds it to the workspace's input model.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

namespace sorrel::ui {

// The editor of the command input: plain text only, one line that grows to a few as
// lines are added (Shift+Enter, a paste), then scrolls. Tab that the key handler leaves
// alone stays in it instead of moving the focus on. Pastes (keys, middle click, context
// menu, drops from elsewhere) are handed to the panel instead of inserted, so that the
// input model decides about them before the editor lays out a text it might refuse.
// While masked, it shows a dot for each character and holds nothing else: the keys it
// takes then go to the panel, which edits the model.
class CommandInput : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int kMaxVisibleLines = 6;

    explicit CommandInput(QWidget *parent = nullptr);

    // In the terms of a line edit, which the rest of the screen speaks.
    QString text() const;
    int cursorPosition() const { return textCursor().position(); }
    void setCursorPosition(int position);
    bool hasSelectedText() const { return textCursor().hasSelection(); }
    QString selectedText() const;
    bool isUndoAvailable() const { return document()->isUndoAvailable(); }
    QLineEdit::EchoMode echoMode() const { return m_echoMode; }
    void setEchoMode(QLineEdit::EchoMode mode);

    // Dimmed after the caret: the rest of a command from the history.
    void setGhostText(const QString &ghost);
    const QString &ghostText() const { return m_ghost; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void pasteRequested(const QString &text);
    void submitted();
    // While masked: a typed text, or a key that erases (Backspace, Delete) or moves.
    void maskedKey(int key, const QString &text);

protected:
    bool focusNextPrevChild(bool) override { return false; }
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void fitToLines();

    QLineEdit::EchoMode m_echoMode = QLineEdit::Normal;
    QString m_ghost;
    int m_lines = 1;
    // Set by the editor's own signals rather than by comparing copies of the text: a
    // copy held across an edit would keep a password typed here in freed memory.
    bool m_changed = false;
};

} // namespace sorrel::ui
