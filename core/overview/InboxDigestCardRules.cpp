/*
 * Derives a digest's titles, count text and source lookups from the record alone, keeping no
 * state. Lookups walk the entries in their stored order and the first match wins.
 */
#include "InboxDigestCardRules.h"

#include "core/drafts/EmailMailCommandRowText.h"

namespace halvic::InboxDigestCard {

QString title(const InboxDigestRecord &digest)
{
    // Replacing works in place, so it runs on a copy and the record's key stays as it was.
    return capitalizedWords(QString(digest.externalKey).replace(u'-', u' ').replace(u'_', u' '));
}

QString historyTitle(const InboxDigestRecord &digest)
{
    return capitalizedWords(QString(digest.externalKey).replace(u'-', u' '));
}

QString messageCountText(qsizetype count)
{
    return QStringLiteral("%1 messages").arg(count);
}

// Only the first source id is looked up, while the count covers them all: a fact with m1, m2 and
// m3 opens m1 and reads "3 sources". If no entry lists m1 there is no result, even when one lists
// m2.
std::optional<FactSource> factSource(const InboxDigestRecord &digest, const MailAnalysisFactRecord &fact)
{
    if (fact.sourceMessageIds.isEmpty())
        return std::nullopt;
    const QString &first = fact.sourceMessageIds.first();
    for (const InboxDigestEntryRecord &entry : digest.entries) {
        if (!entry.sourceMessageIds.contains(first))
            continue;
        const qsizetype count = fact.sourceMessageIds.size();
        return FactSource{entry.emailId, first,
                          QStringLiteral("%1 source%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"))};
    }
    return std::nullopt;
}

QString entrySourceMessageId(const InboxDigestEntryRecord &entry)
{
    return entry.sourceMessageIds.isEmpty() ? entry.emailId : entry.sourceMessageIds.first();
}

std::optional<QString> entryHeadline(const InboxDigestRecord &digest, const QString &emailId)
{
    for (const InboxDigestEntryRecord &entry : digest.entries) {
        if (entry.emailId == emailId)
            return entry.headline;
    }
    return std::nullopt;
}

} // namespace halvic::InboxDigestCard
