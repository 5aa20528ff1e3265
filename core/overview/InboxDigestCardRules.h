#pragma once

#include "cloud/inbox-records/InboxDigestRecord.h"

#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The texts and source lookups of a summary's card and of the review history that names it.
namespace InboxDigestCard {

/// The external key with "-" and "_" as blanks, each word capitalised: "weekly-finance_updates"
/// reads "Weekly Finance Updates".
QString title(const InboxDigestRecord &digest);
/// The review history's title of a digest on the page: only "-" becomes a blank there.
QString historyTitle(const InboxDigestRecord &digest);
/// "%1 messages", the same text for every count.
QString messageCountText(qsizetype count);

/// What a fact's source button opens, and its title.
struct FactSource
{
    QString emailId; ///< of the first entry that lists the fact's first source
    QString sourceMessageId; ///< the fact's first source id
    QString title; ///< "1 source", "3 sources"
};
/// None when the fact has no source, or no entry lists its first source id.
std::optional<FactSource> factSource(const InboxDigestRecord &digest, const MailAnalysisFactRecord &fact);
/// The source message a cited entry opens: its first source id, else its own email id.
QString entrySourceMessageId(const InboxDigestEntryRecord &entry);
/// The headline of the first entry for `emailId`, or none.
std::optional<QString> entryHeadline(const InboxDigestRecord &digest, const QString &emailId);

} // namespace InboxDigestCard

} // namespace halvic
