#include "core/input/completion/line_completion.h"

#include "core/input/completion/command_words.h"
#include "core/output/text_filters.h"

using namespace Qt::StringLiterals;

namespace sorrel {

LineCompletion::LineCompletion(InputModel &input, Change change, Context context,
                               std::function<bool()> catalogueShown)
    : m_input(input), m_change(std::move(change)), m_context(std::move(context)),
      m_catalogueShown(std::move(catalogueShown)), m_engine(std::make_unique<CompletionEngine>())
{
    QObject::connect(m_engine.get(), &CompletionEngine::completed, m_engine.get(),
                     [this](const CompletionList &list) { onCompleted(list); });
    QObject::connect(
        m_engine.get(), &CompletionEngine::commandChecked, m_engine.get(),
        [this](quint64, const QString &word, bool known) { onCommandChecked(word, known); });
}

LineCompletion::~LineCompletion() = default;

void LineCompletion::showList(const CompletionList &list)
{
    m_change([&] {
        m_list = list;
        m_selected = -1;
    });
}

void LineCompletion::showUnknown(const FirstWord &word)
{
    m_change([&] { m_unknown = word; });
}

namespace {

int caretOf(const InputModel &input)
{
    const int extent = input.value().selectionExtent;
    return extent < 0 ? int(input.text().size()) : std::min(extent, int(input.text().size()));
}

} // namespace

void LineCompletion::clear()
{
    m_askedLine.clear();
    m_askedCursor = -1;
    m_tabPending = false;
    m_engine->cancel();
    if (m_list.candidates.isEmpty() && m_list.line.isEmpty() && m_selected < 0)
        return;
    m_change([&] {
        m_list = CompletionList();
        m_selected = -1;
    });
}

void LineCompletion::update(bool quiet)
{
    const std::optional<CompletionContext> context = quiet ? std::nullopt : m_context();
    if (!context) {
        // Nothing of a password is looked at (or copied): no words, no lookups.
        clear();
        m_checkedWord.clear();
        if (m_unknown.end >= 0)
            m_change([&] { m_unknown = FirstWord(); });
        return;
    }
    const QString &text = m_input.text();
    const int cursor = caretOf(m_input);

    // Where the catalogue matches, its suggestions alone are shown. As one types, a list
    // comes for a word begun; after a space, every name of the folder would, so that
    // waits for Tab.
    const CommandWords words = commandWordsAt(text, cursor);
    const bool wordBegun = !words.raw.at(words.current).isEmpty();
    if (!context || m_catalogueShown() || trimmedView(text).isEmpty()) {
        clear();
    } else if (!wordBegun) {
        if (!m_tabPending && (text != m_askedLine || cursor != m_askedCursor)) {
            clear();
            m_askedLine = text;
            m_askedCursor = cursor;
        }
    } else if (text != m_askedLine || cursor != m_askedCursor) {
        // A new line: a Tab pressed for the old one is void; the list stays until the
        // answer replaces it.
        m_tabPending = false;
        m_askedLine = text;
        m_askedCursor = cursor;
        m_engine->complete(*context, text, cursor);
    }

    // The first word is looked up once it is followed by something, so that a command
    // being typed is not marked letter by letter. PowerShell's commands are not on PATH.
    const FirstWord first = firstWordOf(text);
    const bool finished = first.end >= 0 && first.end < text.size();
    if (!context || !finished || context->shell == ShellKind::PowerShell) {
        m_checkedWord.clear();
        if (m_unknown.end >= 0)
            m_change([&] { m_unknown = FirstWord(); });
        return;
    }
    if (first.word != m_checkedWord) {
        m_checkedWord = first.word;
        if (m_unknown.end >= 0)
            m_change([&] { m_unknown = FirstWord(); });
        m_engine->checkCommand(*context, first.word);
    } else if (m_unknown.end >= 0 &&
               (m_unknown.start != first.start || m_unknown.end != first.end)) {
        m_change([&] { m_unknown = first; });
    }
}

void LineCompletion::onCommandChecked(const QString &word, bool known)
{
    const FirstWord first = firstWordOf(m_input.text());
    if (word != m_checkedWord || first.word != word)
        return;
    const FirstWord marked = known ? FirstWord() : first;
    if (marked.start == m_unknown.start && marked.end == m_unknown.end)
        return;
    m_change([&] { m_unknown = marked; });
}

void LineCompletion::onCompleted(const CompletionList &list)
{
    // Only the answer for the line as it stands counts.
    if (list.line != m_input.text() || list.cursor != caretOf(m_input) || m_catalogueShown() ||
        !m_context())
        return;
    if (m_tabPending) {
        m_tabPending = false;
        applyTab(list);
        return;
    }
    m_change([&] {
        m_list = list;
        m_selected = -1;
    });
}

void LineCompletion::applyTab(const CompletionList &list)
{
    if (list.candidates.size() == 1 && list.total == 1) {
        take(list.candidates.constFirst());
        return;
    }
    CompletionList shown = list;
    if (!list.commonInsert.isEmpty()) {
        // What every candidate begins with goes in at once; the list stays, as it holds
        // what the longer line completes to as well.
        const QString &text = m_input.text();
        const QString next =
            text.first(list.replaceStart) + list.commonInsert + text.sliced(list.replaceEnd);
        const int caret = list.replaceStart + int(list.commonInsert.size());
        shown.line = next;
        shown.cursor = caret;
        shown.replaceEnd = caret;
        shown.commonInsert.clear();
        m_askedLine = next;
        m_askedCursor = caret;
        m_input.setText(next);
        m_input.setCaret(caret);
        if (m_catalogueShown())
            return; // the longer line is the catalogue's
    }
    m_change([&] {
        m_list = shown;
        m_selected = -1;
    });
}

void LineCompletion::take(const CompletionCandidate &candidate)
{
    // The word at the caret as the line stands now, which may have moved on since the
    // list was made.
    const QString text = m_input.text();
    const int cursor = caretOf(m_input);
    const CommandWords words = commandWordsAt(text, cursor);
    const QString insert = candidate.insert;
    const QString next = text.first(words.currentStart) + insert + text.sliced(cursor);
    const int caret = words.currentStart + int(insert.size());
    clear();
    m_input.setText(next);
    m_input.setCaret(caret);
}

bool LineCompletion::completeWithShell()
{
    const QString &text = m_input.text();
    const int cursor = caretOf(m_input);
    const std::optional<CompletionContext> context = m_context();
    if (!context || trimmedView(text).isEmpty())
        return false;
    if (m_selected >= 0 && m_selected < m_list.candidates.size()) {
        take(m_list.candidates.at(m_selected));
        return true;
    }
    if (m_list.line == text && m_list.cursor == cursor && m_askedLine == text &&
        m_askedCursor == cursor) {
        applyTab(m_list); // the answer is here already
        return true;
    }
    m_tabPending = true;
    m_askedLine = text;
    m_askedCursor = cursor;
    m_engine->complete(*context, text, cursor);
    return true;
}

bool LineCompletion::handleKey(const KeyEvent &event)
{
    const qint64 n = m_list.candidates.size();
    if (event.key == LogicalKey::Tab) {
        // A held Tab asks once.
        if (event.type == KeyEventType::Down)
            return completeWithShell();
        return event.type == KeyEventType::Repeat && m_context().has_value();
    }
    if (n == 0 || event.type == KeyEventType::Up)
        return false;
    switch (event.key) {
    case LogicalKey::ArrowDown:
        m_change([&] { m_selected = m_selected < 0 ? 0 : (m_selected + 1) % n; });
        return true;
    case LogicalKey::ArrowUp:
        m_change([&] { m_selected = m_selected <= 0 ? n - 1 : m_selected - 1; });
        return true;
    case LogicalKey::Escape:
        if (event.type != KeyEventType::Down)
            return false;
        // Closed until the line changes; Tab asks again.
        m_change([&] {
            m_list = CompletionList();
            m_selected = -1;
        });
        return true;
    default:
        return false;
    }
}

void LineCompletion::tap(qint64 index)
{
    if (index >= 0 && index < m_list.candidates.size())
        take(m_list.candidates.at(index));
}

} // namespace sorrel
