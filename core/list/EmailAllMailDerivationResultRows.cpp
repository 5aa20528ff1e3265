// Row texts, sections and the lookups of a result.
#include "EmailAllMailDerivationResult.h"

#include "core/list/EmailListCalendar.h"
#include "core/text/EmailPlainText.h"

using namespace Qt::StringLiterals;

namespace halvic {

// One calendar object converts both dates, so the day and the reference day are counted in the
// same time zone.
std::pair<QString, QString> EmailAllMailDerivationResult::section(Date date, Date referenceDate,
                                                                  const QTimeZone &calendar)
{
    EmailListCalendar local(calendar);
    const auto day = local.day(date);
    return EmailListCalendar::section(day, local.day(referenceDate));
}

QString EmailAllMailDerivationResult::dateLabel(Date date, Date referenceDate, const QTimeZone &calendar)
{
    EmailListCalendar local(calendar);
    const auto day = local.day(date);
    return EmailListCalendar::dateLabel(day, local.day(referenceDate));
}

// The distance is signed and counts day numbers, not spans of 24 hours: `to` on the day before
// `from` gives -1, two times on the same day give 0. A date without a valid day on either side
// gives no distance.
std::optional<qint64> EmailAllMailDerivationResult::calendarDayDistance(Date from, Date to, const QTimeZone &calendar)
{
    EmailListCalendar local(calendar);
    const auto first = local.day(from);
    const auto second = local.day(to);
    if (!first.valid || !second.valid)
        return std::nullopt;
    return second.number - first.number;
}

EmailUtf8Text EmailAllMailDerivationResult::rowPreview(const EmailUtf8Text &text, int maxLength)
{
    const QString converted = text.toString();
    const QString plain = plainText(converted, maxLength);
    // The same buffer and length mean that `plainText` handed the text back unchanged, so the
    // caller's text is returned as it is and the result needs no conversion back from QString.
    if (plain.constData() == converted.constData() && plain.size() == converted.size())
        return text;
    return plain;
}

QString EmailAllMailDerivationResult::providerLabel(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail: return u"Gmail"_s;
    case MailProvider::outlook: return u"Outlook"_s;
    case MailProvider::imap: return u"IMAP"_s;
    }
    // Reached only by a value that matches none of the cases above.
    return u"IMAP"_s;
}

// The label falls back in order: the email unless empty, then the name, then the account's
// identifier. Only a missing name falls through to the identifier; a name that is present but
// empty is returned as it is.
QString EmailAllMailDerivationResult::accountLabel(const EmailThreadProjection &thread,
                                                   const std::optional<EmailBackendAccount> &account)
{
    if (!account)
        return u"Disconnected "_s + providerLabel(thread.provider) + u" account"_s;
    if (!account->email.isEmpty())
        return account->email;
    return account->name.value_or(account->id);
}

// Groups neighbouring rows only, so the rows must already be ordered by section. Rows with section
// identifiers A, A, B give A from row 0 with 2 rows and B from row 2 with 1. A later A would open
// a second section with the same identifier.
QList<EmailAllMailSectionModel> EmailAllMailDerivationResult::sections(const QList<EmailThreadRowModel> &rows)
{
    QList<EmailAllMailSectionModel> result;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const EmailThreadRowFields &row = *rows.at(i);
        // Rows of one derivation share their section's text: the same text needs no comparing.
        if (!result.isEmpty()
            && ((result.last().id.constData() == row.sectionID().constData()
                 && result.last().id.size() == row.sectionID().size())
                || result.last().id == row.sectionID())) {
            ++result.last().rowCount;
            continue;
        }
        result.append({row.sectionID(), row.sectionTitle(), i, 1});
    }
    return result;
}

QList<EmailThreadRowModel> EmailAllMailDerivationResult::rows(const EmailAllMailSectionModel &section) const
{
    return m_rows.mid(section.firstRow, section.rowCount);
}

// Turns a position of the original derivation into one in the patched rows by subtracting the
// removed positions below it. With 2 and 5 removed, 7 becomes 5 and 4 becomes 3. The binary search
// needs `m_removedPositions` sorted, which `applying` keeps by inserting at the lower bound.
qsizetype EmailAllMailDerivationResult::truePosition(qsizetype derivedPosition) const
{
    const auto removedBefore =
        std::lower_bound(m_removedPositions.cbegin(), m_removedPositions.cend(), derivedPosition);
    return derivedPosition - (removedBefore - m_removedPositions.cbegin());
}

// A patch leaves the index as derived, so removed identifiers must be masked here before the
// search. The slot's `first` and `last` are derived positions and need `truePosition` before they
// address `m_rows`.
const EmailAllMailDerivationResult::Slot *EmailAllMailDerivationResult::slot(const QString &threadID) const
{
    if (m_removed.contains(threadID))
        return nullptr;
    return m_index->slots.find(QStringView(threadID), m_index->threads);
}

QStringList EmailAllMailDerivationResult::threadIDs() const
{
    QStringList ids;
    ids.reserve(m_rows.size());
    for (const EmailThreadRowModel &row : m_rows)
        ids.append(row.id());
    return ids;
}

