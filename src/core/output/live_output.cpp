#include "core/output/live_output.h"

#include "core/output/large_pages.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define SORREL_LIVE_OUTPUT_SSE2 1
#endif

namespace sorrel {

namespace {

// The next LF in units[from, n), or -1. Lines are short and many: a library search per
// line would cost more in calls than in comparing.
qsizetype nextLineFeed(const char16_t *units, qsizetype from, qsizetype n)
{
    qsizetype i = from;
#ifdef SORREL_LIVE_OUTPUT_SSE2
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, lf)))
            return i + qCountTrailingZeroBits(unsigned(mask)) / 2;
    }
#endif
    for (; i < n; ++i) {
        if (units[i] == u'\n')
            return i;
    }
    return -1;
}

// Where the decorated current line comes from, as a range over a text that may run on
// past the shared storage into characters that exist only for one snapshot.
struct TailPiece
{
    char16_t glyph = 0;
    bool fromNames = false;
    qsizetype start = 0, end = 0;
};

TailPiece describeTail(const LineTracker &line)
{
    TailPiece piece;
    if (line.a < 0)
        return piece; // a blank line decorates to nothing
    const QStringView head(line.head, std::min<qsizetype>(line.headLength, line.b - line.a));
    piece.start = line.lastFieldStart;
    piece.end = line.b;
    if (head.startsWith(u"d-----")) {
        piece.glyph = kFolderGlyph;
    } else if (head.startsWith(u"-a----")) {
        piece.glyph = kFileGlyph;
    } else if (head.front() == u'd' || head.front() == u'-') {
        piece.glyph = head.front() == u'd' ? kFolderGlyph : kFileGlyph;
        if (line.confirmedFields >= 9) {
            piece.fromNames = true;
            piece.start = line.nameStart;
            piece.end = line.nameEnd;
        }
    } else {
        piece.start = line.a;
    }
    return piece;
}

} // namespace

qint64 utf8Size(QStringView text)
{
    // One byte a unit, one more from U+0080 on, another from U+0800 on, less one for
    // each half of a surrogate pair.
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
    qint64 size = n;
    qsizetype i = 0;
#ifdef SORREL_LIVE_OUTPUT_SSE2
    const __m128i high7 = _mm_set1_epi16(short(0xFF80));
    const __m128i high11 = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    while (i + 8 <= n) {
        // Each lane counts what does not add a byte: units below either threshold, and
        // surrogates; at most 3 a step, summed before a lane could overflow.
        __m128i fewer = zero;
        const qsizetype from = i;
        const qsizetype stop = std::min(n, i + 8 * 8192);
        for (; i + 8 <= stop; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            const __m128i top = _mm_and_si128(c, high11);
            fewer = _mm_sub_epi16(fewer, _mm_cmpeq_epi16(_mm_and_si128(c, high7), zero));
            fewer = _mm_sub_epi16(fewer, _mm_cmpeq_epi16(top, zero));
            fewer = _mm_sub_epi16(fewer, _mm_cmpeq_epi16(top, surrogate));
        }
        alignas(16) qint32 sums[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), _mm_madd_epi16(fewer, ones));
        size += 2 * (i - from) - (qint64(sums[0]) + sums[1] + sums[2] + sums[3]);
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = units[i];
        size += (c >= 0x80) + (c >= 0x800) - (c >= 0xD800 && c < 0xE000);
    }
    return size;
}

void LineTracker::feed(char16_t c, qsizetype index, NameSink names)
{
    if (a < 0) {
        // Before the trimmed line begins nothing counts, not even a U+0085 that is
        // trimmed away yet would not split fields.
        if (isTrimSpace(c))
            return;
        a = runStart = lastFieldStart = index;
        b = index + 1;
        inRun = true;
        runs = confirmedFields = 1;
        head[headLength++] = c;
        listing = c == u'd' || c == u'-';
        return;
    }
    if (headLength < 6)
        head[headLength++] = c;
    if (isRegexSpace(c)) {
        inRun = false;
        return;
    }
    if (!inRun) {
        inRun = true;
        runStart = index;
        ++runs;
        if (runs == 9)
            nameStart = names.size();
        else if (runs > 9 && listing)
            names.text += u' ';
    }
    if (runs >= 9 && listing)
        names.text += QChar(c);
    if (!isTrimSpace(c)) {
        // Everything up to here now lies inside the trimmed line.
        b = index + 1;
        confirmedFields = runs;
        lastFieldStart = runStart;
        if (runs >= 9)
            nameEnd = names.size();
    }
}

LiveOutput::LiveOutput()
{
    clear();
}

