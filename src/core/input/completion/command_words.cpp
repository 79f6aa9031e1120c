/*
 * Splits a command line into words and quotes words for putting back into one. WordScanner is fed
 * one character at a time and carries the quote and escape state between calls. commandWordsAt
 * feeds it up to the cursor and starts afresh at each separator, so it sees only the command being
 * typed; firstWordOf stops at the first finished word. quoteWord goes the other way, from plain
 * text to shell syntax, and follows the quote that is already open.
 */
#include "core/input/completion/command_words.h"

#include <algorithm>

namespace sorrel {
namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

bool isSeparator(char16_t c)
{
    return c == u';' || c == u'|' || c == u'&' || c == u'(' || c == u')' || c == u'\n';
}

// Reads words one character at a time, as the shell's tokenizer would.
class WordScanner
{
public:
    struct Word
    {
        QString raw;
        QString unquoted;
        int start = 0;
        int end = 0;
    };

    // Returns false at a command separator outside quotes (the command ends there).
    bool feed(QStringView line, int i)
    {
        const char16_t c = line[i].unicode();
        // Tested before quotes, blanks and separators, so an escaped character never ends
        // anything: a\;b stays one word, and \" does not close a double quote.
        if (m_escaped) {
            m_escaped = false;
            add(line, i, c);
            return true;
        }
        // Single quotes have no escapes here: a backslash is plain text and only the next single
        // quote ends them.
        if (m_quote == u'\'') {
            if (c == u'\'')
                m_quote = 0;
            else
                m_word.unquoted.append(QChar(c));
            m_word.raw.append(QChar(c));
            return true;
        }
        if (m_quote == u'"') {
            if (c == u'"')
                m_quote = 0;
            else if (c == u'\\')
                m_escaped = true;
            else
                m_word.unquoted.append(QChar(c));
            m_word.raw.append(QChar(c));
            return true;
        }
        if (isBlank(c)) {
            finish(i);
            return true;
        }
        if (isSeparator(c)) {
            finish(i);
            return false;
        }
        // A quote or backslash begins a word too, so '' counts as a word whose unquoted text is
        // empty.
        if (!m_inWord)
            begin(i);
        m_word.raw.append(QChar(c));
        if (c == u'\\')
            m_escaped = true;
        else if (c == u'\'' || c == u'"')
            m_quote = c;
        else
            m_word.unquoted.append(QChar(c));
        return true;
    }

    // Does nothing between words, so runs of blanks add no empty words.
    void finish(int at)
    {
        if (!m_inWord)
            return;
        m_word.end = at;
        m_words.append(m_word);
        m_word = Word();
        m_inWord = false;
    }

    void reset()
    {
        m_words.clear();
        m_word = Word();
        m_inWord = false;
        m_quote = 0;
        m_escaped = false;
    }

    bool inWord() const { return m_inWord; }
    char16_t quote() const { return m_quote; }
    const QList<Word> &words() const { return m_words; }
    const Word &word() const { return m_word; }

private:
    void begin(int at)
    {
        m_inWord = true;
        m_word.start = at;
    }
    void add(QStringView, int, char16_t c)
    {
        m_word.raw.append(QChar(c));
        m_word.unquoted.append(QChar(c));
    }

    QList<Word> m_words;
    Word m_word;
    bool m_inWord = false;
    char16_t m_quote = 0;
    bool m_escaped = false;
};

// Characters that a shell reads as something other than themselves in a bare word.
bool needsEscape(char16_t c, ShellKind shell, bool first)
{
    switch (c) {
    case u' ':
    case u'\t':
    case u'\\':
    case u'"':
    case u'\'':
    case u'<':
    case u'>':
    case u';':
    case u'|':
    case u'&':
    case u'(':
    case u')':
    case u'#':
    case u'$':
    case u'?':
    case u'*':
    case u'[':
    case u']':
    case u'{':
    case u'}':
        return true;
    // Shells expand a tilde to a home directory only at the start of a word.
    case u'~':
        return first;
    case u'%':
        return first && shell == ShellKind::Fish;
    case u'!':
    // Fish has neither history expansion with ! nor command substitution with backticks.
    case u'`':
        return shell != ShellKind::Fish;
    case u'^':
        return shell == ShellKind::Zsh;
    default:
        return false;
    }
}

} // namespace

