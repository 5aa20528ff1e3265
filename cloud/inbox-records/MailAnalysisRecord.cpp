/*
 * Reads, writes and compares the analysis of a single mail message, with its facts and any routing
 * conflict. MailAnalysisRecord::fromJson drives the reading: it fills missing keys with defaults,
 * some of them taken from fields read earlier, and hands nested values to the smaller records. Two
 * helpers read the revision tokens and the routing conflict from the raw JSON value, so that an
 * odd shape there yields a fallback instead of an exception. toJson writes one uniform shape
 * whichever accepted form came in.
 */
#include "MailAnalysisRecord.h"

#include "InboxRecordSupport.h"
#include "foundation/RawCase.h"

using namespace Qt::StringLiterals;

namespace halvic {

// Values without a case of their own, including unknown, leave the switch and come out as
// "unknown". The absence of a default lets a compiler that checks enum switches report a forgotten
// enumerator.
QString toRaw(InboxDisposition value)
{
    switch (value) {
    case InboxDisposition::act: return u"act"_s;
    case InboxDisposition::review: return u"review"_s;
    case InboxDisposition::watch: return u"watch"_s;
    case InboxDisposition::junk: return u"junk"_s;
    case InboxDisposition::unknown: break;
    }
    return u"unknown"_s;
}

template<>
std::optional<InboxDisposition> fromRaw<InboxDisposition>(const QString &raw)
{
    // A disposition missing from this list cannot be matched by rawCase, so the list has to grow
    // together with toRaw.
    return rawCase(raw,
                   {InboxDisposition::act, InboxDisposition::review, InboxDisposition::watch, InboxDisposition::junk,
                    InboxDisposition::unknown});
}

// These spellings are what toJson stores. Unknown has its own text, so a status that was not
// understood stays distinct from assessed, the default for a missing key.
QString toRaw(InboxAnalysisStatus value)
{
    switch (value) {
    case InboxAnalysisStatus::assessed: return u"assessed"_s;
    case InboxAnalysisStatus::failed: return u"failed"_s;
    case InboxAnalysisStatus::processing: return u"processing"_s;
    case InboxAnalysisStatus::superseded: return u"superseded"_s;
    case InboxAnalysisStatus::unknown: break;
    }
    return u"unknown"_s;
}

template<>
std::optional<InboxAnalysisStatus> fromRaw<InboxAnalysisStatus>(const QString &raw)
{
    return rawCase(raw,
                   {InboxAnalysisStatus::assessed, InboxAnalysisStatus::failed, InboxAnalysisStatus::processing,
                    InboxAnalysisStatus::superseded, InboxAnalysisStatus::unknown});
}

// Either list may be missing and is then empty. A decoding error raised here is caught by
// readRoutingConflict, so it does not reach the surrounding analysis.
InboxRoutingConflictRecord InboxRoutingConflictRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    InboxRoutingConflictRecord record;
    record.focusExternalKeys = reader.withDefault(u"focusExternalKeys"_s, json::toStringList, QStringList());
    record.targetBotLabels = reader.withDefault(u"targetBotLabels"_s, json::toStringList, QStringList());
    return record;
}

QJsonObject InboxRoutingConflictRecord::toJson() const
{
    return QJsonObject{
        {u"focusExternalKeys"_s, json::fromStringList(focusExternalKeys)},
        {u"targetBotLabels"_s, json::fromStringList(targetBotLabels)},
    };
}

// Text "Paid" with sources m1 and m2 gives "Paid|m1,m2"; without sources the bar remains, as in
// "Paid|". The separators are not escaped, so use the result as a key and do not split it back
// into its parts.
QString MailAnalysisFactRecord::id() const
{
    return text + u'|' + sourceMessageIds.join(u',');
}

// The source ids must agree in order too: m1, m2 and m2, m1 make two different facts.
bool MailAnalysisFactRecord::operator==(const MailAnalysisFactRecord &other) const
{
    return inbox::sameText(text, other.text) && sourceMessageIds == other.sourceMessageIds;
}

MailAnalysisFactRecord MailAnalysisFactRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailAnalysisFactRecord record;
    record.text = reader.withDefault(u"text"_s, json::toString, QString());
    record.sourceMessageIds = reader.withDefault(u"sourceMessageIds"_s, json::toStringList, QStringList());
    return record;
}

QJsonObject MailAnalysisFactRecord::toJson() const
{
    return QJsonObject{{u"text"_s, text}, {u"sourceMessageIds"_s, json::fromStringList(sourceMessageIds)}};
}

