/*
 * Keeps saved and typed commands in one list, with m_saved marking where the typed ones begin. The
 * searches walk that list by index and return a position that the caller passes back in to go on
 * from there.
 */
#include "core/input/command_history.h"

namespace sorrel {

void CommandHistory::setSaved(const QStringList &entries)
{
    QStringList next = entries;
    // Only entries past the old m_saved were typed here: with 2 saved and 1 typed, loading 5
    // leaves 6 entries and m_saved at 5.
    next.append(m_entries.mid(m_saved));
    m_entries = std::move(next);
    m_saved = entries.size();
}

void CommandHistory::add(const QString &command)
{
    if (command.isEmpty() || (!m_entries.isEmpty() && m_entries.constLast() == command))
        return;
    m_entries.append(command);
}

qsizetype CommandHistory::findPrefixed(QStringView prefix, qsizetype from, int step,
                                       QStringView skip) const
{
    const qsizetype n = m_entries.size();
    qsizetype i = from < 0 ? n - 1 : from + step;
    for (; i >= 0 && i < n; i += step) {
        const QString &entry = m_entries.at(i);
        if (entry.startsWith(prefix) && entry != skip)
            return i;
    }
    return -1;
}

qsizetype CommandHistory::findContaining(QStringView query, qsizetype before,
                                         QStringView skip) const
{
    // Clamping keeps a too large `before` in range; 0 or an empty history skips the loop.
    for (qsizetype i = std::min(before, m_entries.size()) - 1; i >= 0; --i) {
        const QString &entry = m_entries.at(i);
        if (entry.contains(query) && entry != skip)
            return i;
    }
    return -1;
}

QString CommandHistory::continuationOf(QStringView prefix) const
{
    if (prefix.isEmpty())
        return {};
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        const QString &entry = m_entries.at(i);
        // "git st" against "git status" gives "atus"; an equal entry has nothing to add and is
        // passed over.
        if (entry.size() > prefix.size() && entry.startsWith(prefix))
            return entry.sliced(prefix.size());
    }
    return {};
}

} // namespace sorrel
