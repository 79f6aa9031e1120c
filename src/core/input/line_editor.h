// What the command line does beyond the catalogue's suggestions, as a line editor does
// it: Up and Down through the history by the typed prefix, the incremental history
// search, the editing keys with their kill buffer, the ghost suggestion, and completion
// from the user's shell. It holds only this state; the workspace hands it the active
// instance's history and says when the line is masked (a password is typed plainly: no
// search, no walk, no kills).
#pragma once

#include "core/input/command_history.h"
#include "core/input/completion/line_completion.h"
#include "core/input/input_model.h"
#include "core/input/key_event.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace sorrel {

struct ShellLaunch;

class LineEditor
{
public:
    // Runs a change to what the views show, then asks for a rebuild.
    using Change = std::function<void(const std::function<void()> &)>;

    // What a key asks of the workspace beyond the line itself.
    enum class Action : quint8
    {
        None,      // not taken
        Taken,     // done on the line
        Submit,    // the search put its match on the line: run it
        ClearView, // Ctrl+L: as `clear` would
    };

    // `refreshed` computes the suggestions again: the search that hid them is gone. The
    // rest is completion's (line_completion.h).
    LineEditor(InputModel &input, Change change, std::function<void()> refreshed,
               LineCompletion::Context completionContext, std::function<bool()> catalogueShown);

    // Completion from the user's shell.
    LineCompletion &completion() { return m_completion; }
    const LineCompletion &completion() const { return m_completion; }

    // What a new instance recalls of its shell's saved history, oldest first. None by
    // default; the app reads the shell's history file (shell_history.h).
    void setSavedHistorySource(std::function<QStringList(const ShellLaunch &)> source);
    QStringList savedHistoryFor(const ShellLaunch &launch) const;

    // The line changed: a walk through the history ends (unless it made the change),
    // and the search looks for the new text.
    void lineChanged(const CommandHistory *history, bool masked);
    // Another instance is shown, or a line was sent: the walk ends.
    void endWalk() { m_walkEntry = -1; }

    // Up (-1) and Down (+1) through the entries that start with what was typed before
    // the walk; false when the key is not taken.
    bool walk(const CommandHistory *history, bool masked, int step);
    bool walking() const { return m_walkEntry >= 0; }
    bool recalling() const { return m_recalling; }

    // The keys while the search is open (Ctrl+R again goes to older matches).
    Action searchKey(const CommandHistory *history, const KeyEvent &event);
    // Readline's emacs keys, Ctrl+R, Ctrl+L, and Right or End to take the ghost.
    Action editKey(const CommandHistory *history, bool masked, const KeyEvent &event);

    // Ctrl+R: the search over the history, newest first; the line's text is what is
    // searched for.
    void startSearch(const CommandHistory *history, bool masked);
    // Leaves the search: with the match on the line, or the line as it was.
    void endSearch(bool takeMatch);

    bool searchActive() const { return m_searchActive; }
    // The entry matched (empty: nothing found) and where the searched text lies in it.
    const QString &searchMatch() const { return m_searchMatch; }
    qsizetype searchMatchStart() const { return m_searchMatchStart; }

    // What the newest entry that starts with the line has after it, shown dimmed after
    // the caret; empty when none.
    const QString &ghost() const { return m_ghost; }
    // Computed again after each change of the line: none while `quiet` (masked,
    // recalling, searching) or with suggestions shown, nor with the caret before the end.
    void updateGhost(const CommandHistory *history, bool quiet);

private:
    void findMatch(const CommandHistory &history, bool older);
    Action edit(int edit); // a LineEdit

    InputModel &m_input;
    Change m_change;
    std::function<void()> m_refreshed;
    std::function<QStringList(const ShellLaunch &)> m_savedHistory;
    // The walk: the entry shown, or -1, and the text typed before it, which entries start
    // with.
    qsizetype m_walkEntry = -1;
    QString m_walkPrefix;
    bool m_recalling = false; // the line takes a recalled command
    // The search: the entry matched, what was searched for, and the line as it was.
    bool m_searchActive = false;
    QString m_searchMatch;
    qsizetype m_searchMatchStart = 0;
    qsizetype m_searchEntry = -1;
    QString m_searchQuery;
    InputModel::Value m_searchSaved;
    QString m_killed; // the kill buffer
    QString m_ghost;
    LineCompletion m_completion;
};

} // namespace sorrel