// Repeated identifiers collapse here, while `threadIDs` keeps one entry per row.
QSet<QString> EmailAllMailDerivationResult::threadIDSet() const
{
    QSet<QString> ids;
    ids.reserve(m_rows.size());
    for (const EmailThreadRowModel &row : m_rows)
        ids.insert(row.id());
    return ids;
}

bool EmailAllMailDerivationResult::contains(const QString &threadID) const
{
    return slot(threadID) != nullptr;
}

std::optional<qsizetype> EmailAllMailDerivationResult::index(const QString &threadID) const
{
    const Slot *found = slot(threadID);
    if (!found)
        return std::nullopt;
    return truePosition(found->first);
}

ChunkedList<EmailThreadProjection> EmailAllMailDerivationResult::rowThreads(const QString &threadID) const
{
    ChunkedList<EmailThreadProjection> threads;
    qsizetype from = 0;
    qsizetype to = m_rows.size();
    // A patch takes out only the first row of an identifier: rows it left with that identifier
    // are in no lookup, and only the walk finds them.
    if (!m_removed.contains(threadID)) {
        const Slot *found = slot(threadID);
        if (!found)
            return threads;
        // The thread's first and last rows bound the walk. Rows between them may belong to other
        // threads, so the loop still compares identifiers.
        from = truePosition(found->first);
        to = std::min(m_rows.size(), truePosition(found->last) + 1);
    }
    for (qsizetype i = std::max<qsizetype>(from, 0); i < to; ++i) {
        if (m_rows.at(i).id() == threadID)
            threads.append(*m_rows.at(i)->thread);
    }
    return threads;
}

// Tells whether a row at `position` or later has an identifier that `other` can look up. With 1000
// rows here, position 900 and 20 rows in `other`, 20 is below 100, so `other` is walked.
bool EmailAllMailDerivationResult::holdsAnyFrom(qsizetype position, const EmailAllMailDerivationResult &other) const
{
    position = std::max<qsizetype>(position, 0);
    if (position >= m_rows.size())
        return false;
    // Whichever side has fewer rows is walked. `other`'s identifiers are looked up here only
    // when every row here is in the lookups (no patch took a row out).
    if (m_removed.isEmpty() && other.size() < m_rows.size() - position) {
        for (const EmailThreadRowModel &row : other.rows()) {
            // Rows that a patch of `other` left outside its lookups do not count, which keeps this
            // walk's answer equal to that of the walk below.
            if (!other.contains(row.id()))
                continue;
            // The last row decides: a thread with rows at 3 and 12 is still held from position 10.
            const Slot *found = slot(row.id());
            if (found && truePosition(found->last) >= position)
                return true;
        }
        return false;
    }
    for (qsizetype i = position; i < m_rows.size(); ++i) {
        if (other.contains(m_rows.at(i).id()))
            return true;
    }
    return false;
}

// Takes the thread's last row, whereas `index` reports its first; the two differ only for a
// repeated identifier.
std::optional<EmailThreadProjection> EmailAllMailDerivationResult::thread(const std::optional<QString> &threadID) const
{
    const Slot *found = threadID ? slot(*threadID) : nullptr;
    if (!found)
        return std::nullopt;
    const qsizetype position = truePosition(found->last);
    if (position < 0 || position >= m_rows.size() || m_rows.at(position).id() != *threadID)
        return std::nullopt;
    return *m_rows.at(position)->thread;
}

ChunkedList<EmailMessageProjection> EmailAllMailDerivationResult::messages(const QString &threadID) const
{
    const Slot *found = slot(threadID);
    ChunkedList<EmailMessageProjection> messages;
    if (!found)
        return messages;
    // A later row with the same identifier holds the thread's messages.
    const qint32 begin = m_index->rowOffsets.at(found->last);
    // Offsets are indexed by derived row, so `last` is used without `truePosition`. With offsets
    // 0, 2, 5 and `last` 1, entries 2 to 4 of `positions` name three messages.
    const qint32 end = m_index->rowOffsets.at(found->last + 1);
    messages.reserve(end - begin);
    for (qint32 i = begin; i < end; ++i)
        messages.append(m_index->messages.at(m_index->positions.at(i)));
    return messages;
}

// Walks the rows, not the set, because a QSet has no order and the topmost match is wanted.
std::optional<QString> EmailAllMailDerivationResult::firstThreadID(const QSet<QString> &threadIDs) const
{
    for (const EmailThreadRowModel &row : m_rows) {
        if (threadIDs.contains(row.id()))
            return row.id();
    }
    return std::nullopt;
}

bool EmailAllMailDerivationResult::operator==(const EmailAllMailDerivationResult &other) const
{
    if (m_rows != other.m_rows || m_sections != other.m_sections)
        return false;
    // A shared index with the same removals answers every lookup alike, so the walk over the rows
    // can be skipped.
    if (m_index == other.m_index && m_removed == other.m_removed)
        return true;
    for (const EmailThreadRowModel &row : m_rows) {
        if (index(row.id()) != other.index(row.id()) || thread(row.id()) != other.thread(row.id())
            || messages(row.id()) != other.messages(row.id()))
            return false;
    }
    return true;
}

} // namespace halvic
