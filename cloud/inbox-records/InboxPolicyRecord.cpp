/*
 * Decodes and encodes the inbox policy with its nested output contract, and defines when two
 * policies are equal. Each key is read with a default, so an empty JSON object still gives a
 * complete policy: "inbox-policy" for both keys, revision 0, managed by zovo, no prompts or
 * accounts, and all six switches on.
 */
#include "InboxPolicyRecord.h"
#include "InboxRecordSupport.h"

#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxOutputContractRecord InboxOutputContractRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // Keeps the default of true in one place for the six switches; an explicit false is kept. It
    // has to agree with the member initialisers, because a policy without any "outputContract"
    // takes a default-constructed record and never gets here.
    const auto flag = [&](const QString &key) { return reader.withDefault(key, json::toBool, true); };
    InboxOutputContractRecord record;
    record.actItemsRemainIndividual = flag(u"actItemsRemainIndividual"_s);
    record.conflictingActionOwnersBlockExecution = flag(u"conflictingActionOwnersBlockExecution"_s);
    record.factualClaimsRequireSources = flag(u"factualClaimsRequireSources"_s);
    record.informationalCompressionRequiresSharedTreatment = flag(u"informationalCompressionRequiresSharedTreatment"_s);
    record.multiFocusCoverageCountsOnce = flag(u"multiFocusCoverageCountsOnce"_s);
    record.scamsRemainVisible = flag(u"scamsRemainVisible"_s);
    return record;
}

QJsonObject InboxOutputContractRecord::toJson() const
{
    return QJsonObject{
        {u"actItemsRemainIndividual"_s, actItemsRemainIndividual},
        {u"conflictingActionOwnersBlockExecution"_s, conflictingActionOwnersBlockExecution},
        {u"factualClaimsRequireSources"_s, factualClaimsRequireSources},
        {u"informationalCompressionRequiresSharedTreatment"_s, informationalCompressionRequiresSharedTreatment},
        {u"multiFocusCoverageCountsOnce"_s, multiFocusCoverageCountsOnce},
        {u"scamsRemainVisible"_s, scamsRemainVisible},
    };
}

bool InboxPolicyRecord::operator==(const InboxPolicyRecord &other) const
{
    // The two prompts are compared as displayed text, the rest exactly. The account ids count in
    // order, so the same accounts in another order make the policies unequal, and so does a new
    // updatedAt alone.
    return id == other.id && externalKey == other.externalKey && revision == other.revision
        && managedBy == other.managedBy && inbox::sameText(triagePrompt, other.triagePrompt)
        && inbox::sameText(digestPrompt, other.digestPrompt) && accountIds == other.accountIds
        && outputContract == other.outputContract && createdAt == other.createdAt && updatedAt == other.updatedAt;
}

InboxPolicyRecord InboxPolicyRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxPolicyRecord record;
    // A fixed default rather than a fresh id, so decoding the same policy twice gives equal
    // records. A default-constructed record has an empty id instead.
    record.id = reader.withDefault(u"id"_s, json::toString, u"inbox-policy"_s);
    // The policy is a singleton: its external key never follows the id.
    record.externalKey = reader.withDefault(u"externalKey"_s, json::toString, u"inbox-policy"_s);
    record.revision = reader.withDefault(u"revision"_s, json::toInt64, qint64(0));
    // Without the key the policy belongs to zovo; a text that names no known manager reads as
    // unknown.
    record.managedBy = reader.withDefault(u"managedBy"_s, inbox::enumOrUnknown<InboxManagedBy>, InboxManagedBy::zovo);
    record.triagePrompt = reader.withDefault(u"triagePrompt"_s, json::toString, QString());
    record.digestPrompt = reader.withDefault(u"digestPrompt"_s, json::toString, QString());
    record.accountIds = reader.withDefault(u"accountIds"_s, json::toStringList, QStringList());
    record.outputContract =
        reader.withDefault(u"outputContract"_s, &InboxOutputContractRecord::fromJson, InboxOutputContractRecord());
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject InboxPolicyRecord::toJson() const
{
    // Writes all ten keys, defaults included, so a key that was missing on arrival is present
    // after a round trip.
    return QJsonObject{
        {u"id"_s, id},
        {u"externalKey"_s, externalKey},
        {u"revision"_s, revision},
        {u"managedBy"_s, toRaw(managedBy)},
        {u"triagePrompt"_s, triagePrompt},
        {u"digestPrompt"_s, digestPrompt},
        {u"accountIds"_s, json::fromStringList(accountIds)},
        {u"outputContract"_s, outputContract.toJson()},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
}

} // namespace halvic
