#include "core/workspace/output_budget.h"

#include "core/workspace/storage_release.h"
#include "core/workspace/terminal_instance.h"

#include <QDateTime>
#include <QThreadPool>
#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace sorrel {

namespace {

constexpr char16_t kEllipsis = 0x2026;
// Outputs shorter than this stay: the line in their place would spare next to nothing.
constexpr qsizetype kSmallestElided = 256;
// When the budget cannot be kept otherwise, finished blocks keep no more than this of
// their head and of their tail (characters), but never less than a line's start and end.
constexpr qsizetype kSmallestBlockEnd = 512;

// What the rest of the app takes besides held output (Qt, fonts, views, the shells'
// buffers), and on top of that, for an address-space limit, the mappings that cost no
// memory: libraries, thread stacks, the allocator's arenas.
constexpr qint64 kRestOfApp = qint64(256) << 20;
constexpr qint64 kUnbackedMappings = qint64(1) << 30;
// Memory at the peak for each byte held: a running output is copied when it is elided,
// and a completed block's text is made beside the output it comes from.
constexpr double kPeakPerHeldByte = 2.5;

QString withSeparators(qint64 n)
{
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return digits;
}

// A number written as withSeparators writes it, from `at`, which it moves past it.
std::optional<qint64> takeNumber(QStringView text, qsizetype &at)
{
    qsizetype end = at;
    while (end < text.size() && end - at < 26 &&
           ((text[end] >= u'0' && text[end] <= u'9') || text[end] == u','))
        ++end;
    const QStringView written = text.sliced(at, end - at);
    QString digits = written.toString();
    digits.remove(u',');
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok || withSeparators(n) != written)
        return std::nullopt;
    at = end;
    return n;
}

qint64 completedBytes(const SorrelTerminalInstance &instance)
{
    qint64 bytes = 0;
    for (const CommandBlock &block : instance.blocks)
        bytes += 2 * block.output().size() + (block.look() ? block.look()->bytesHeld() : 0);
    return bytes;
}

Elided &operator+=(Elided &a, const Elided &b)
{
    a.lines += b.lines;
    a.bytes += b.bytes;
    return a;
}

// The lines and bytes of a text, an elision line in it counting as what it stands for;
// those lines add what they stand for to `markers`.
Elided measure(QStringView text, Elided &markers)
{
    Elided size{text.count(u'\n'), utf8Size(text)};
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        ++size.lines;
    for (qsizetype at = text.indexOf(kEllipsis); at >= 0; at = text.indexOf(kEllipsis, at + 1)) {
        if (at > 0 && text[at - 1] != u'\n')
            continue;
        qsizetype end = text.indexOf(u'\n', at);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(at, end - at);
        if (const auto stands = parseElisionLine(line)) {
            size.lines += stands->lines - 1;
            size.bytes += stands->bytes - utf8Size(line) - (end < text.size() ? 1 : 0);
            markers += *stands;
        }
        at = end;
    }
    return size;
}

// Giving back hundreds of megabytes would hold up the UI thread for tens of
// milliseconds; a worker does it.
template <typename T> void releaseAside(T value)
{
    auto box = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([box]() mutable { box.reset(); });
}

} // namespace

qint64 outputBudgetFor(const MemoryLimits &limits)
{
    std::optional<qint64> usable = limits.cgroup;
    const auto take = [&usable](qint64 bytes) {
        usable = usable ? std::min(*usable, bytes) : bytes;
    };
    if (limits.addressSpace)
        take(*limits.addressSpace - kUnbackedMappings);
    if (limits.physical)
        take(*limits.physical / 2); // the machine is shared with the user's programs
    if (!usable)
        return kOutputBudget;
    const auto budget = qint64(double(*usable - kRestOfApp) / kPeakPerHeldByte);
    return std::clamp(budget, kSmallestOutputBudget, kOutputBudget);
}