void LiveOutput::clear()
{
    // A fresh document: snapshots of the old one stay valid for whoever holds them.
    if (m_doc)
        m_doc->retired = true;
    m_doc = std::make_shared<LiveDocument>();
    m_settled = 0;
    m_lines = 0;
    m_kinds.clear();
    m_packed.clear();
    m_finishedSize = 0;
    m_packedBytes = 0;
    m_textUtf8 = 0;
    m_stripper.reset();
    startLine();
    followHeld();
}

void LiveOutput::startAfter(QString settled)
{
    clear();
    m_doc->committed = std::move(settled);
    m_settled = m_doc->committed.size();
}

// Finished lines are stored one byte per ASCII code unit; any other UTF-16 code unit
// (a lone surrogate included) takes three bytes in the UTF-8 pattern, so every text
// comes back exactly as it went in.
static void packUnits(QStringView text, QByteArray &out)
{
    const qsizetype base = out.size();
    out.resize(base + 3 * text.size()); // the most it can take
    char *dst = out.data() + base;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80) {
            *dst++ = char(c);
        } else {
            *dst++ = char(0xE0 | (c >> 12));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
            *dst++ = char(0x80 | (c & 0x3F));
        }
    }
    out.truncate(dst - out.constData());
}

static void unpackUnits(const uchar *p, const uchar *end, QString &out)
{
    const qsizetype base = out.size();
    // A unit a byte at most; counted exactly where that would not fit (a text reserved
    // for its whole size must not grow past it by a copy).
    qsizetype units = end - p;
    if (base + units > out.capacity())
        units = std::count_if(p, end, [](uchar b) { return (b & 0xC0) != 0x80; });
    out.resize(base + units);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data()) + base;
    while (p < end) {
        if (*p < 0x80) {
            *dst++ = *p++;
        } else {
            *dst++ = char16_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        }
    }
    out.truncate(dst - reinterpret_cast<const char16_t *>(out.constData()));
}

// Reuses a buffer unless a snapshot still reads it.
static void renew(std::shared_ptr<QString> &buffer)
{
    if (buffer && buffer.use_count() == 1)
        buffer->clear();
    else
        buffer = std::make_shared<QString>();
}

void LiveOutput::startLine()
{
    m_line = LineTracker();
    renew(m_lineText);
    renew(m_names);
}

void LiveOutput::append(QStringView chunk)
{
    // Most output holds no control sequence: its text goes in as it came.
    if (m_stripper.pending().isEmpty() && !chunk.contains(u'\x1b')) {
        appendText(chunk);
    } else {
        m_scratch.clear();
        m_stripper.feed(chunk, m_scratch);
        appendText(m_scratch);
    }
    followHeld();
}

void LiveOutput::appendStripped(QStringView text)
{
    Q_ASSERT(held().isEmpty());
    appendText(text);
}

namespace {

// Writes the decorated form of a finished line (which holds no LF) at `out`, where there
// is room for the line and two more characters, and says how the line is read back
// from it. `entry` is scratch space for a listing entry's form.
LiveOutput::StrippedParts::LineKind writeDecorated(QStringView line, char16_t *out,
                                                   qsizetype &written, QString &entry)
{
    using Parts = LiveOutput::StrippedParts;
    const char16_t *units = line.utf16();
    const qsizetype n = line.size();
    qsizetype start = 0, end = n;
    while (start < end && isTrimSpace(units[start]))
        ++start;
    while (end > start && isTrimSpace(units[end - 1]))
        --end;
    if (start == end) {
        written = 0;
        if (n == 0)
            return Parts::AsDecorated;
        return n == 1 && units[0] == u'\r' ? Parts::DecoratedThenCr : Parts::Packed;
    }
    if (units[start] == u'd' || units[start] == u'-') {
        // A listing entry begins with a glyph, which no line it was made from does.
        entry.resize(0);
        decorateLine(line.sliced(start, end - start), entry);
        std::memcpy(out, entry.utf16(), size_t(entry.size()) * sizeof(char16_t));
        written = entry.size();
        return Parts::Packed;
    }
    std::memcpy(out, units + start, size_t(end - start) * sizeof(char16_t));
    written = end - start;
    if (start == 0 && end == n)
        return Parts::AsDecorated;
    if (start == 0 && end == n - 1 && units[n - 1] == u'\r')
        return Parts::DecoratedThenCr;
    return Parts::Packed;
}

} // namespace

