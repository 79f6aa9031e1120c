// What shows under and over the command line: a suggestion row (a catalogue entry or a
// shell's completion), the history search's match, and the mark under an unknown first
// word.
#pragma once

#include <QLabel>
#include <QWidget>

namespace sorrel {
class SorrelTerminalState;
struct CompletionCandidate;
} // namespace sorrel

namespace sorrel::ui {

class CommandInput;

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

} // namespace sorrel::ui
