/*
 * Joins a command editor to the workspace's input model and shows around it what the workspace
 * offers. An edit goes through pushToModel to the model, and a change in the model comes back
 * through a listener to applyFromModel; m_pushing and m_applying keep the one from setting off the
 * other. Keys pass eventFilter first, where the workspace and the screen may take them before the
 * editor does. While a program reads a secret the editor holds dots, and keys go straight to the
 * model by maskedKey. sync brings rows, mark, ghost text, search and echo mode in line with the
 * workspace's state.
 */
#include "ui/input_panel.h"

#include "core/input/completion/completion_types.h"
#include "core/workspace/terminal_state.h"
#include "ui/glyphs.h"
#include "ui/history/block_actions.h"
#include "ui/theme.h"
#include "ui/ui_style.h"
#include "ui/widgets.h"
#include "ui/window/keyboard.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <limits>

namespace sorrel::ui {

namespace {

constexpr int kSuggestionIndent = 28;

QString noticeText(InputNotice notice)
{
    switch (notice) {
    case InputNotice::ControlsLeftOut:
        return QStringLiteral("Control characters were left out of the command.");
    case InputNotice::TooLong:
        return QStringLiteral("Not pasted: a command holds at most %1 characters.")
            .arg(kMaxInputLength);
    case InputNotice::None:
        break;
    }
    return {};
}

} // namespace

// The notice, search row, suggestions and count start hidden until there is something to show in
// them. Signals are connected once the widgets they reach exist, and the closing applyFromModel
// brings in text the model may already hold.
InputPanel::InputPanel(SorrelTerminalState &state, std::function<bool(QKeyEvent *)> screenKeys,
                       QWidget *parent)
    : QWidget(parent), m_state(state), m_screenKeys(std::move(screenKeys))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_arrow = new QLabel(QString(QChar(glyphs::kArrowRight)), this);
    m_arrow->setTextFormat(Qt::PlainText);
    m_arrow->setFont(nerdFont(16));
    setTextColor(m_arrow, theme::prompt());
    row->addWidget(m_arrow, 0, Qt::AlignTop);

