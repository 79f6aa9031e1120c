#include "core/output/live_output.h"

#include "core/output/large_pages.h"

#include <algorithm>
#include <cstring>

namespace sorrel {

namespace {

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
FinishedLineKind writeDecorated(QStringView line, char16_t *out, qsizetype &written, QString &entry)
{
    using enum FinishedLineKind;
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
            return AsDecorated;
        return n == 1 && units[0] == u'\r' ? DecoratedThenCr : Packed;
    }
    if (units[start] == u'd' || units[start] == u'-') {
        // A listing entry begins with a glyph, which no line it was made from does.
        entry.resize(0);
        decorateLine(line.sliced(start, end - start), entry);
        std::memcpy(out, entry.utf16(), size_t(entry.size()) * sizeof(char16_t));
        written = entry.size();
        return Packed;
    }
    std::memcpy(out, units + start, size_t(end - start) * sizeof(char16_t));
    written = end - start;
    if (start == 0 && end == n)
        return AsDecorated;
    if (start == 0 && end == n - 1 && units[n - 1] == u'\r')
        return DecoratedThenCr;
    return Packed;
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

void LiveOutput::finishLine(QStringView line, FinishedLineKind kind)
{
    addFinishedLineKind(m_kinds, m_lines, kind);
    ++m_lines;
    m_finishedSize += line.size() + 1;
    if (kind != FinishedLineKind::Packed)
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
    using enum FinishedLineKind;
    const QStringView decorated(m_doc->committed);
    QString line; // a line that is not read back as it lies in the document
    // The document's line with the CR that its decorated form lost.
    const auto withCr = [&line](QStringView text) {
        line.resize(0);
        line += text;
        line += u'\r';
        return QStringView(line);
    };
    if (order == Order::FirstToLast) {
        for (FinishedLinePosition next{.at = m_settled}; next.index < m_lines;) {
            const FinishedLine read = readFinishedLine(decorated, m_kinds, m_packed, next);
            QStringView text = read.decorated;
            if (read.kind == Packed) {
                line.resize(0); // keeps its capacity for the next one
                unpackUnits(read.packedBegin, read.packedEnd, line);
                text = line;
            } else if (read.kind == DecoratedThenCr) {
                text = withCr(text);
            }
            if (!visit(text))
                return;
        }
        return;
    }
    // From the last line back: each one starts after the LF before it, in the document and
    // in its packed piece.
    qsizetype end = decorated.size(); // just after the line's LF in the document
    qsizetype piece = m_packed.size() - 1;
    qsizetype pieceEnd = piece >= 0 ? m_packed[piece].size() : 0;
    for (qsizetype i = m_lines - 1; i >= 0; --i) {
        const qsizetype lf = end - 1;
        const qsizetype start = std::max(m_settled, decorated.first(lf).lastIndexOf(u'\n') + 1);
        QStringView text = decorated.sliced(start, lf - start);
        const FinishedLineKind kind = finishedLineKind(m_kinds, i);
        if (kind == Packed) {
            if (pieceEnd == 0)
                pieceEnd = m_packed[--piece].size();
            const QByteArrayView bytes(m_packed[piece].constData(), pieceEnd - 1);
            const qsizetype from = bytes.lastIndexOf('\n') + 1;
            const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
            line.resize(0);
            unpackUnits(begin + from, begin + bytes.size(), line);
            text = line;
            pieceEnd = from;
        } else if (kind == DecoratedThenCr) {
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

} // namespace sorrel
