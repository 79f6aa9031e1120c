// Removes ranges from a string where it lies, front to back: the text kept moves down
// over what was removed, so filtering hundreds of megabytes needs no second copy.
// Whatever lies from one character before the end of the last removed range onward has
// not been written yet, so a matcher may keep reading the original text there.
#pragma once

#include <QString>
#include <cstring>

namespace sorrel {

class Compaction
{
public:
    // Makes the text the only owner of its characters; take views of it after this.
    explicit Compaction(QString &text) : m_text(text), m_data(text.data()) {}

    // Removes [from, to); ranges come in order and do not overlap.
    void remove(qsizetype from, qsizetype to)
    {
        keep(from);
        m_next = to;
    }

    // Moves the rest into place and cuts the text to what was kept.
    void finish()
    {
        keep(m_text.size());
        m_text.truncate(m_size);
    }

private:
    // Keeps [m_next, until).
    void keep(qsizetype until)
    {
        const qsizetype count = until - m_next;
        if (count > 0 && m_size != m_next)
            std::memmove(m_data + m_size, m_data + m_next, size_t(count) * sizeof(QChar));
        m_size += count;
        m_next = until;
    }

    QString &m_text;
    QChar *m_data;
    qsizetype m_size = 0; // characters kept so far, at the front
    qsizetype m_next = 0; // the first character not yet kept or removed
};

} // namespace sorrel
