// The command line's completion from the user's shell: what is asked for the line as it
// stands, the list shown where the catalogue has nothing (or on Tab), the candidate
// highlighted, Tab's common prefix, and the first word marked when the shell knows no
// command of that name. The engine answers asynchronously; answers for a line that has
// changed since are dropped.
#pragma once

#include "core/input/completion/command_words.h"
#include "core/input/completion/completion_engine.h"
#include "core/input/input_model.h"
#include "core/input/key_event.h"

#include <functional>
#include <memory>
#include <optional>

namespace sorrel {

class LineCompletion
{
public:
    // Runs a change to what the views show, then asks for a rebuild.
    using Change = std::function<void(const std::function<void()> &)>;
    // Where the line is completed now; none while nothing may be looked at (a password).
    using Context = std::function<std::optional<CompletionContext>()>;

    // `catalogueShown` tells whether the catalogue's suggestions are on screen: they take
    // precedence wherever they match.
    LineCompletion(InputModel &input, Change change, Context context,
                   std::function<bool()> catalogueShown);
    ~LineCompletion();
    LineCompletion(const LineCompletion &) = delete;
    LineCompletion &operator=(const LineCompletion &) = delete;

    // The line changed: asks for it (as one types, once a word is begun), and checks its
    // first word. `quiet` (masked, recalled, searching) clears everything instead.
    void update(bool quiet);
    // Tab, and Up, Down and Esc while a list shows; false when the key is not taken.
    bool handleKey(const KeyEvent &event);
    // A click on a row takes it.
    void tap(qint64 index);
    // Another instance is shown, a line was sent, the line became masked: nothing shows.
    void clear();

    // The list shown, and the highlighted row (-1 before Up or Down chose one).
    const CompletionList &list() const { return m_list; }
    qint64 selected() const { return m_selected; }
    // The line's first word while the shell has no command, alias, function or builtin of
    // that name; empty otherwise.
    const FirstWord &unknownCommand() const { return m_unknown; }

    // Shows a list, none highlighted, as an answer does; marks a first word as unknown (an
    // empty one: none), as a check does. The views' tests drive them directly.
    void showList(const CompletionList &list);
    void showUnknown(const FirstWord &word);

    // The engine (its helpers and timeouts can be set for tests), and where it completes.
    CompletionEngine &engine() { return *m_engine; }
    std::optional<CompletionContext> context() const { return m_context(); }

private:
    bool completeWithShell();
    void onCompleted(const CompletionList &list);
    void onCommandChecked(const QString &word, bool known);
    void applyTab(const CompletionList &list);
    void take(const CompletionCandidate &candidate);

    InputModel &m_input;
    Change m_change;
    Context m_context;
    std::function<bool()> m_catalogueShown;
    std::unique_ptr<CompletionEngine> m_engine;
    CompletionList m_list;
    qint64 m_selected = -1;
    FirstWord m_unknown;
    // The line and caret last asked about, and whether Tab waits for that answer.
    QString m_askedLine;
    int m_askedCursor = -1;
    bool m_tabPending = false;
    QString m_checkedWord; // the first word last asked about
};

} // namespace sorrel