namespace {

// Revision tokens arrive as text from newer services and as integers from older ones; anything
// else means the token is unknown, which must not cost the user the whole Overview page.
QString revisionText(const json::ObjectReader &reader, const QString &key, const QString &fallback)
{
    // Taking the raw value avoids the reader's typed access, which could fail on a mismatch. A
    // missing key gives an undefined value, which is neither string nor number and so ends at the
    // fallback.
    const QJsonValue value = reader.object().value(key);
    // Text is returned unchanged, even when empty; the fallback is not used for an empty token.
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        try {
            // Going through a 64-bit integer keeps the digits: 12345678 becomes "12345678",
            // whereas QString::number on the double would by default give "1.23457e+07". A number
            // that toInt64 rejects takes the fallback.
            return QString::number(json::toInt64(value));
        } catch (const JsonDecodingError &) {
            return fallback;
        }
    }
    return fallback;
}

// The cloud sends the conflict as an object, or as a bare flag when it has no details.
std::optional<InboxRoutingConflictRecord> readRoutingConflict(const json::ObjectReader &reader)
{
    const QJsonValue value = reader.object().value(u"routingConflict"_s);
    // An object with unreadable contents is treated as no conflict, so the rest of the analysis is
    // still usable.
    if (value.isObject()) {
        try {
            return InboxRoutingConflictRecord::fromJson(value);
        } catch (const JsonDecodingError &) {
            return std::nullopt;
        }
    }
    // A bare true becomes a record with two empty lists, which still tells callers that a conflict
    // exists. False, null, a missing key and other types all mean none.
    if (value.isBool() && value.toBool())
        return InboxRoutingConflictRecord();
    return std::nullopt;
}

} // namespace

// Headline, summary, rule label and explanation are compared through inbox::sameText, and facts
// through their own operator; the rest must match exactly. The id and both timestamps take part,
// so the same analysis stored again with a later updatedAt counts as changed.
bool MailAnalysisRecord::operator==(const MailAnalysisRecord &other) const
{
    return id == other.id && emailId == other.emailId && accountId == other.accountId
        && providerMessageId == other.providerMessageId && providerThreadId == other.providerThreadId
        && sourceRevision == other.sourceRevision && threadRevision == other.threadRevision
        && configurationRevision == other.configurationRevision && policyRevision == other.policyRevision
        && focusRevisions == other.focusRevisions && disposition == other.disposition
        && inbox::sameText(headline, other.headline) && inbox::sameText(summary, other.summary) && facts == other.facts
        && sourceMessageIds == other.sourceMessageIds && matchedFocusExternalKeys == other.matchedFocusExternalKeys
        && viewExternalKey == other.viewExternalKey && routingConflict == other.routingConflict
        && status == other.status && receivedAt == other.receivedAt && securityRisk == other.securityRisk
        && viewRevision == other.viewRevision && owningBotLabel == other.owningBotLabel
        && inbox::sameText(matchedRuleLabel, other.matchedRuleLabel) && inbox::sameText(explanation, other.explanation)
        && promptRevision == other.promptRevision && createdAt == other.createdAt && updatedAt == other.updatedAt;
}

