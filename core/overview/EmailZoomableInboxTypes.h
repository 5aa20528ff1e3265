#pragma once

#include "cloud/inbox-records/MailObligationRecord.h"
#include "foundation/RawEnum.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

struct EmailFeedGroupRule;

/// Whether the Overview service is there for the signed-in account.
enum class EmailInboxCapabilityState {
    unknown, ///< not yet known, the last check failed, or there is no client
    enabled, ///< the configuration endpoint answered with a configuration
    disabled, ///< the configuration endpoint answered 404
};

/// One section of the Overview, as paging names it.
enum class InboxOverviewSection { needsYou, summaries, handledByZovo, routingConflicts, security };

/// The user's decision on a piece of the assistant's work.
enum class InboxWorkUserAction { approve, cancel };

/// "unknown", "enabled", "disabled".
QString toRaw(EmailInboxCapabilityState value);
/// The case names: "needsYou", "summaries", "handledByZovo", "routingConflicts", "security".
QString toRaw(InboxOverviewSection value);
/// "approve", "cancel".
QString toRaw(InboxWorkUserAction value);
template<>
std::optional<EmailInboxCapabilityState> fromRaw<EmailInboxCapabilityState>(const QString &raw);
template<>
std::optional<InboxOverviewSection> fromRaw<InboxOverviewSection>(const QString &raw);
template<>
std::optional<InboxWorkUserAction> fromRaw<InboxWorkUserAction>(const QString &raw);

/// A request's state as the Overview model last saw it settled, with where it stood: laid over
/// every fetched needs-you list of the same checkpoint until the cloud's list has caught up.
/// It has no equality on purpose: every write of the progress map announces itself.
struct ObligationProgress
{
    MailObligationRecord record;
    /// The checkpoint shown when the state was settled; none when there was none.
    std::optional<QString> checkpointId;
    /// The request's index in the needs-you list when its action started; never negative.
    qint64 position = 0;
};

/// One legacy saved filter as it is to be created in the cloud configuration: a user-managed view
/// whose external and idempotency keys are a pure function of the rule, so a repeated import
/// finds what an earlier one made.
struct EmailLegacyRuleMigrationCandidate
{
    QString externalKey; ///< "native-filter-" + hash
    QString idempotencyKey; ///< "native-filter-migration-v1-" + hash
    QString name;
    QString matchingPrompt;
    QString synthesisPrompt;
    qint64 displayOrder = 0; ///< 2000 + the entry's position

    bool operator==(const EmailLegacyRuleMigrationCandidate &) const = default;
};

/// One request of the user: the same record whatever its status or revision.
bool sameRequest(const MailObligationRecord &a, const MailObligationRecord &b);

/// FNV-1a, 64 bits, over the text's UTF-8 bytes: always 16 lower-case hex digits.
QString fnv1a64Hex(const QString &text);

/// The user's own, edited rules in the order of their ids, without two of the same key.
QList<EmailLegacyRuleMigrationCandidate> legacyRuleMigrationCandidates(const QList<EmailFeedGroupRule> &rules);

} // namespace halvic