void LiveOutput::appendText(QStringView text)
{
    m_textUtf8 += utf8Size(text);
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
    qsizetype lf = nextLineFeed(units, 0, n);
    if (lf < 0) {
        extendLine(text);
        return;
    }
    // Lines that end here are decorated once, whole, straight into the document, and
    // never looked at again. A decorated line takes at most two characters more than the
    // line itself (a glyph and a space), and its LF: room for all of them first.
    QString &doc = m_doc->committed;
    const qsizetype room = m_lineText->size() + 3 * n;
    reserveRoom(doc, room);
    qsizetype size = doc.size();
    doc.resize(size + room);
    char16_t *out = reinterpret_cast<char16_t *>(doc.data());
    qsizetype pos = 0;
    do {
        QStringView line(units + pos, lf - pos);
        if (!m_lineText->isEmpty()) {
            *m_lineText += line;
            line = *m_lineText;
        }
        qsizetype written = 0;
        const auto kind = writeDecorated(line, out + size, written, m_entry);
        size += written;
        out[size++] = u'\n';
        finishLine(line, kind);
        if (pos == 0)
            startLine(); // only the first line can have begun before
        pos = lf + 1;
        lf = nextLineFeed(units, pos, n);
    } while (lf >= 0);
    doc.truncate(size);
    extendLine(text.sliced(pos));
}

void LiveOutput::finishLine(QStringView line, StrippedParts::LineKind kind)
{
    if (m_lines % 4 == 0)
        m_kinds += '\0';
    if (kind != StrippedParts::AsDecorated)
        m_kinds.data()[m_lines / 4] |= char(kind << (2 * (m_lines % 4)));
    ++m_lines;
    m_finishedSize += line.size() + 1;
    if (kind != StrippedParts::Packed)
        return;
    // In pieces, so that they can be let go of one at a time once joined.
    if (m_packed.isEmpty() || m_packed.back().size() >= kPackedPiece)
        m_packed.emplace_back();
    // Grown by half again at a time rather than reserved whole: most commands pack a few
    // lines, and taking megabytes for each of them costs more than the lines.
    reserveRoom(m_packed.back(), 3 * line.size() + 1);
    const qsizetype before = m_packed.back().size();
    packUnits(line, m_packed.back());
    m_packed.back() += '\n';
    m_packedBytes += m_packed.back().size() - before;
}

void LiveOutput::extendLine(QStringView text)
{
    const qsizetype base = m_lineText->size();
    *m_lineText += text;
    const QStringView line(*m_lineText);
    const qsizetype end = line.size();
    for (qsizetype i = base; i < end;) {
        if (m_line.inRun && m_line.headLength == 6 && !(m_line.listing && m_line.runs >= 9)) {
            // Inside a field whose characters need not be kept, plain ASCII only moves
            // the end of the line: skip over it in one go.
            qsizetype j = i;
            while (j < end && line[j].unicode() > 0x20 && line[j].unicode() < 0x7F)
                ++j;
            if (j > i) {
                m_line.b = j;
                m_line.confirmedFields = m_line.runs;
                m_line.lastFieldStart = m_line.runStart;
                i = j;
                continue;
            }
        }
        m_line.feed(line[i].unicode(), i, NameSink{*m_names});
        ++i;
    }
}

void LiveOutput::followHeld()
{
    const QStringView held = m_stripper.pending();
    if (held.isEmpty()) {
        if (!m_heldText || !m_heldText->isEmpty() || !m_heldNames->isEmpty()) {
            renew(m_heldText);
            renew(m_heldNames);
        }
        return;
    }
    // While the same sequence is held, nothing reaches the line: only the sequence grows,
    // and only what it adds is looked at.
    if (m_stripper.heldCount() != m_heldCount || held.size() < m_heldText->size()) {
        m_heldCount = m_stripper.heldCount();
        renew(m_heldText);
        renew(m_heldNames);
        m_heldLine = m_line;
    }
    const qsizetype base = m_lineText->size();
    for (qsizetype k = m_heldText->size(); k < held.size(); ++k)
        m_heldLine.feed(held[k].unicode(), base + k, NameSink{*m_heldNames, m_names->size()});
    *m_heldText += held.sliced(m_heldText->size());
}

LiveText LiveOutput::snapshot() const
{
    LiveText snap;
    snap.m_doc = m_doc;
    snap.m_committed = m_doc->committed.size();

    // An unfinished sequence counts as text for now: decorate as if it were.
    const bool holding = !m_stripper.pending().isEmpty();
    const TailPiece piece = describeTail(holding ? m_heldLine : m_line);
    snap.m_glyph = piece.glyph;
    snap.m_text = piece.fromNames ? m_names : m_lineText;
    const qsizetype shared = snap.m_text->size();
    snap.m_start = std::min(piece.start, shared);
    snap.m_end = std::min(piece.end, shared);
    if (piece.end > shared) {
        snap.m_held = piece.fromNames ? m_heldNames : m_heldText;
        snap.m_heldStart = std::max(piece.start, shared) - shared;
        snap.m_heldEnd = piece.end - shared;
    }
    return snap;
}