QString elisionLine(Elided elided)
{
    const qint64 megabytes = (elided.bytes + 500'000) / 1'000'000;
    return u"\u2026 %1 %2 (%3 MB) not kept \u2026"_s.arg(withSeparators(elided.lines),
                                                         elided.lines == 1 ? u"line"_s : u"lines"_s,
                                                         withSeparators(megabytes));
}

std::optional<Elided> parseElisionLine(QStringView line)
{
    if (!line.startsWith(u"\u2026 "))
        return std::nullopt;
    qsizetype at = 2;
    const auto lines = takeNumber(line, at);
    if (!lines)
        return std::nullopt;
    const QStringView word = *lines == 1 ? u" line (" : u" lines (";
    if (!line.sliced(at).startsWith(word))
        return std::nullopt;
    at += word.size();
    const auto megabytes = takeNumber(line, at);
    if (!megabytes || line.sliced(at) != u" MB) not kept \u2026")
        return std::nullopt;
    return Elided{*lines, *megabytes * 1'000'000};
}

OutputBudget::OutputBudget(OutputLimits limits)
{
    setLimits(limits);
}

void OutputBudget::setLimits(const OutputLimits &limits)
{
    m_limits = limits;
    m_checkAbove = limits.budget;
}

qint64 OutputBudget::bytesHeldBy(const SorrelTerminalInstance &instance)
{
    return completedBytes(instance) + instance.runningBytes();
}

bool OutputBudget::afterChunk(const Instances &all, SorrelTerminalInstance &instance,
                              const SorrelTerminalInstance *shown)
{
    Account *account = accountFor(all, instance);
    if (!account)
        return false;
    setRunning(*account, instance);
    return keepWithinBudget(all, shown);
}

bool OutputBudget::afterAllocationFailure(const Instances &all, const SorrelTerminalInstance *shown)
{
    // What was held when memory ran out is more than this process can hold: the budget
    // stays at half of it from now on, with the same proportions, since the allocation
    // that failed was most likely the largest output growing to twice its size.
    const qint64 heldThen = m_total;
    recount(all);
    const qint64 budget = std::max(kSmallestOutputBudget, heldThen / 2);
    if (budget < m_limits.budget)
        setLimits(OutputLimits::scaledTo(budget));
    m_checkAbove = 0; // counted and elided now
    return keepWithinBudget(all, shown);
}

bool OutputBudget::afterCompletion(const Instances &all, SorrelTerminalInstance &instance,
                                   const SorrelTerminalInstance *shown)
{
    Account *account = accountFor(all, instance);
    if (!account)
        return false;
    const qint64 completed = completedBytes(instance);
    m_total += completed - account->completed;
    account->completed = completed;
    setRunning(*account, instance);
    return keepWithinBudget(all, shown);
}

OutputBudget::Account *OutputBudget::accountFor(const Instances &all,
                                                SorrelTerminalInstance &instance)
{
    const auto found = m_accounts.find(&instance);
    if (found != m_accounts.end() && found->second.owner.lock().get() == &instance)
        return &found->second;
    // An instance seen for the first time: what closed ones held leaves the count now.
    std::erase_if(m_accounts, [this](const auto &entry) {
        if (!entry.second.owner.expired())
            return false;
        m_total -= entry.second.completed + entry.second.running;
        return true;
    });
    const auto shared = std::find_if(all.begin(), all.end(), [&](const auto &candidate) {
        return candidate.get() == &instance;
    });
    if (shared == all.end())
        return nullptr; // closed: nothing of it is shown or kept for long
    Account &account = m_accounts[&instance];
    account.owner = *shared;
    account.completed = completedBytes(instance);
    m_total += account.completed;
    return &account;
}

void OutputBudget::setRunning(Account &account, const SorrelTerminalInstance &instance)
{
    const qint64 running = instance.runningBytes();
    m_total += running - account.running;
    account.running = running;
}

bool OutputBudget::keepWithinBudget(const Instances &all, const SorrelTerminalInstance *shown)
{
    if (m_total <= m_checkAbove)
        return false;
    recount(all);
    const qint64 budget = m_limits.budget;
    bool changed = false;
    if (m_total > budget) {
        // Down to nine tenths in one go: the cost of eliding then grows with the output,
        // not with the number of chunks.
        const qint64 target = budget - budget / 10;
        // What grows gives first: a flood pays for itself before any finished output
        // loses anything.
        elideRunningOutputs(all, shown, target);
        if (m_total > target)
            elideFinishedBlocks(all, shown, target);
        changed = true;
        largeStorageReleased(); // a tenth of the budget at least
    }
    m_checkAbove = std::max(budget, m_total + budget / 10);
    return changed;
}

void OutputBudget::recount(const Instances &all)
{
    std::unordered_map<const SorrelTerminalInstance *, Account> accounts;
    m_total = 0;
    for (const auto &instance : all) {
        Account account;
        const auto found = m_accounts.find(instance.get());
        if (found != m_accounts.end() && found->second.owner.lock() == instance)
            account = found->second;
        account.owner = instance;
        account.completed = completedBytes(*instance);
        account.running = instance->runningBytes();
        m_total += account.completed + account.running;
        accounts[instance.get()] = account;
    }
    m_accounts = std::move(accounts);
}

void OutputBudget::elideFinishedBlocks(const Instances &all, const SorrelTerminalInstance *shown,
                                       qint64 target)
{
    struct Candidate
    {
        QDateTime submitted;
        SorrelTerminalInstance *instance;
        qsizetype index;
    };
    std::vector<Candidate> others, onScreen;
    for (const auto &instance : all) {
        for (qsizetype i = 0; i < instance->blocks.size(); ++i) {
            const CommandBlock &block = instance->blocks[i];
            if (block.isComplete() && block.output().size() >= kSmallestElided)
                (instance.get() == shown ? onScreen : others)
                    .push_back({block.timestamp(), instance.get(), i});
        }
    }
    // The oldest submission first: what gives is what was shown longest ago. Ties keep
    // the order of the instances.
    const auto oldestFirst = [](const Candidate &a, const Candidate &b) {
        return a.submitted < b.submitted;
    };
    std::stable_sort(others.begin(), others.end(), oldestFirst);
    std::stable_sort(onScreen.begin(), onScreen.end(), oldestFirst);
    // Each block keeps the head and tail a running output would; only when that is not
    // enough, less of them. The instance on screen gives only once the others cannot.
    const qsizetype head = m_limits.runningHead / 2;
    const qsizetype tail = m_limits.runningRecent / 2;
    const qsizetype smallHead = std::min(head, kSmallestBlockEnd);
    const qsizetype smallTail = std::min(tail, kSmallestBlockEnd);
    for (const std::vector<Candidate> *group : {&others, &onScreen}) {
        for (const auto &[headChars, tailChars] :
             {std::pair{head, tail}, std::pair{smallHead, smallTail}}) {
            for (const Candidate &candidate : *group) {
                if (m_total <= target)
                    return;
                elideBlockMiddle(*candidate.instance, candidate.index, headChars, tailChars);
            }
        }
    }
}

// A finished block keeps its head (whole lines up to `headChars`, or only the start of
// the first one) and its tail (whole lines up to `tailChars`, or only the end of the last
// one), with the elision line between, when that spares at least what it keeps.
bool OutputBudget::elideBlockMiddle(SorrelTerminalInstance &instance, qsizetype index,
                                    qsizetype headChars, qsizetype tailChars)
{
    QString old = instance.blocks[index].output();
    const QStringView text = old;
    const qsizetype size = text.size();
    if (headChars + tailChars >= size)
        return false;
    // Nothing splits a surrogate pair.
    const auto notInsidePair = [&](qsizetype at) {
        return at > 0 && at < size && text[at - 1].isHighSurrogate() ? at - 1 : at;
    };
    qsizetype from = text.first(headChars + 1).lastIndexOf(u'\n') + 1;
    if (from == 0)
        from = notInsidePair(headChars);
    qsizetype to = text.sliced(size - tailChars - 1, tailChars).indexOf(u'\n');
    to = to < 0 ? notInsidePair(size - tailChars) : size - tailChars + to;
    // An earlier elision line next to the cut is taken into the new one.
    if (from > 0 && text[from - 1] == u'\n') {
        const qsizetype start = text.first(from - 1).lastIndexOf(u'\n') + 1;
        if (parseElisionLine(text.sliced(start, from - 1 - start)))
            from = start;
    }
    if (to < size && text[to - 1] == u'\n') {
        const qsizetype lf = text.indexOf(u'\n', to);
        const qsizetype end = lf < 0 ? size : lf;
        if (parseElisionLine(text.sliced(to, end - to)))
            to = lf < 0 ? size : lf + 1;
    }
    // A last block that may run again keeps what later output may still change.
    to = std::min(to, instance.blockSettledLength(index));
    if (to - from < std::max(kSmallestElided, from + size - to))
        return false;
    Elided markers;
    const Elided elided = measure(text.sliced(from, to - from), markers);
    instance.elideBlockOutput(index, from, to, elisionLine(elided));
    Account &account = m_accounts[&instance];
    const qint64 completed = completedBytes(instance);
    m_total += completed - account.completed;
    account.completed = completed;
    setRunning(account, instance);
    releaseAside(std::move(old));
    return true;
}

bool OutputBudget::elideRunningOutputs(const Instances &all, const SorrelTerminalInstance *shown,
                                       qint64 target)
{
    // Only an output at least twice what it would keep gives up its middle, so that each
    // cut spares at least as much as it copies.
    const qsizetype smallest = m_limits.runningHead + m_limits.runningRecent; // characters
    std::vector<SorrelTerminalInstance *> largestFirst;
    for (const auto &instance : all) {
        const LiveOutput &output = instance->outputBuffer;
        if (output.size() - output.held().size() >= smallest)
            largestFirst.push_back(instance.get());
    }
    // The output that holds the most gives first: it is the one that floods. The one on
    // screen gives last.
    std::stable_sort(largestFirst.begin(), largestFirst.end(), [&](auto *a, auto *b) {
        if ((a == shown) != (b == shown))
            return b == shown;
        return m_accounts[a].running > m_accounts[b].running;
    });
    bool changed = false;
    for (SorrelTerminalInstance *instance : largestFirst) {
        if (m_total <= target)
            break;
        changed = elideMiddle(*instance, m_accounts[instance]) || changed;
    }
    // An integrated shell's running block keeps its start and its screen's rows.
    for (const auto &instance : all) {
        if (m_total <= target)
            break;
        if (!instance->blockOutput || instance->blockOutput->bytesHeld() < smallest)
            continue;
        const qsizetype gone = instance->blockOutput->elideMiddle(
            m_limits.runningHead / 2, [](qint64 lines, qint64 characters) {
                return elisionLine(Elided{lines, characters});
            });
        if (gone > 0) {
            instance->outputStream.add(instance->blockOutput->snapshot());
            setRunning(m_accounts[instance.get()], *instance);
            changed = true;
        }
    }
    return changed;
}

// The running output keeps its start (whole lines of the settled text, then of the
// stripped text, up to the head's size; only the start of the first line when not even
// that fits) and its latest part (the current line and the whole lines before it that
// fit; only the end of the last one when none does), with the elision line between.
bool OutputBudget::elideMiddle(SorrelTerminalInstance &instance, Account &account)
{
    const LiveOutput &output = instance.outputBuffer;
    const qsizetype headChars = m_limits.runningHead / 2;
    const qsizetype recentChars = m_limits.runningRecent / 2;
    Elided markers; // what elision lines in the middle stood for
    Elided elided;
    qsizetype afterMarker = -1; // the stripped line just after an earlier elision line

    // An earlier elision line ends the start: the new line takes it in.
    const QStringView settled = output.settledText();
    qsizetype settledKept = 0;
    bool headEnded = false;
    while (settledKept < settled.size() && !headEnded) {
        const qsizetype lf = settled.indexOf(u'\n', settledKept);
        const qsizetype end = lf < 0 ? settled.size() : lf + 1;
        const QStringView line =
            settled.sliced(settledKept, end - settledKept).chopped(lf < 0 ? 0 : 1);
        if (parseElisionLine(line))
            afterMarker = 0; // it was put last in the settled text
        headEnded = afterMarker == 0 || end > headChars;
        if (!headEnded)
            settledKept = end;
    }
    elided += measure(settled.sliced(settledKept), markers);

    QString head;              // stripped text kept at the start
    qsizetype headLines = 0;   // whole lines in it
    bool headPartial = false;  // then the start of one more line
    qsizetype latestFloor = 0; // the first stripped line the latest part may take
    if (!headEnded) {
        const qsizetype room = headChars - settledKept;
        output.forEachLine(LiveOutput::Order::FirstToLast, [&](QStringView line) {
            if (const auto stands = parseElisionLine(line)) {
                afterMarker = headLines + 1;
                markers += *stands;
                elided.lines += stands->lines - 1;
                elided.bytes += stands->bytes - utf8Size(line) - 1;
                return false;
            }
            if (head.size() + line.size() + 1 > room) {
                if (headLines == 0 && settled.isEmpty() && room > 1) {
                    head = line.first(room - 1).toString(); // and a line feed
                    headPartial = true;
                }
                return false;
            }
            head += line;
            head += u'\n';
            ++headLines;
            return true;
        });
        const QStringView rest = output.currentLine();
        if (output.finishedLines() == 0 && settled.isEmpty() && rest.size() > room && room > 1) {
            head = rest.first(room - 1).toString();
            headPartial = true;
        }
        latestFloor = headPartial || afterMarker > 0 ? headLines + 1 : headLines;
    }

    // The latest part is read from its end, so it is written into its place from the end.
    const QStringView rest = output.currentLine();
    QString recent(recentChars, Qt::Uninitialized);
    qsizetype latestStart = recent.size();
    const auto prepend = [&](QStringView piece) {
        latestStart -= piece.size();
        std::copy(piece.begin(), piece.end(), recent.begin() + latestStart);
    };
    qsizetype latestLines = 0; // whole finished lines in it
    bool restCut = false;      // it starts inside the current line
    bool latestCut = false;    // it starts inside a line
    if (rest.size() >= recentChars) {
        prepend(rest.last(recentChars));
        restCut = latestCut = true;
    } else {
        prepend(rest);
        qsizetype index = output.finishedLines();
        output.forEachLine(LiveOutput::Order::LastToFirst, [&](QStringView line) {
            if (--index < latestFloor)
                return false;
            const qsizetype size = recent.size() - latestStart;
            if (size + line.size() + 1 > recentChars) {
                const qsizetype room = recentChars - size - 1;
                if (latestLines == 0 && room > 0) {
                    prepend(u"\n");
                    prepend(line.last(room));
                    latestCut = true;
                }
                return false;
            }
            prepend(u"\n");
            prepend(line);
            ++latestLines;
            return true;
        });
    }
    recent.remove(0, latestStart);

    const qsizetype strippedSize = output.size() - settled.size() - output.held().size();
    const qsizetype middleSize =
        (settled.size() - settledKept) + (strippedSize - head.size() - recent.size());
    if (middleSize <= 0)
        return false;
    // The stripped lines the middle touches, from the first it takes anything of to the
    // last (an earlier elision line counted as what it stood for, above).
    const qsizetype firstTouched = headEnded ? 0 : headLines;
    const qsizetype lastTouched =
        restCut ? output.finishedLines() : output.finishedLines() - latestLines - 1;
    elided.lines += std::max<qsizetype>(0, lastTouched - firstTouched + 1);
    elided.bytes += output.textUtf8Size() - utf8Size(head) - utf8Size(recent);
    if (account.elidedDocument == output.documentId() && markers.lines > 0) {
        // The earlier line was put in here, and what it stood for is known exactly. When
        // the part kept after it began inside a line, that line was counted once already.
        elided.lines += account.elided.lines - markers.lines;
        elided.bytes += account.elided.bytes - markers.bytes;
        if (account.latestCut && afterMarker >= 0 && lastTouched >= afterMarker)
            --elided.lines;
    }

    const QString line = elisionLine(elided);
    LiveOutput kept;
    const qsizetype keptSize = settledKept + head.size() + line.size() + recent.size() + 2;
    if (headEnded) {
        QString start = settled.first(settledKept).toString();
        start += line;
        start += u'\n';
        kept.startAfter(std::move(start));
        kept.reserve(keptSize);
        kept.appendStripped(recent);
    } else {
        kept.startAfter(settled.toString());
        kept.reserve(keptSize);
        if (headPartial)
            head += u'\n';
        head += line;
        head += u'\n';
        kept.appendStripped(head);
        kept.appendStripped(recent);
    }
    kept.append(output.held()); // a sequence begun stays held

    releaseAside(instance.replaceRunningOutput(std::move(kept)));
    account.elidedDocument = instance.outputBuffer.documentId();
    account.elided = elided;
    account.latestCut = latestCut;
    setRunning(account, instance);
    return true;
}

} // namespace sorrel
