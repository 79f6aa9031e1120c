// The mark scanner on any text, cut anywhere: the same segments whatever the cuts, no
// mark without the nonce in the text, nothing but mark-shaped sequences taken out, and
// never more held back than a mark may be long.
#include "core/shell/shell_marks.h"
#include "fuzz_input.h"

#include <cstdlib>

namespace {

const QString Nonce = QStringLiteral("f00d");

// Adjacent text joined across feeds.
void append(QList<sorrel::ShellSegment> &all, const QList<sorrel::ShellSegment> &more)
{
    for (const sorrel::ShellSegment &s : more) {
        if (s.kind == sorrel::ShellSegment::Kind::Text && !all.isEmpty() &&
            all.last().kind == sorrel::ShellSegment::Kind::Text)
            all.last().text += s.text;
        else
            all.append(s);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t seedSize = std::min<size_t>(data[0] % 16, size - 1);
    const QString text = fuzz::utf16(data + 1 + seedSize, size - 1 - seedSize);

    sorrel::ShellMarkScanner whole(Nonce);
    QList<sorrel::ShellSegment> expected;
    append(expected, whole.feed(text));
    append(expected, whole.finish());

    sorrel::ShellMarkScanner pieces(Nonce);
    QList<sorrel::ShellSegment> got;
    qsizetype from = 0;
    for (qsizetype to : fuzz::cuts(data + 1, seedSize, text.size())) {
        append(got, pieces.feed(QStringView(text).sliced(from, to - from)));
        if (pieces.heldLength() > sorrel::ShellMarkScanner::MaxMarkLength)
            std::abort();
        from = to;
    }
    append(got, pieces.finish());
    if (got != expected)
        std::abort();

    QString kept;
    for (const sorrel::ShellSegment &s : expected) {
        if (s.kind == sorrel::ShellSegment::Kind::Text)
            kept += s.text;
        else if (!text.contains(QStringLiteral("sorrel=") + Nonce))
            std::abort();
    }
    // Only whole sequences go, so text without any sequence start comes out unchanged.
    if (kept.size() > text.size())
        std::abort();
    if (!text.contains(QChar(0x1b)) && !text.contains(QChar(0x9d)) && kept != text)
        std::abort();
    return 0;
}