qint64 LiveOutput::heldBytes() const
{
    const qint64 characters = m_doc->committed.size() + m_lineText->size() + m_names->size() +
                              m_heldText->size() + m_heldNames->size() + held().size();
    return 2 * characters + m_packedBytes + m_kinds.size();
}

void LiveOutput::forEachLine(Order order, const std::function<bool(QStringView)> &visit) const
{
    using Parts = StrippedParts;
    const QStringView decorated(m_doc->committed);
    QString line; // a line that is not read back as it lies in the document
    const auto kindOf = [this](qsizetype i) {
        return (uchar(m_kinds[i / 4]) >> (2 * (i % 4))) & 3;
    };
    // The document's line with the CR that its decorated form lost.
    const auto withCr = [&line](QStringView text) {
        line.resize(0);
        line += text;
        line += u'\r';
        return QStringView(line);
    };
    if (order == Order::FirstToLast) {
        qsizetype at = m_settled; // the line's decorated form in the document
        qsizetype piece = 0, inPiece = 0;
        for (qsizetype i = 0; i < m_lines; ++i) {
            const qsizetype lf = decorated.indexOf(u'\n', at);
            QStringView text = decorated.sliced(at, lf - at);
            const int kind = kindOf(i);
            if (kind == Parts::Packed) {
                const QByteArray &bytes = m_packed[piece];
                const auto *begin = reinterpret_cast<const uchar *>(bytes.constData());
                const auto *end = static_cast<const uchar *>(
                    std::memchr(begin + inPiece, '\n', size_t(bytes.size() - inPiece)));
                line.resize(0); // keeps its capacity for the next one
                unpackUnits(begin + inPiece, end, line);
                text = line;
                inPiece = end + 1 - begin;
                if (inPiece == bytes.size()) {
                    ++piece;
                    inPiece = 0;
                }
            } else if (kind == Parts::DecoratedThenCr) {
                text = withCr(text);
            }
            if (!visit(text))
                return;
            at = lf + 1;
        }
        return;
    }
    qsizetype end = decorated.size(); // just after the line's LF in the document
    qsizetype piece = m_packed.size() - 1;
    qsizetype pieceEnd = piece >= 0 ? m_packed[piece].size() : 0;
    for (qsizetype i = m_lines - 1; i >= 0; --i) {
        const qsizetype lf = end - 1;
        const qsizetype start = std::max(m_settled, decorated.first(lf).lastIndexOf(u'\n') + 1);
        QStringView text = decorated.sliced(start, lf - start);
        const int kind = kindOf(i);
        if (kind == Parts::Packed) {
            if (pieceEnd == 0)
                pieceEnd = m_packed[--piece].size();
            const QByteArrayView bytes(m_packed[piece].constData(), pieceEnd - 1);
            const qsizetype from = bytes.lastIndexOf('\n') + 1;
            const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
            line.resize(0);
            unpackUnits(begin + from, begin + bytes.size(), line);
            text = line;
            pieceEnd = from;
        } else if (kind == Parts::DecoratedThenCr) {
            text = withCr(text);
        }
        if (!visit(text))
            return;
        end = start;
    }
}

LiveOutput::StrippedParts LiveOutput::strippedParts() const
{
    return {m_doc,    m_settled,      m_lines,     m_kinds,
            m_packed, m_finishedSize, *m_lineText, held().toString()};
}

LiveOutput::StrippedParts LiveOutput::takeStrippedParts()
{
    StrippedParts parts = strippedParts();
    clear();
    append(parts.held);
    return parts;
}

QString LiveOutput::StrippedParts::settledText() const
{
    return doc ? QStringView(doc->committed).first(settled).toString() : QString();
}

QString LiveOutput::StrippedParts::join() const
{
    QString text = StrippedParts(*this).takeText();
    text += held;
    return text;
}

