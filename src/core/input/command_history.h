// One instance's command history: what its shell saved before it started, then the
// commands typed in it, newest last. The recalls read it: Up and Down (by prefix), the
// incremental search, and the ghost suggestion after the caret.
#pragma once

#include <QString>
#include <QStringList>

namespace sorrel {

class CommandHistory
{
public:
    // What the shell saved, oldest first; replaces what was loaded before, and keeps the
    // commands typed since.
    void setSaved(const QStringList &entries);
    // A command typed here. The same command again right after it is kept once.
    void add(const QString &command);

    qsizetype size() const { return m_entries.size(); }
    const QString &at(qsizetype index) const { return m_entries.at(index); }

    // The first entry past `from` in the direction of `step` (-1: older, +1: newer) that
    // starts with `prefix` and differs from `skip`; `from` -1 starts at the newest
    // itself. -1 when none does.
    qsizetype findPrefixed(QStringView prefix, qsizetype from, int step, QStringView skip) const;
    // The newest entry older than `before` (size() for all) that contains `query`, and
    // differs from `skip`; -1 when none does.
    qsizetype findContaining(QStringView query, qsizetype before, QStringView skip) const;
    // What the newest entry that starts with `prefix` and is longer has after it; empty
    // when none.
    QString continuationOf(QStringView prefix) const;

private:
    QStringList m_entries;
    qsizetype m_saved = 0; // how many of them the shell saved
};

} // namespace sorrel