    m_input = new CommandInput(this);
    m_input->setObjectName(QStringLiteral("commandInput"));
    m_input->setAccessibleName(tr("Command line"));
    m_input->setFont(nerdFontDefaultSize());
    m_input->setPlaceholderText(QStringLiteral("Type a command..."));
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_input->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme::text());
    palette.setColor(QPalette::PlaceholderText, theme::mutedText());
    m_input->setPalette(palette);
    m_input->viewport()->setAutoFillBackground(false);
    m_input->installEventFilter(this);
    row->addWidget(m_input, 1);
    column->addLayout(row);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("inputNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setFont(nerdFont(12));
    m_notice->setContentsMargins(kSuggestionIndent, 0, 0, 0);
    setTextColor(m_notice, theme::notice());
    m_notice->hide();
    column->addWidget(m_notice);

    m_search = new SearchRow(this);
    m_search->setObjectName(QStringLiteral("historySearch"));
    m_search->setContentsMargins(kSuggestionIndent + 10, 5, 10, 5);
    m_search->hide();
    column->addWidget(m_search);

    m_suggestions = new QWidget(this);
    m_suggestions->setObjectName(QStringLiteral("suggestions")); // read as a list
    auto *list = new QVBoxLayout(m_suggestions);
    list->setContentsMargins(kSuggestionIndent, 0, 0, 0);
    list->setSpacing(0);
    m_suggestions->hide();
    m_suggestions->installEventFilter(this);
    column->addWidget(m_suggestions);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("completionCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(nerdFont(11));
    m_count->setContentsMargins(kSuggestionIndent + 10, 0, 0, 0);
    setTextColor(m_count, theme::mutedText());
    m_count->hide();
    column->addWidget(m_count);

    m_mark = new UnknownCommandMark(m_input);

    // Both ways between the widget and the model, without echoing a change back.
    connect(m_input, &QPlainTextEdit::textChanged, this, &InputPanel::pushToModel);
    connect(m_input, &QPlainTextEdit::cursorPositionChanged, this, &InputPanel::pushToModel);
    connect(m_input, &QPlainTextEdit::selectionChanged, this, &InputPanel::pushToModel);
    // A change that arrives while pushToModel is inside setValue is only noted, because rewriting
    // the editor in the midst of its own change signal would disturb the edit under way.
    // pushToModel applies it once setValue has returned.
    m_listener = m_state._commandController->addListener([this] {
        if (m_pushing)
            m_modelMovedWhilePushing = true;
        else
            applyFromModel();
    });
    connect(m_input, &CommandInput::pasteRequested, this, &InputPanel::paste);
    connect(m_input, &CommandInput::maskedKey, this, &InputPanel::maskedKey);
    // Enter submits the model's text, which is what the input shows, and leaves the
    // focus where it is.
    connect(m_input, &CommandInput::submitted, this,
            [this] { m_state._handleSubmit(m_state._commandController->text()); });
    // A request made while the input is hidden stays pending, so takePendingFocus is also tried
    // from sync and on the Show event.
    connect(m_state._inputFocusNode.get(), &FocusHandle::focusRequested, this,
            &InputPanel::takePendingFocus);
    applyFromModel();
}

InputPanel::~InputPanel()
{
    // The listener captures this panel, so it has to be removed before the panel is gone. The
    // controller may have been destroyed first, hence the test.
    if (auto *model = m_state._commandController.get())
        model->removeListener(m_listener);
}

// Sends the editor's text and selection to the model as one value, then takes back what the model
// made of it. If the model strips a character, its text differs from value.text and applyFromModel
// writes the shorter text into the editor.
void InputPanel::pushToModel()
{
    // Masked, the editor holds dots: the model alone holds the text.
    if (m_applying || m_input->echoMode() != QLineEdit::Normal)
        return;
    InputModel::Value value;
    value.text = m_input->text();
    const QTextCursor cursor = m_input->textCursor();
    // Anchor and position keep the direction of the selection: dragging from 5 back to 2 gives
    // base 5 and extent 2.
    value.selectionBase = cursor.anchor();
    value.selectionExtent = cursor.position();
    m_pushing = true;
    m_modelMovedWhilePushing = false;
    m_state._commandController->setValue(value);
    m_pushing = false;
    // The model may have cleaned the text, or refused it and kept its own.
    if (m_modelMovedWhilePushing || m_state._commandController->text() != value.text)
        applyFromModel();
    showNotice();
}

// Edits the model directly, since the editor's dots cannot be the source of the text. The caret is
// first brought into the text, so an unset extent of -1 counts as 0. With four characters and the
// caret at 4, Right stays at 4 and Left goes to 3.
void InputPanel::maskedKey(int key, const QString &text)
{
    InputModel &model = *m_state._commandController;
    const int length = int(model.text().size());
    const int caret = std::clamp(model.value().selectionExtent, 0, length);
    switch (key) {
    case Qt::Key_Backspace:
        model.erase(false);
        break;
    case Qt::Key_Delete:
        model.erase(true);
        break;
    case Qt::Key_Left:
        model.setCaret(std::max(0, caret - 1));
        break;
    case Qt::Key_Right:
        model.setCaret(std::min(length, caret + 1));
        break;
    case Qt::Key_Home:
        model.setCaret(0);
        break;
    case Qt::Key_End:
        model.setCaret(length);
        break;
    default:
        model.paste(text);
        break;
    }
    applyFromModel();
}

void InputPanel::paste(const QString &text)
{
    m_state._commandController->paste(text);
    applyFromModel();
    showNotice();
}

void InputPanel::showNotice()
{
    const QString text = noticeText(m_state._commandController->notice());
    if (m_notice->text() != text)
        m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

// Writes the model's text and selection into the editor, touching only what differs. setPlainText
// resets the cursor and the undo history, so calling it for text already shown would lose both.
// m_applying stays set throughout, because the signals raised here would otherwise push a
// half-written state back: the new text with a cursor not yet placed.
void InputPanel::applyFromModel()
{
    const InputModel::Value &value = m_state._commandController->value();
    const bool masked = m_input->echoMode() != QLineEdit::Normal;
    m_applying = true;
    const int length = int(value.text.size());
    // Masked, a dot stands for each character; the secret never enters the editor.
    const QString shown = masked ? QString(length, QChar(0x2022)) : value.text;
    if (m_input->text() != shown)
        m_input->setPlainText(shown);
    // A negative position leaves the cursor where the editor has it; one past the text is cut to
    // its length.
    if (value.selectionBase >= 0 && value.selectionExtent >= 0) {
        const int base = std::min(value.selectionBase, length);
        const int extent = std::min(value.selectionExtent, length);
        QTextCursor cursor = m_input->textCursor();
        if (cursor.anchor() != base || cursor.position() != extent) {
            // The first call drops the old anchor and the second stretches from the new one, so
            // base 5 and extent 2 select 2 to 5 with the caret at 2.
            cursor.setPosition(base);
            cursor.setPosition(extent, QTextCursor::KeepAnchor);
            m_input->setTextCursor(cursor);
        }
    }
    m_applying = false;
    showNotice();
}

void InputPanel::takePendingFocus()
{
    FocusHandle &handle = *m_state._inputFocusNode;
    if (!handle.hasPendingRequest() || !m_input->isVisible())
        return; // kept until the input is shown
    handle.takePendingRequest();
    m_input->setFocus(Qt::OtherFocusReason);
}

// Rows leave from the end and come back in reverse: with rows a b c d, going down to two makes the
// spares d c, and growing again takes c, then d. m_rows thus keeps the order of the layout, where
// a hidden row holds its place.
void InputPanel::showRows(int count)
{
    auto *list = static_cast<QVBoxLayout *>(m_suggestions->layout());
    // Rows left over are hidden and kept for the next suggestions, in layout order, so
    // that the list appearing again as one types costs no widgets built.
    while (m_rows.size() > count) {
        m_rows.last()->hide();
        m_spareRows.append(m_rows.takeLast());
    }
    while (m_rows.size() < count) {
        SuggestionRow *row = nullptr;
        if (!m_spareRows.isEmpty()) {
            row = m_spareRows.takeLast();
            row->show();
        } else {
            row = static_cast<SuggestionRow *>(_buildSuggestionRow(int(m_rows.size())));
            list->addWidget(row);
        }
        m_rows.append(row);
    }
}

// Shows a window of at most kVisibleCompletions candidates, beginning at m_firstCompletion. Of 240
// candidates with index 10 highlighted and the window at 0, the window moves to 10 - 8 + 1 = 3 and
// the count reads 4-11 of 240.
void InputPanel::syncCompletions()
{
    const QList<CompletionCandidate> &candidates =
        m_state.lineEditor().completion().list().candidates;
    const int n = int(candidates.size());
    const int shown = std::min(n, kVisibleCompletions);
    // Scrolled so that the highlighted row shows.
    const int selected = int(m_state.lineEditor().completion().selected());
    if (selected >= 0 && selected < m_firstCompletion)
        m_firstCompletion = selected;
    else if (selected >= m_firstCompletion + shown)
        m_firstCompletion = selected - shown + 1;
    // The list may have grown shorter since the last call, so the start is held between 0 and n -
    // shown; this also catches a wheel step past either end.
    m_firstCompletion = std::clamp(m_firstCompletion, 0, std::max(0, n - shown));
    showRows(shown);
    for (int i = 0; i < shown; ++i) {
        const int index = m_firstCompletion + i;
        m_rows[i]->setCompletion(index, candidates[index], index == selected);
    }
    // The total may exceed the candidates at hand; the count then names both numbers, so that the
    // list is not taken for a full one.
    const qsizetype total = m_state.lineEditor().completion().list().total;
    QString count;
    if (n > shown || total > n) {
        count = QStringLiteral("%1-%2 of %3")
                    .arg(m_firstCompletion + 1)
                    .arg(m_firstCompletion + shown)
                    .arg(total);
        if (total > n)
            count += QStringLiteral(" (the first %1 listed)").arg(n);
    }
    if (m_count->text() != count)
        m_count->setText(count);
    m_count->setVisible(!count.isEmpty());
    m_suggestions->setVisible(shown > 0);
}

// The workspace's own suggestions come first; the shell's completions show only while there are
// none. With neither, the else branch runs with zero rows and hides the list.
void InputPanel::sync()
{
    const QStringList &suggestions = m_state._suggestions;
    if (suggestions.isEmpty() && !m_state.lineEditor().completion().list().candidates.isEmpty()) {
        syncCompletions();
    } else {
        m_firstCompletion = 0;
        m_count->hide();
        showRows(int(suggestions.size()));
        for (int i = 0; i < m_rows.size(); ++i)
            m_rows[i]->setEntry(i, suggestions[i], i == m_state._selectedSuggestion);
        m_suggestions->setVisible(!suggestions.isEmpty());
    }
    m_mark->setRange(m_state.lineEditor().completion().unknownCommand().start,
                     m_state.lineEditor().completion().unknownCommand().end);
    m_input->setGhostText(m_state.lineEditor().ghost());
    if (m_state.lineEditor().searchActive())
        m_search->setMatch(m_state.lineEditor().searchMatch(),
                           m_state.lineEditor().searchMatchStart(),
                           m_state._commandController->text().size());
    m_search->setVisible(m_state.lineEditor().searchActive());
    applySecretMode();
    takePendingFocus();
}

// A secret outranks the search. The arrow's glyph stands for the state: as long as each state has
// a glyph of its own, comparing it tells whether colour and placeholder must change too.
void InputPanel::applySecretMode()
{
    // A program reads a password: the input shows dots and a lock.
    const SorrelTerminalInstance *active = m_state.activeInstance();
    const bool secret = active && active->readsSecret;
    const bool searching = m_state.lineEditor().searchActive() && !secret;
    const auto mode = secret ? QLineEdit::Password : QLineEdit::Normal;
    const char16_t glyph =
        secret ? glyphs::kLock : (searching ? glyphs::kSearch : glyphs::kArrowRight);
    if (m_arrow->text() != QString(QChar(glyph))) {
        m_arrow->setText(QString(QChar(glyph)));
        setTextColor(m_arrow, secret || searching ? theme::accent() : theme::prompt());
        m_input->setPlaceholderText(secret      ? QStringLiteral("Password (not shown, not kept)")
                                    : searching ? QStringLiteral("Search the history...")
                                                : QStringLiteral("Type a command..."));
    }
    if (m_input->echoMode() == mode)
        return;
    // The mode is set first because applyFromModel reads it from the editor: applied the other way
    // round, the model's text would be written unmasked as a password prompt begins.
    m_input->setEchoMode(mode);
    // The editor shows dots, or the text again, from the model.
    applyFromModel();
}

QWidget *InputPanel::_buildSuggestionRow(int index)
{
    auto *row = new SuggestionRow(m_state, m_suggestions);
    row->setEntry(index, QString(), false);
    return row;
}

// Returning true ends the event here; false lets the editor have it. Keys are offered in a fixed
// order: block keys to the screen, then all keys to the workspace's two handlers, the second only
// if the first declines, then presses to the screen, and last the editor.
bool InputPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_suggestions && event->type() == QEvent::Wheel &&
        m_state._suggestions.isEmpty() &&
        !m_state.lineEditor().completion().list().candidates.isEmpty()) {
        // The wheel scrolls the shell's completions, a row per notch.
        const int delta = static_cast<QWheelEvent *>(event)->angleDelta().y();
        if (delta != 0) {
            m_firstCompletion += delta > 0 ? -1 : 1;
            syncCompletions();
        }
        return true;
    }
    if (watched != m_input)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        // A password prompt may have begun without a word of output: the mode is read
        // again before the key lands anywhere.
        if (event->type() == QEvent::KeyPress) {
            m_state._refreshInputMode();
            applySecretMode();
        }
        // Keys on blocks before all others: Ctrl+Up and Ctrl+Down select blocks rather than
        // recall commands.
        if (isBlockKey(*key) && m_screenKeys && m_screenKeys(key))
            return true;
        // The row's handler first: what it takes goes nowhere else, Tab included.
        if (const auto translated = toKeyEvent(*key);
            translated &&
            (m_state._handleInputKey(*translated) || m_state._handleLineEditKey(*translated)))
            return true;
        // Then the screen's binding. Shift+E still types its letter into the input, so
        // that capitals can be entered.
        if (event->type() == QEvent::KeyPress && m_screenKeys && m_screenKeys(key) &&
            key->key() != Qt::Key_E && key->key() != Qt::Key_Shift)
            return true;
        return false;
    }
    case QEvent::Show:
        takePendingFocus();
        return false;
    case QEvent::FocusIn:
        m_state._inputFocusNode->setHasFocus(true);
        return false;
    case QEvent::FocusOut:
        m_state._inputFocusNode->setHasFocus(false);
        return false;
    default:
        return false;
    }
}

void InputPanel::paintEvent(QPaintEvent *)
{
    // A thin line between the history and the input.
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), theme::divider());
}

} // namespace sorrel::ui
