#include "core/output/text_filters.h"

#include <cstring>

namespace sorrel {

namespace {

constexpr char16_t kEsc = 0x1B;

constexpr bool isParameterByte(char16_t c)
{
    return c >= 0x30 && c <= 0x3F;
}
constexpr bool isIntermediateByte(char16_t c)
{
    return c >= 0x20 && c <= 0x2F;
}
constexpr bool isFinalByte(char16_t c)
{
    return c >= 0x40 && c <= 0x7E;
}

// The last field of a trimmed, non-empty text: its ends are never white space.
QStringView lastField(QStringView t)
{
    qsizetype start = t.size();
    while (start > 0 && !isRegexSpace(t[start - 1].unicode()))
        --start;
    return t.sliced(start);
}

// The name of an ls -l style entry: fields nine onwards joined by one space, or the
// last field when there are fewer than nine.
void appendListingName(QStringView t, QString &out)
{
    const qsizetype n = t.size();
    int fields = 0;
    qsizetype i = 0;
    while (i < n) {
        // t starts on a field; skip it, then the white space after it.
        ++fields;
        if (fields == 9)
            break;
        while (i < n && !isRegexSpace(t[i].unicode()))
            ++i;
        while (i < n && isRegexSpace(t[i].unicode()))
            ++i;
    }
    if (fields < 9) {
        out += lastField(t);
        return;
    }
    bool inSpace = false;
    for (; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (isRegexSpace(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace)
            out += u' ';
        inSpace = false;
        out += QChar(c);
    }
}

} // namespace

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimmed(QStringView text)
{
    return trimmedView(text).toString();
}

void CsiStripper::reset()
{
    m_pending.clear();
    m_inIntermediates = false;
}

// Length of the control sequence at in[at] (an ESC): > 0 for a complete one, 0 when none
// starts there, -1 when the text ends before it does.
static qsizetype sequenceLength(QStringView in, qsizetype at)
{
    const qsizetype n = in.size();
    qsizetype j = at + 1;
    if (j == n)
        return -1;
    if (in[j] != u'[')
        return 0;
    ++j;
    while (j < n && isParameterByte(in[j].unicode()))
        ++j;
    while (j < n && isIntermediateByte(in[j].unicode()))
        ++j;
    if (j == n)
        return -1;
    return isFinalByte(in[j].unicode()) ? j + 1 - at : 0;
}

void CsiStripper::feed(QStringView in, QString &out)
{
    if (!m_pending.isEmpty()) {
        // Finish the held sequence first: look at it together with the new text, just
        // far enough to know whether it completes, breaks or still runs on.
        qsizetype used = 0;
        while (used < in.size()) {
            const char16_t c = in[used].unicode();
            const bool more = (m_pending.size() == 1 && c == u'[') ||
                              (m_pending.size() > 1 && isIntermediateByte(c)) ||
                              (m_pending.size() > 1 && isParameterByte(c) && !m_inIntermediates);
            if (!more)
                break;
            m_inIntermediates =
                m_inIntermediates || (m_pending.size() > 1 && isIntermediateByte(c));
            m_pending += QChar(c);
            ++used;
        }
        if (used == in.size())
            return; // still unfinished
        const bool complete = m_pending.size() > 1 && isFinalByte(in[used].unicode());
        if (complete)
            ++used;
        else
            out += m_pending; // no sequence starts at the held ESC: it stays as text
        m_pending.clear();
        m_inIntermediates = false;
        in = in.sliced(used);
    }

    const qsizetype n = in.size();
    const qsizetype base = out.size();
    out.resize(base + n); // never grows: sequences only shrink the text
    QChar *dst = out.data() + base;
    qsizetype i = 0;
    while (i < n) {
        qsizetype esc = in.indexOf(QChar(kEsc), i);
        if (esc < 0)
            esc = n;
        std::copy(in.data() + i, in.data() + esc, dst);
        dst += esc - i;
        i = esc;
        if (i == n)
            break;
        const qsizetype len = sequenceLength(in, i);
        if (len > 0) {
            i += len;
        } else if (len == 0) {
            *dst++ = QChar(kEsc);
            ++i;
        } else {
            m_pending = in.sliced(i).toString();
            ++m_heldCount;
            m_inIntermediates = false;
            for (qsizetype k = 2; k < m_pending.size(); ++k)
                m_inIntermediates = m_inIntermediates || isIntermediateByte(m_pending[k].unicode());
            i = n;
        }
    }
    out.truncate(dst - out.constData());
}

QString stripAnsi(const QString &text)
{
    if (!text.contains(QChar(kEsc)))
        return text;
    QString out;
    CsiStripper stripper;
    stripper.feed(text, out);
    out += stripper.pending(); // an unfinished sequence stays
    return out;
}

void decorateLine(QStringView line, QString &out)
{
    const QStringView t = trimmedView(line);
    if (t.isEmpty())
        return;
    if (t.startsWith(u"d-----")) {
        out += QChar(kFolderGlyph);
        out += u' ';
        out += lastField(t);
    } else if (t.startsWith(u"-a----")) {
        out += QChar(kFileGlyph);
        out += u' ';
        out += lastField(t);
    } else if (t[0] == u'd' || t[0] == u'-') {
        out += QChar(t[0] == u'd' ? kFolderGlyph : kFileGlyph);
        out += u' ';
        appendListingName(t, out);
    } else {
        out += t;
    }
}

// Decorates the lines of all[start...] into out.
static void decorateLinesInto(QStringView all, qsizetype start, QString &out)
{
    for (;;) {
        const qsizetype lf = all.indexOf(u'\n', start);
        decorateLine(all.sliced(start, (lf < 0 ? all.size() : lf) - start), out);
        if (lf < 0)
            break;
        out += u'\n';
        start = lf + 1;
    }
}

QString decorateDirectoryListing(QString text)
{
    // Lines are written over the text itself, so output of hundreds of megabytes needs
    // no second copy: trimming only shortens a line, and a listing entry that grows (a
    // glyph before a one-letter name) mostly finds room that earlier lines left. When
    // it does not, the rest goes to a new string.
    const qsizetype n = text.size();
    QChar *data = text.data();
    const QStringView all(text);
    QString entry; // a listing entry's decorated form
    qsizetype size = 0, start = 0;
    for (;;) {
        const qsizetype lf = all.indexOf(u'\n', start);
        const qsizetype end = lf < 0 ? n : lf;
        const QStringView line = trimmedView(all.sliced(start, end - start));
        QStringView decorated = line;
        if (!line.isEmpty() && (line[0] == u'd' || line[0] == u'-')) {
            entry.resize(0);
            decorateLine(line, entry);
            decorated = entry;
        }
        if (size + decorated.size() > end) {
            QString out;
            out.reserve(n + n / 8);
            out.append(data, size);
            decorateLinesInto(all, start, out);
            out.squeeze();
            return out;
        }
        std::memmove(data + size, decorated.data(), size_t(decorated.size()) * sizeof(QChar));
        size += decorated.size();
        if (lf < 0)
            break;
        data[size++] = u'\n';
        start = lf + 1;
    }
    text.truncate(size);
    text.squeeze(); // gives back the room of what trimming removed
    return text;
}

} // namespace sorrel