CommandWords commandWordsAt(QStringView line, int cursor)
{
    cursor = std::clamp(cursor, 0, int(line.size()));
    WordScanner scanner;
    for (int i = 0; i < cursor; ++i) {
        if (!scanner.feed(line, i))
            scanner.reset(); // a new command begins after the separator
    }
    CommandWords out;
    for (const auto &word : scanner.words()) {
        out.raw.append(word.raw);
        out.unquoted.append(word.unquoted);
    }
    // The scanner's list holds finished words only, so its size is the index of the word at the
    // cursor.
    out.current = int(out.raw.size());
    // The word is left unfinished on purpose: its open quote tells how to go on. For "ls | gr"
    // with the cursor at the end, current is 0, since the pipe dropped "ls", and currentStart is
    // 5.
    if (scanner.inWord()) {
        out.raw.append(scanner.word().raw);
        out.unquoted.append(scanner.word().unquoted);
        out.currentStart = scanner.word().start;
        out.openQuote = scanner.quote();
    } else {
        // After a blank or separator an empty word stands at the cursor, so current is a valid
        // index even for an empty line.
        out.raw.append(QString());
        out.unquoted.append(QString());
        out.currentStart = cursor;
    }
    return out;
}

FirstWord firstWordOf(QStringView line)
{
    WordScanner scanner;
    for (int i = 0; i < line.size(); ++i) {
        if (!scanner.feed(line, i) || !scanner.words().isEmpty())
            break;
    }
    // Ends a word that runs to the end of the line; a word already ended by a blank or separator
    // is unaffected.
    scanner.finish(int(line.size()));
    if (scanner.words().isEmpty())
        return {};
    const auto &word = scanner.words().constFirst();
    return {word.unquoted, word.start, word.end};
}

QString quoteWord(QStringView text, ShellKind shell, char16_t openQuote, bool closed,
                  bool keepTilde)
{
    QString out;
    out.reserve(text.size() + 8);
    if (openQuote == u'\'') {
        out.append(u'\'');
        // POSIX-style shells cannot escape inside single quotes, so the quote is closed, an
        // escaped one added and a new one opened: it's becomes 'it'\''s'. Fish takes a backslash
        // there, which is why its own backslashes are doubled.
        for (const QChar c : text) {
            if (c == u'\'')
                out.append(shell == ShellKind::Fish ? u"\\'" : u"'\\''");
            else if (c == u'\\' && shell == ShellKind::Fish)
                out.append(u"\\\\");
            else
                out.append(c);
        }
        // Left open when `closed` is false, so that typing can go on inside the quotes.
        if (closed)
            out.append(u'\'');
        return out;
    }
    if (openQuote == u'"') {
        out.append(u'"');
        for (const QChar c : text) {
            const bool special =
                c == u'"' || c == u'\\' || c == u'$' || (shell != ShellKind::Fish && c == u'`');
            if (special)
                out.append(u'\\');
            out.append(c);
        }
        if (closed)
            out.append(u'"');
        return out;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool first = i == 0;
        // With keepTilde a leading tilde stays bare and the shell still expands it; otherwise it
        // is escaped as a literal character.
        if (first && c == u'~' && keepTilde) {
            out.append(QChar(c));
            continue;
        }
        // A backslash before a real newline would join the lines instead of keeping the character,
        // so it is written as an escape sequence.
        if (c == u'\n') {
            out.append(shell == ShellKind::Fish ? u"\\n" : u"$'\\n'");
            continue;
        }
        if (needsEscape(c, shell, first))
            out.append(u'\\');
        out.append(QChar(c));
    }
    return out;
}

QString commonPrefix(const QStringList &texts)
{
    if (texts.isEmpty())
        return {};
    // A view into the first text, shortened in place with each comparison and copied only on
    // return: "status" and "stash" leave "sta".
    QStringView prefix = texts.constFirst();
    for (const QString &text : texts) {
        qsizetype n = 0;
        const qsizetype limit = std::min(prefix.size(), text.size());
        while (n < limit && prefix[n] == text[n])
            ++n;
        // Never half of a surrogate pair.
        if (n > 0 && n < prefix.size() && prefix[n - 1].isHighSurrogate())
            --n;
        prefix = prefix.first(n);
        if (prefix.isEmpty())
            break;
    }
    return prefix.toString();
}

} // namespace sorrel