// The order of reading matters: emailId must be set before providerMessageId and sourceMessageIds,
// and sourceRevision before threadRevision, because the later fields use the earlier ones as
// defaults. Moving a line up would make its default the still-empty field.
MailAnalysisRecord MailAnalysisRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailAnalysisRecord record;
    const std::optional<QString> id = reader.optionalString(u"id"_s);
    // An id that is present is kept as it is, even when empty. The conditional draws a fresh id
    // just when it is needed, while value_or would evaluate its argument each time.
    record.id = id ? *id : inbox::freshRecordId();
    record.emailId = reader.withDefault(u"emailId"_s, json::toString, QString());
    record.accountId = reader.withDefault(u"accountId"_s, json::toString, QString());
    record.providerMessageId = reader.withDefault(u"providerMessageId"_s, json::toString, record.emailId);
    record.providerThreadId = reader.optionalString(u"providerThreadId"_s);
    record.sourceRevision = revisionText(reader, u"sourceRevision"_s, QString());
    // With "sourceRevision": 7 and no usable "threadRevision", both tokens become "7". If neither
    // is usable, both are empty strings.
    record.threadRevision = revisionText(reader, u"threadRevision"_s, record.sourceRevision);
    record.configurationRevision = reader.withDefault(u"configurationRevision"_s, json::toInt64, qint64(0));
    record.policyRevision = reader.withDefault(u"policyRevision"_s, json::toInt64, qint64(0));
    record.focusRevisions = reader.withDefault(u"focusRevisions"_s, inbox::toInt64Map, QMap<QString, qint64>());
    record.disposition =
        reader.withDefault(u"disposition"_s, inbox::enumOrUnknown<InboxDisposition>, InboxDisposition::unknown);
    record.headline = reader.withDefault(u"headline"_s, json::toString, u"Email"_s);
    record.summary = reader.withDefault(u"summary"_s, json::toString, QString());
    record.facts = reader.withDefault(u"facts"_s, json::listOf(&MailAnalysisFactRecord::fromJson),
                                      QList<MailAnalysisFactRecord>());
    // Without the key, the message itself counts as the sole source: emailId "m1" gives the list
    // "m1". An empty list that was sent stays empty.
    record.sourceMessageIds =
        reader.withDefault(u"sourceMessageIds"_s, json::toStringList, QStringList{record.emailId});
    record.matchedFocusExternalKeys =
        reader.withDefault(u"matchedFocusExternalKeys"_s, json::toStringList, QStringList());
    record.viewExternalKey = reader.optionalString(u"viewExternalKey"_s);
    record.routingConflict = readRoutingConflict(reader);
    // A missing status means assessed, while a missing disposition above means unknown. The two
    // defaults are not interchangeable.
    record.status =
        reader.withDefault(u"status"_s, inbox::enumOrUnknown<InboxAnalysisStatus>, InboxAnalysisStatus::assessed);
    record.receivedAt = reader.optionalInt64(u"receivedAt"_s);
    record.securityRisk = reader.optionalString(u"securityRisk"_s);
    record.viewRevision = reader.optionalInt64(u"viewRevision"_s);
    record.owningBotLabel = reader.optionalString(u"owningBotLabel"_s);
    record.matchedRuleLabel = reader.optionalString(u"matchedRuleLabel"_s);
    record.explanation = reader.withDefault(u"explanation"_s, json::toString, QString());
    record.promptRevision = reader.optionalInt64(u"promptRevision"_s);
    record.createdAt = reader.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    record.updatedAt = reader.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return record;
}

QJsonObject MailAnalysisRecord::toJson() const
{
    // Defaults are written out as plain values, so reading the result no longer depends on the
    // fallbacks between fields. An id drawn by fromJson is included and survives the round trip.
    // Revision tokens go out as strings, even those that arrived as integers.
    QJsonObject object{
        {u"id"_s, id},
        {u"emailId"_s, emailId},
        {u"accountId"_s, accountId},
        {u"providerMessageId"_s, providerMessageId},
        {u"sourceRevision"_s, sourceRevision},
        {u"threadRevision"_s, threadRevision},
        {u"configurationRevision"_s, configurationRevision},
        {u"policyRevision"_s, policyRevision},
        {u"focusRevisions"_s, inbox::fromInt64Map(focusRevisions)},
        {u"disposition"_s, toRaw(disposition)},
        {u"headline"_s, headline},
        {u"summary"_s, summary},
        {u"facts"_s, json::fromList(facts, [](const MailAnalysisFactRecord &fact) { return fact.toJson(); })},
        {u"sourceMessageIds"_s, json::fromStringList(sourceMessageIds)},
        {u"matchedFocusExternalKeys"_s, json::fromStringList(matchedFocusExternalKeys)},
        {u"status"_s, toRaw(status)},
        {u"explanation"_s, explanation},
        {u"createdAt"_s, createdAt},
        {u"updatedAt"_s, updatedAt},
    };
    json::insertOptional(object, u"providerThreadId"_s, providerThreadId);
    json::insertOptional(object, u"viewExternalKey"_s, viewExternalKey);
    // A conflict that arrived as a bare true is written as an object with two empty lists, which
    // reads back as an equal record.
    json::insertOptional(object, u"routingConflict"_s, routingConflict,
                         [](const InboxRoutingConflictRecord &conflict) { return conflict.toJson(); });
    json::insertOptional(object, u"receivedAt"_s, receivedAt, json::fromInt64);
    json::insertOptional(object, u"securityRisk"_s, securityRisk);
    json::insertOptional(object, u"viewRevision"_s, viewRevision, json::fromInt64);
    json::insertOptional(object, u"owningBotLabel"_s, owningBotLabel);
    json::insertOptional(object, u"matchedRuleLabel"_s, matchedRuleLabel);
    json::insertOptional(object, u"promptRevision"_s, promptRevision, json::fromInt64);
    return object;
}

} // namespace halvic
