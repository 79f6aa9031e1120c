/*
 * Turns keys into changes of the shared input model and keeps the state of the history walk, the
 * search, the kill buffer and the ghost between them. Writing to the model runs its listeners at
 * once, so `m_recalling` and `m_searchActive` are settled before the text is written: a
 * lineChanged called from there can then tell the editor's own writes from typing. Entry numbers
 * kept here are positions in the history passed in, so a walk or a search holds good only while
 * the same history is handed over.
 */
#include "core/input/line_editor.h"

#include "core/input/line_editing.h"

#include <algorithm>

namespace sorrel {

// `change` is copied into `m_change` before it is moved into `m_completion`, because members are
// initialised in the order the header declares them; declaring `m_completion` first would make the
// copy come from a moved-from function. `input` is held by reference and must outlive the editor.
LineEditor::LineEditor(InputModel &input, Change change, std::function<void()> refreshed,
                       LineCompletion::Context completionContext,
                       std::function<bool()> catalogueShown)
    : m_input(input), m_change(change), m_refreshed(std::move(refreshed)),
      m_completion(input, std::move(change), std::move(completionContext),
                   std::move(catalogueShown))
{}

void LineEditor::setSavedHistorySource(std::function<QStringList(const ShellLaunch &)> source)
{
    m_savedHistory = std::move(source);
}

QStringList LineEditor::savedHistoryFor(const ShellLaunch &launch) const
{
    return m_savedHistory ? m_savedHistory(launch) : QStringList();
}

void LineEditor::lineChanged(const CommandHistory *history, bool masked)
{
    if (!m_recalling)
        m_walkEntry = -1; // typing ends a walk through the history
    // Comparing with the query keeps a mere caret move from starting the search over, which would
    // lose an older match reached with Ctrl+R.
    if (m_searchActive && history && !masked && m_input.text() != m_searchQuery)
        findMatch(*history, false);
}

bool LineEditor::walk(const CommandHistory *history, bool masked, int step)
{
    // Newest first, through the entries that start with what was typed before the walk;
    // past the newest the line holds that text again.
    if (!history || masked)
        return false;
    const bool walking = m_walkEntry >= 0;
    if (!walking && step > 0)
        return false;
    const QString prefix = walking ? m_walkPrefix : m_input.text();
    // The entry shown is one step; so is the text typed.
    const QString shown = walking ? history->at(m_walkEntry) : prefix;
    const qsizetype next = history->findPrefixed(prefix, m_walkEntry, step, shown);
    // With no older match, the key counts as taken only during a walk; otherwise the caller is
    // free to use Up for something else.
    if (next < 0 && step < 0)
        return walking; // at the oldest: stays
    m_recalling = true;
    if (!walking)
        m_walkPrefix = prefix;
    // A negative `next` gets here only when Down goes past the newest match: the typed text
    // returns and `m_walkEntry` turns negative, which ends the walk. With `gi` typed and `git log`
    // the newest match, Up shows `git log` and Down gives `gi` again.
    const QString text = next < 0 ? m_walkPrefix : history->at(next);
    m_input.setText(text);
    m_input.setCaret(int(text.size()));
    m_walkEntry = next;
    m_recalling = false;
    return true;
}

void LineEditor::startSearch(const CommandHistory *history, bool masked)
{
    if (!history || masked)
        return;
    if (m_searchActive) {
        findMatch(*history, true);
        return;
    }
    m_walkEntry = -1;
    // Text and selection are both kept, so that leaving the search can put the caret back too.
    m_searchSaved = m_input.value();
    m_change([&] {
        m_searchActive = true;
        m_ghost.clear();
    });
    findMatch(*history, false);
}

void LineEditor::findMatch(const CommandHistory &history, bool older)
{
    m_searchQuery = m_input.text();
    // A new text is looked for from the newest again; Ctrl+R goes on to older entries.
    const qsizetype before = older && m_searchEntry >= 0 ? m_searchEntry : history.size();
    const qsizetype found =
        history.findContaining(m_searchQuery, before, older ? m_searchMatch : QString());
    m_change([&] {
        if (found >= 0) {
            m_searchEntry = found;
            m_searchMatch = history.at(found);
            m_searchMatchStart = m_searchMatch.indexOf(m_searchQuery);
        } else if (!older) {
            m_searchEntry = -1;
            m_searchMatch.clear();
            m_searchMatchStart = 0;
        } // older with none left: the oldest match stays
    });
}

void LineEditor::endSearch(bool takeMatch)
{
    if (!m_searchActive)
        return;
    // Copied first, since the change below clears `m_searchMatch`. The search is closed before the
    // line is written, or lineChanged would go on to search for the match's own text.
    const QString match = m_searchMatch;
    m_change([&] {
        m_searchActive = false;
        m_searchMatch.clear();
        m_searchMatchStart = 0;
        m_searchEntry = -1;
        m_searchQuery.clear();
    });
    if (takeMatch && !match.isEmpty()) {
        m_input.setText(match);
        m_input.setCaret(int(match.size()));
    } else {
        m_input.setValue(m_searchSaved);
    }
    m_refreshed(); // an equal value informs nobody, yet the search is gone
}

LineEditor::Action LineEditor::searchKey(const CommandHistory *history, const KeyEvent &event)
{
    if (event.type == KeyEventType::Up)
        return Action::None;
    const bool letter = (event.key == LogicalKey::Letter || event.key == LogicalKey::KeyE) &&
                        event.control && !event.alt;
    if (letter && event.letter == 'r') {
        if (history)
            findMatch(*history, true);
        return Action::Taken;
    }
    if (letter && event.letter == 'c') {
        endSearch(false);
        return Action::None; // and Ctrl+C does what it does on the line
    }
    if ((letter && event.letter == 'g') || event.key == LogicalKey::Escape) {
        endSearch(false);
        return Action::Taken;
    }
    switch (event.key) {
    case LogicalKey::Enter:
        // Enter with nothing found only closes the search; the restored line is not run.
        if (m_searchMatch.isEmpty()) {
            endSearch(false);
            return Action::Taken;
        }
        endSearch(true);
        return Action::Submit;
    case LogicalKey::Tab:
    case LogicalKey::ArrowRight:
        endSearch(true);
        return Action::Taken;
    default:
        return Action::None; // typing changes what is searched for
    }
}

// The edit comes as an int because the header does not declare LineEdit. Text and caret go in with
// a single setValue, so listeners see one change. The key is taken even when nothing changed, so
// Ctrl+W on an empty line does not fall through to the caller.
LineEditor::Action LineEditor::edit(int edit)
{
    const InputModel::Value &value = m_input.value();
    const EditedLine edited =
        applyLineEdit(LineEdit(edit), value.text, value.selectionExtent, m_killed);
    if (edited.changed)
        m_input.setValue(InputModel::Value{edited.text, edited.caret, edited.caret});
    return Action::Taken;
}

LineEditor::Action LineEditor::editKey(const CommandHistory *history, bool masked,
                                       const KeyEvent &event)
{
    if (event.type == KeyEventType::Up || !history || masked)
        return Action::None; // a password is typed plainly, and never goes to a kill buffer
    const InputModel::Value &value = m_input.value();
    const int end = int(value.text.size());
    // Only a plain key takes the ghost, so Ctrl+Right remains a move by words even with a ghost
    // shown.
    if (!m_ghost.isEmpty() && event.plain() && value.selectionExtent == end &&
        (event.key == LogicalKey::ArrowRight || event.key == LogicalKey::End)) {
        // Built before the write: `value` refers to the model's own value and a listener may
        // recompute `m_ghost`, so neither can be used for the caret after setText.
        const QString taken = value.text + m_ghost;
        m_input.setText(taken);
        m_input.setCaret(int(taken.size()));
        return Action::Taken;
    }
    // Exactly one modifier may be held: chords such as Ctrl+Alt or Ctrl+Shift match neither and
    // end in None.
    const bool control = event.control && !event.alt && !event.shift;
    const bool alt = event.alt && !event.control && !event.shift;
    const bool letter = event.key == LogicalKey::Letter || event.key == LogicalKey::KeyE;
    if (letter && control) {
        switch (event.letter) {
        case 'a':
            return edit(int(LineEdit::LineStart));
        case 'e':
            return edit(int(LineEdit::LineEnd));
        case 'w':
            return edit(int(LineEdit::KillWordBack));
        case 'u':
            return edit(int(LineEdit::KillToLineStart));
        case 'k':
            return edit(int(LineEdit::KillToLineEnd));
        case 'y':
            return edit(int(LineEdit::Yank));
        case 'r':
            startSearch(history, masked);
            return Action::Taken;
        case 'l':
            return Action::ClearView;
        default:
            return Action::None;
        }
    }
    if (letter && alt) {
        switch (event.letter) {
        case 'b':
            return edit(int(LineEdit::WordBack));
        case 'f':
            return edit(int(LineEdit::WordForward));
        case 'd':
            return edit(int(LineEdit::KillWordForward));
        default:
            return Action::None;
        }
    }
    if (event.key == LogicalKey::Backspace && alt)
        return edit(int(LineEdit::KillWordBackPunct));
    if (control && event.key == LogicalKey::ArrowLeft)
        return edit(int(LineEdit::WordBack));
    if (control && event.key == LogicalKey::ArrowRight)
        return edit(int(LineEdit::WordForward));
    return Action::None;
}

void LineEditor::updateGhost(const CommandHistory *history, bool quiet)
{
    // The ghost follows a caret at the line's end only: elsewhere it would sit in the
    // middle of the text.
    const InputModel::Value &value = m_input.value();
    const int end = int(value.text.size());
    // setText alone leaves both offsets at -1, so no ghost is offered until the caret has been set
    // as well.
    const bool atEnd = value.selectionBase == end && value.selectionExtent == end;
    m_ghost = quiet || !history || !atEnd ? QString() : history->continuationOf(value.text);
}

} // namespace sorrel
