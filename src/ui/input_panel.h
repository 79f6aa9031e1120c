// The command input panel: the arrow, the command input bound to the workspace's input
// model and focus handle, the history search's match and the suggestion rows under it.
// The row's key handler sees the input's key events before the input's own editing keys.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>

namespace sorrel {
class SorrelTerminalState;
struct CompletionCandidate;
} // namespace sorrel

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

// One suggestion, a catalogue entry or a shell's completion (with its kind and the
// shell's description); a click takes it.
class SuggestionRow : public QLabel
{
    Q_OBJECT
public:
    SuggestionRow(SorrelTerminalState &state, QWidget *parent);
    void setEntry(int index, const QString &text, bool highlighted);
    void setCompletion(int index, const CompletionCandidate &candidate, bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    QString kindLabel() const { return m_kind; }
    QString description() const { return m_description; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setLook(bool completion, const QString &kind, const QString &description);

    SorrelTerminalState &m_state;
    int m_index = 0;
    bool m_highlighted = false;
    bool m_completion = false;
    QString m_kind;
    QString m_description;
};

// Underlines the command input's first word while the shell has no such command. Drawn
// over the line edit, which it leaves alone.
class UnknownCommandMark : public QWidget
{
    Q_OBJECT
public:
    explicit UnknownCommandMark(CommandInput *input);
    // Characters [start, end) of the input's text; an empty range draws nothing.
    void setRange(int start, int end);
    int start() const { return m_start; }
    int end() const { return m_end; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    CommandInput *m_input;
    int m_start = -1;
    int m_end = -1;
};

// The history search's match, the searched text marked in it; "no match" when none.
class SearchRow : public QWidget
{
    Q_OBJECT
public:
    explicit SearchRow(QWidget *parent);
    void setMatch(const QString &match, qsizetype start, qsizetype length);
    const QString &match() const { return m_match; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_match;
    qsizetype m_start = 0;
    qsizetype m_length = 0;
};

class InputPanel : public QWidget
{
    Q_OBJECT
public:
    // `screenKeys` is the screen's key binding, asked after the row's own handler.
    InputPanel(SorrelTerminalState &state, std::function<bool(QKeyEvent *)> screenKeys,
               QWidget *parent = nullptr);
    ~InputPanel() override;

    void sync();

    CommandInput *input() const { return m_input; }
    // Says what became of a paste that was refused or changed; hidden otherwise.
    QLabel *noticeLabel() const { return m_notice; }
    QWidget *suggestionList() const { return m_suggestions; }
    // The history search's match, shown while the search is on.
    QWidget *searchRow() const { return m_search; }
    QList<SuggestionRow *> suggestionRows() const { return m_rows; }
    // "4-11 of 240" under the shell's completions when they do not all fit.
    QLabel *completionCount() const { return m_count; }
    UnknownCommandMark *unknownCommandMark() const { return m_mark; }
    // How many of the shell's completions show at once; the rest scroll.
    static constexpr int kVisibleCompletions = 8;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void pushToModel();
    void applyFromModel();
    void paste(const QString &text);
    void showNotice();
    void takePendingFocus();
    void applySecretMode();
    void maskedKey(int key, const QString &text);
    QWidget *_buildSuggestionRow(int index);
    void showRows(int count);
    void syncCompletions();

    SorrelTerminalState &m_state;
    std::function<bool(QKeyEvent *)> m_screenKeys;
    CommandInput *m_input = nullptr;
    QLabel *m_arrow = nullptr;
    QLabel *m_notice = nullptr;
    QWidget *m_suggestions = nullptr;
    SearchRow *m_search = nullptr;
    QList<SuggestionRow *> m_rows;      // shown, in order
    QList<SuggestionRow *> m_spareRows; // hidden, the next to show last
    QLabel *m_count = nullptr;
    UnknownCommandMark *m_mark = nullptr;
    // The first of the shell's completions shown: where the list is scrolled to.
    int m_firstCompletion = 0;
    int m_listener = 0;
    bool m_applying = false; // writing the model's value into the widget
    bool m_pushing = false;  // writing the widget's value into the model
    bool m_modelMovedWhilePushing = false;
};

} // namespace sorrel::ui
