/*
 * Splits a shell's output, which arrives in chunks, into plain text and the marks written as OSC
 * 133 and OSC 7 sequences. feed() takes plain text in whole pieces and hands the units of a
 * possible sequence one by one to step(), whose state outlives the call, so a chunk may end in the
 * middle of a sequence. Until the sequence is decided, m_held keeps what was read of it: release()
 * gives that back as text, while completeSequence() parses m_body and drops it. Only a body that
 * carries the nonce becomes a mark.
 */
#include "core/shell/shell_marks.h"

#include "core/output/unit_scan.h"

#include <QByteArray>
#include <optional>

using namespace Qt::StringLiterals;

namespace sorrel {
namespace {

constexpr char16_t Esc = 0x1b;
constexpr char16_t Bel = 0x07;
constexpr char16_t C1Osc = 0x9d;
constexpr char16_t C1St = 0x9c;

using Kind = ShellSegment::Kind;

// Joins text to a text segment at the end of `out`, so released pieces and single units from
// step() don't each become a segment of their own.
void appendText(QList<ShellSegment> &out, QStringView text)
{
    if (text.isEmpty())
        return;
    if (!out.isEmpty() && out.last().kind == Kind::Text)
        out.last().text += text;
    else
        out.append({Kind::Text, text.toString(), 0});
}

bool startsSequence(QChar c)
{
    return c == Esc || c == C1Osc;
}

bool isMarkCode(QStringView code)
{
    return code == u"133" || code == u"7";
}

// Tested after each digit: "13" may still grow into "133", while "0" or "12" can't become a mark's
// code, and the sequence is let go as text at once.
bool couldBeMarkCode(QStringView code)
{
    return QStringView(u"133").startsWith(code) || QStringView(u"7").startsWith(code);
}

// True when one of the `key=value` fields is this instance's nonce.
bool carriesNonce(const QList<QStringView> &fields, QStringView nonce)
{
    // With an empty nonce, a bare "sorrel=" field would otherwise match.
    if (nonce.isEmpty())
        return false;
    for (QStringView field : fields) {
        if (field.startsWith(u"sorrel=") && field.sliced(7) == nonce)
            return true;
    }
    return false;
}

std::optional<ShellSegment> promptMark(QStringView body, QStringView nonce)
{
    if (body.isEmpty() || (body.size() > 1 && body[1] != u';'))
        return std::nullopt;
    QList<QStringView> fields = body.size() > 2 ? body.sliced(2).split(u';') : QList<QStringView>();
    ShellSegment mark;
    switch (body[0].unicode()) {
    case u'A':
        mark.kind = Kind::PromptStart;
        break;
    case u'B':
        mark.kind = Kind::PromptEnd;
        break;
    case u'C':
        mark.kind = Kind::OutputStart;
        break;
    case u'D': {
        // The status is the first field and comes off before the nonce is looked for:
        // "D;1;sorrel=ab" gives status 1 and leaves "sorrel=ab". The check also keeps takeFirst()
        // from an empty list.
        if (fields.isEmpty())
            return std::nullopt;
        bool ok = false;
        mark.kind = Kind::CommandEnd;
        mark.status = fields.takeFirst().toInt(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    if (!carriesNonce(fields, nonce))
        return std::nullopt;
    return mark;
}

std::optional<ShellSegment> directoryMark(QStringView body, QStringView nonce)
{
    QList<QStringView> fields = body.split(u';');
    const QStringView url = fields.takeFirst();
    if (!carriesNonce(fields, nonce) || !url.startsWith(u"file://", Qt::CaseInsensitive))
        return std::nullopt;
    const QStringView afterScheme = url.sliced(7);
    const qsizetype slash = afterScheme.indexOf(u'/'); // the host comes before it
    if (slash < 0)
        return std::nullopt;
    const QString path =
        QString::fromUtf8(QByteArray::fromPercentEncoding(afterScheme.sliced(slash).toUtf8()));
    if (path.contains(QChar(0))) // no directory has one
        return std::nullopt;
    return ShellSegment{Kind::Directory, path, 0};
}

} // namespace

ShellMarkScanner::ShellMarkScanner(QString nonce) : m_nonce(std::move(nonce)) {}

QList<ShellSegment> ShellMarkScanner::feed(QStringView chunk)
{
    QList<ShellSegment> out;
    qsizetype i = 0;
    const qsizetype n = chunk.size();
    while (i < n) {
        if (m_state == State::Text) {
            // Plain text up to the next possible sequence, in one piece.
            // An ESC that no ']' follows is text too (colours, cursor moves): kept in the
            // piece rather than cutting it at every escape.
            const char16_t *units = chunk.utf16();
            qsizetype end = nextEscapeOrC1(units, i, n);
            // An ESC that ends the chunk stops the loop as well, since its ']' may open the next
            // chunk.
            while (end < n && (!startsSequence(chunk[end]) ||
                               (chunk[end] == Esc && end + 1 < n && chunk[end + 1] != u']')))
                end = nextEscapeOrC1(units, end + 1, n);
            appendText(out, chunk.sliced(i, end - i));
            i = end;
            if (i < n)
                startSequence(chunk[i++]);
            continue;
        }
        step(chunk[i++], out);
    }
    return out;
}

QList<ShellSegment> ShellMarkScanner::finish()
{
    QList<ShellSegment> out;
    release(out);
    return out;
}

void ShellMarkScanner::startSequence(QChar c)
{
    m_held = c;
    m_code.clear();
    m_body.clear();
    m_state = c == C1Osc ? State::Code : State::Escape;
}

void ShellMarkScanner::step(QChar c, QList<ShellSegment> &out)
{
    switch (m_state) {
    case State::Text:
        if (startsSequence(c))
            startSequence(c);
        else
            appendText(out, QStringView(&c, 1));
        return;
    case State::Escape:
        if (c == u']') {
            m_held += c;
            m_state = State::Code;
            return;
        }
        break; // not an OSC: the ESC is text, and `c` is looked at afresh
    case State::Code:
        // QChar::isDigit() also accepts digits of other scripts, hence the ASCII limit.
        if (c.isDigit() && c.unicode() < 0x80) {
            m_held += c;
            m_code += c;
            if (!couldBeMarkCode(m_code)) {
                // The digit is already in m_held and comes out with it, so step() must return here
                // without handling it again.
                release(out);
            }
            return;
        }
        if (c == u';' && isMarkCode(m_code)) {
            m_held += c;
            m_state = State::Body;
            return;
        }
        if ((c == Bel || c == C1St) && isMarkCode(m_code)) {
            completeSequence(out);
            return;
        }
        if (c == Esc && isMarkCode(m_code)) {
            m_state = State::BodyEscape;
            return;
        }
        break;
    case State::Body:
        if (c == Bel || c == C1St) {
            completeSequence(out);
            return;
        }
        if (c == Esc) {
            // The ESC is not added to m_held: if no backslash follows, release() gives back the
            // text before it and startSequence() holds the ESC anew, so it isn't put out twice.
            m_state = State::BodyEscape;
            return;
        }
        if (c.unicode() >= 0x20 && c != C1Osc) {
            m_held += c;
            m_body += c;
            // The length counts the introducer and code too, and bounds how much an unterminated
            // sequence can hold back.
            if (m_held.size() > MaxMarkLength)
                release(out); // too long for a mark: the rest streams on as text
            return;
        }
        break; // a control character cuts the sequence off
    case State::BodyEscape:
        if (c == u'\\') {
            completeSequence(out);
            return;
        }
        // Any other escape sequence cuts this one off and starts anew.
        release(out);
        startSequence(QChar(Esc));
        step(c, out);
        return;
    }
    // What was held becomes text first, to keep the order of the output; `c` is then read in the
    // Text state, where it may itself start a sequence.
    release(out);
    step(c, out);
}

void ShellMarkScanner::completeSequence(QList<ShellSegment> &out)
{
    const std::optional<ShellSegment> mark =
        m_code == u"133" ? promptMark(m_body, m_nonce) : directoryMark(m_body, m_nonce);
    if (mark)
        out.append(*mark);
    // A mark-shaped sequence without the nonce is dropped all the same.
    m_held.clear();
    m_code.clear();
    m_body.clear();
    m_state = State::Text;
}

void ShellMarkScanner::release(QList<ShellSegment> &out)
{
    appendText(out, m_held);
    m_held.clear();
    m_code.clear();
    m_body.clear();
    m_state = State::Text;
}

} // namespace sorrel