QString LiveOutput::StrippedParts::takeText()
{
    QString text;
    text.reserve(finishedSize + rest.size());
    const QStringView decorated = doc ? QStringView(doc->committed) : QStringView();
    qsizetype at = settled; // the line's decorated form in the document
    qsizetype piece = 0;    // the packed piece and the place in it of the next packed line
    qsizetype inPiece = 0;
    for (qsizetype i = 0; i < lines; ++i) {
        const qsizetype lf = decorated.indexOf(u'\n', at);
        const int kind = (uchar(kinds[i / 4]) >> (2 * (i % 4))) & 3;
        if (kind == Packed) {
            const QByteArray &bytes = packed[piece];
            const auto *begin = reinterpret_cast<const uchar *>(bytes.constData());
            const auto *end = static_cast<const uchar *>(
                std::memchr(begin + inPiece, '\n', size_t(bytes.size() - inPiece)));
            unpackUnits(begin + inPiece, end, text);
            inPiece = end + 1 - begin;
            if (inPiece == bytes.size()) {
                packed[piece++] = QByteArray();
                inPiece = 0;
            }
        } else {
            text += decorated.sliced(at, lf - at);
            if (kind == DecoratedThenCr)
                text += u'\r';
        }
        text += u'\n';
        at = lf + 1;
    }
    packed.clear();
    kinds.clear();
    lines = finishedSize = settled = 0;
    doc.reset();
    text += std::exchange(rest, QString());
    return text;
}

LiveOutput::StrippedParts::Lines::Lines(const StrippedParts &parts) : m_parts(parts)
{
    m_next.at = parts.settled;
}

bool LiveOutput::StrippedParts::Lines::next()
{
    if (m_next.index >= m_parts.lines)
        return false;
    m_start = m_next;
    const QString &document = m_parts.doc->committed;
    const qsizetype lf = nextLineFeed(reinterpret_cast<const char16_t *>(document.constData()),
                                      m_next.at, document.size());
    const QStringView decorated = QStringView(document).sliced(m_next.at, lf - m_next.at);
    const qsizetype i = m_next.index;
    const int kind = (uchar(m_parts.kinds[i / 4]) >> (2 * (i % 4))) & 3;
    m_cr = kind == DecoratedThenCr;
    if (kind != Packed) {
        m_line = decorated;
    } else {
        const QByteArray &bytes = m_parts.packed[m_next.piece];
        const auto *begin = reinterpret_cast<const uchar *>(bytes.constData());
        const auto *end = static_cast<const uchar *>(
            std::memchr(begin + m_next.inPiece, '\n', size_t(bytes.size() - m_next.inPiece)));
        m_scratch.resize(0); // keeps its capacity for the next one
        unpackUnits(begin + m_next.inPiece, end, m_scratch);
        m_line = m_scratch;
        m_cr = m_line.endsWith(u'\r');
        if (m_cr)
            m_line.chop(1);
        m_next.inPiece = end + 1 - begin;
        if (m_next.inPiece == bytes.size()) {
            ++m_next.piece;
            m_next.inPiece = 0;
        }
    }
    m_next.at = lf + 1;
    ++m_next.index;
    return true;
}

QStringView LiveText::committed() const
{
    if (!m_doc)
        return {};
    return QStringView(m_doc->committed).first(m_committed);
}

qsizetype LiveText::tailSize() const
{
    return (m_glyph ? 2 : 0) + (m_end - m_start) + (m_heldEnd - m_heldStart);
}

QString LiveText::tail() const
{
    if (!m_doc)
        return {};
    QString out;
    out.reserve(tailSize());
    if (m_glyph) {
        out += QChar(m_glyph);
        out += u' ';
    }
    out += QStringView(*m_text).sliced(m_start, m_end - m_start);
    if (m_held)
        out += QStringView(*m_held).sliced(m_heldStart, m_heldEnd - m_heldStart);
    return out;
}

bool LiveText::updateTail(QString &tail, const LiveText &previous) const
{
    const bool sameLine = m_doc && m_doc == previous.m_doc && m_committed == previous.m_committed &&
                          m_text == previous.m_text && m_glyph == previous.m_glyph &&
                          m_start == previous.m_start && m_end >= previous.m_end &&
                          tail.size() == previous.tailSize();
    if (!sameLine) {
        tail = this->tail();
        return false;
    }
    if (m_end == previous.m_end && m_held == previous.m_held &&
        m_heldStart == previous.m_heldStart && m_heldEnd >= previous.m_heldEnd) {
        // The same held sequence, grown (or nothing new at all).
        if (m_held)
            tail += QStringView(*m_held).sliced(previous.m_heldEnd, m_heldEnd - previous.m_heldEnd);
        return true;
    }
    // The line grew: what a held sequence showed before goes, its text stays.
    tail.truncate(tail.size() - (previous.m_heldEnd - previous.m_heldStart));
    tail += QStringView(*m_text).sliced(previous.m_end, m_end - previous.m_end);
    if (m_held)
        tail += QStringView(*m_held).sliced(m_heldStart, m_heldEnd - m_heldStart);
    return true;
}

QString LiveText::toString() const
{
    QString text = committed().toString();
    text += tail();
    return text;
}

} // namespace sorrel
