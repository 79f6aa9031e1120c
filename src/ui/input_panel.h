// The command input panel: the arrow, the command input bound to the workspace's input
// model and focus handle, the history search's match and the suggestion rows under it.
// The row's key handler sees the input's key events before the input's own editing keys.
#pragma once

#include "ui/command_input.h"
#include "ui/suggestion_rows.h"

#include <QLabel>
#include <QWidget>
#include <functional>

namespace sorrel {
class SorrelTerminalState;
struct CompletionCandidate;
} // namespace sorrel

namespace sorrel::ui {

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
