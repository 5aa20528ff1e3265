/*
 * Reads and writes a proposed action as JSON and decides whether it can still be approved. The
 * outer fromJson and toJson hand the nested objects to the matching functions of Detail,
 * Attachment, Amount and Schedule. Parsing takes an unfamiliar kind, another schema version or a
 * past deadline as it comes; isCurrent is the place that turns them down. The JSON written here
 * also enters the payload hash of a WorkApprovalEffect that holds the proposal, so a change to its
 * keys or values changes that hash.
 */
#include "WorkActionProposal.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

WorkActionProposal::Detail WorkActionProposal::Detail::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    // The values are assigned in the order in which the struct declares its members. Both are
    // strings, so swapping the members in the header would still compile and would exchange label
    // and value.
    return Detail{reader.string(u"label"_s), reader.string(u"value"_s)};
}

QJsonObject WorkActionProposal::Detail::toJson() const
{
    return QJsonObject{{u"label"_s, label}, {u"value"_s, value}};
}

WorkActionProposal::Attachment WorkActionProposal::Attachment::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Attachment attachment;
    attachment.name = reader.string(u"name"_s);
    attachment.reference = reader.string(u"reference"_s);
    attachment.version = reader.string(u"version"_s);
    return attachment;
}

QJsonObject WorkActionProposal::Attachment::toJson() const
{
    return QJsonObject{{u"name"_s, name}, {u"reference"_s, reference}, {u"version"_s, version}};
}

WorkActionProposal::Amount WorkActionProposal::Amount::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Amount amount;
    amount.currency = reader.string(u"currency"_s);
    // Kept as text because a binary double cannot hold most decimal fractions and would lose the
    // spelling: "0.10" has to go back out as "0.10", not as 0.1.
    amount.decimalValue = reader.string(u"decimalValue"_s);
    return amount;
}

QJsonObject WorkActionProposal::Amount::toJson() const
{
    return QJsonObject{{u"currency"_s, currency}, {u"decimalValue"_s, decimalValue}};
}

WorkActionProposal::Schedule WorkActionProposal::Schedule::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    Schedule schedule;
    // The four texts are copied without being parsed, so a caller that wants to calculate with
    // them has to interpret the times and the zone itself.
    schedule.availabilityCheckedAt = reader.string(u"availabilityCheckedAt"_s);
    schedule.endsAt = reader.string(u"endsAt"_s);
    schedule.startsAt = reader.string(u"startsAt"_s);
    schedule.timeZone = reader.string(u"timeZone"_s);
    return schedule;
}

QJsonObject WorkActionProposal::Schedule::toJson() const
{
    return QJsonObject{
        {u"availabilityCheckedAt"_s, availabilityCheckedAt},
        {u"endsAt"_s, endsAt},
        {u"startsAt"_s, startsAt},
        {u"timeZone"_s, timeZone},
    };
}

// Tests the format first and the deadline second; an unfamiliar format is refused however far
// ahead the deadline lies.
bool WorkActionProposal::isCurrent(Date moment) const
{
    // Built once, at the first call. The comparison is case-sensitive, so "Task" is not accepted
    // for "task".
    static const QStringList currentKinds{u"scheduling"_s, u"task"_s,      u"communication"_s,
                                          u"purchase"_s,   u"signature"_s, u"other"_s};
    if (schemaVersion != 1 || !currentKinds.contains(kind))
        return false;
    // The moment is scaled from seconds to milliseconds to match validUntil. With validUntil
    // 1700000000000, a moment of 1699999999.5 s becomes 1699999999500 and passes, while 1700000000
    // s is equal and fails, so the deadline itself is already too late.
    return static_cast<double>(validUntil) > moment.secondsSince1970() * 1000.0;
}

WorkActionProposal WorkActionProposal::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    WorkActionProposal proposal;
    proposal.schemaVersion = reader.int64(u"schemaVersion"_s);
    proposal.kind = reader.string(u"kind"_s);
    proposal.title = reader.string(u"title"_s);
    proposal.summary = reader.string(u"summary"_s);
    proposal.service = reader.string(u"service"_s);
    proposal.operation = reader.string(u"operation"_s);
    proposal.destination = reader.optionalString(u"destination"_s);
    proposal.content = reader.optionalString(u"content"_s);
    proposal.participants = reader.stringList(u"participants"_s);
    // Both lists are required keys, so "none" is written as an empty array; toJson keeps to this
    // by placing them in its initializer.
    proposal.details = reader.required(u"details"_s, json::listOf(&Detail::fromJson));
    proposal.attachments = reader.required(u"attachments"_s, json::listOf(&Attachment::fromJson));
    proposal.amount = reader.optional(u"amount"_s, &Amount::fromJson);
    proposal.schedule = reader.optional(u"schedule"_s, &Schedule::fromJson);
    proposal.validUntil = reader.int64(u"validUntil"_s);
    return proposal;
}

QJsonObject WorkActionProposal::toJson() const
{
    QJsonObject object{
        {u"schemaVersion"_s, schemaVersion},
        {u"kind"_s, kind},
        {u"title"_s, title},
        {u"summary"_s, summary},
        {u"service"_s, service},
        {u"operation"_s, operation},
        {u"participants"_s, json::fromStringList(participants)},
        {u"details"_s, json::fromList(details, [](const Detail &detail) { return detail.toJson(); })},
        {u"attachments"_s,
         json::fromList(attachments, [](const Attachment &attachment) { return attachment.toJson(); })},
        {u"validUntil"_s, validUntil},
    };
    json::insertOptional(object, u"destination"_s, destination);
    json::insertOptional(object, u"content"_s, content);
    json::insertOptional(object, u"amount"_s, amount, [](const Amount &a) { return a.toJson(); });
    json::insertOptional(object, u"schedule"_s, schedule, [](const Schedule &s) { return s.toJson(); });
    return object;
}

} // namespace halvic
