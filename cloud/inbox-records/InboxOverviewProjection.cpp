/*
 * Decodes and encodes one Overview page along with its paging cursors and the analysis access
 * statement. The page decoder hands the fromJson of each nested record type to the JSON reader,
 * and the encoder goes back through the toJson of the same types. The nested types stay in charge
 * of their own defaults and failures; this code only decides what a missing section becomes.
 */
#include "InboxOverviewProjection.h"
#include "InboxRecordSupport.h"

using namespace Qt::StringLiterals;

namespace halvic {

InboxOverviewContinuation InboxOverviewContinuation::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxOverviewContinuation continuation;
    // The five cursor keys repeat the names of the page's list sections, which is what pairs a
    // cursor with its list.
    continuation.needsYou = reader.optionalString(u"needsYou"_s);
    continuation.summaries = reader.optionalString(u"summaries"_s);
    continuation.handledByZovo = reader.optionalString(u"handledByZovo"_s);
    continuation.routingConflicts = reader.optionalString(u"routingConflicts"_s);
    continuation.security = reader.optionalString(u"security"_s);
    return continuation;
}

QJsonObject InboxOverviewContinuation::toJson() const
{
    QJsonObject object;
    json::insertOptional(object, u"needsYou"_s, needsYou);
    json::insertOptional(object, u"summaries"_s, summaries);
    json::insertOptional(object, u"handledByZovo"_s, handledByZovo);
    json::insertOptional(object, u"routingConflicts"_s, routingConflicts);
    json::insertOptional(object, u"security"_s, security);
    return object;
}

bool InboxAnalysisAccess::operator==(const InboxAnalysisAccess &other) const
{
    // Only the message is compared as displayed text; the status is a token and must match
    // exactly. An absent time equals another absent time but not 0.0.
    return status == other.status && inbox::sameText(message, other.message) && verifiedAt == other.verifiedAt
        && accessUntil == other.accessUntil;
}

InboxAnalysisAccess InboxAnalysisAccess::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxAnalysisAccess access;
    access.status = reader.string(u"status"_s);
    access.message = reader.string(u"message"_s);
    access.verifiedAt = reader.optionalNumber(u"verifiedAt"_s);
    access.accessUntil = reader.optionalNumber(u"accessUntil"_s);
    return access;
}

QJsonObject InboxAnalysisAccess::toJson() const
{
    QJsonObject object{{u"status"_s, status}, {u"message"_s, message}};
    // Names the conversion from double to JSON that insertOptional applies to both times.
    const auto number = [](double v) { return QJsonValue(v); };
    json::insertOptional(object, u"verifiedAt"_s, verifiedAt, number);
    json::insertOptional(object, u"accessUntil"_s, accessUntil, number);
    return object;
}

namespace {

// Accepts a list of any record type with a const toJson(); a type without one fails to compile
// here.
template<typename T>
QJsonArray encodeList(const QList<T> &list)
{
    return json::fromList(list, [](const T &item) { return item.toJson(); });
}

} // namespace

InboxOverviewProjection InboxOverviewProjection::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxOverviewProjection page;
    // The checkpoint and analysisAccess are read as optional, so a page without them stays
    // distinguishable from one that sent them. The other sections fall back to an empty list or a
    // default record, so their readers need no presence check.
    page.checkpoint = reader.optional(u"checkpoint"_s, &InboxCheckpointRecord::fromJson);
    page.needsYou =
        reader.withDefault(u"needsYou"_s, json::listOf(&MailObligationRecord::fromJson), QList<MailObligationRecord>());
    page.summaries =
        reader.withDefault(u"summaries"_s, json::listOf(&InboxDigestRecord::fromJson), QList<InboxDigestRecord>());
    page.handledByZovo = reader.withDefault(u"handledByZovo"_s, json::listOf(&InboxWorkEventRecord::fromJson),
                                            QList<InboxWorkEventRecord>());
    page.coverage = reader.withDefault(u"coverage"_s, &InboxCoverageRecord::fromJson, InboxCoverageRecord());
    // This section and security share one element type, so the compiler would not notice if their
    // keys or targets were swapped.
    page.routingConflicts = reader.withDefault(u"routingConflicts"_s, json::listOf(&MailAnalysisRecord::fromJson),
                                               QList<MailAnalysisRecord>());
    page.security =
        reader.withDefault(u"security"_s, json::listOf(&MailAnalysisRecord::fromJson), QList<MailAnalysisRecord>());
    page.continuation =
        reader.withDefault(u"continuation"_s, &InboxOverviewContinuation::fromJson, InboxOverviewContinuation());
    page.analysisAccess = reader.optional(u"analysisAccess"_s, &InboxAnalysisAccess::fromJson);
    return page;
}

QJsonObject InboxOverviewProjection::toJson() const
{
    // These seven keys are written even when a section is empty, while the two optional members
    // are added separately below.
    QJsonObject object{
        {u"needsYou"_s, encodeList(needsYou)},
        {u"summaries"_s, encodeList(summaries)},
        {u"handledByZovo"_s, encodeList(handledByZovo)},
        {u"coverage"_s, coverage.toJson()},
        {u"routingConflicts"_s, encodeList(routingConflicts)},
        {u"security"_s, encodeList(security)},
        {u"continuation"_s, continuation.toJson()},
    };
    json::insertOptional(object, u"checkpoint"_s, checkpoint,
                         [](const InboxCheckpointRecord &c) { return c.toJson(); });
    json::insertOptional(object, u"analysisAccess"_s, analysisAccess,
                         [](const InboxAnalysisAccess &access) { return access.toJson(); });
    return object;
}

} // namespace halvic
