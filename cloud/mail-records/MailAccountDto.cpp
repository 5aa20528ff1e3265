/*
 * Maps one connected mail account between the cloud's JSON and a plain struct. Four strings are
 * required and everything else is optional, so a missing detail stays distinguishable from a real
 * value. Reading and writing list the keys separately, so a new field has to be added to both.
 */
#include "MailAccountDto.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailAccountDto MailAccountDto::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailAccountDto account;
    // Provider and status stay plain strings here, so a word this client does not know is kept
    // instead of rejected.
    account.id = r.string(u"id"_s);
    account.provider = r.string(u"provider"_s);
    account.email = r.string(u"email"_s);
    account.name = r.optionalString(u"name"_s);
    account.status = r.string(u"status"_s);
    account.lastSyncAt = r.optionalInt64(u"lastSyncAt"_s);
    account.lastError = r.optionalString(u"lastError"_s);
    account.syncCursorKind = r.optionalString(u"syncCursorKind"_s);
    account.disconnectedAt = r.optionalInt64(u"disconnectedAt"_s);
    account.lastAttemptAt = r.optionalInt64(u"lastAttemptAt"_s);
    account.lastSuccessAt = r.optionalInt64(u"lastSuccessAt"_s);
    account.lastFullListingAt = r.optionalInt64(u"lastFullListingAt"_s);
    account.lastErrorAt = r.optionalInt64(u"lastErrorAt"_s);
    // No default is filled in: an absent count stays empty and is not the same as 0, which says
    // there were no failures.
    account.consecutiveFailures = r.optionalInt64(u"consecutiveFailures"_s);
    // Three states are possible: true, false, and empty when the reply does not say.
    account.needsReconnect = r.optionalBoolean(u"needsReconnect"_s);
    return account;
}

QJsonObject MailAccountDto::toJson() const
{
    // Only the four required fields go in unconditionally; they are the same four that `fromJson`
    // demands, so written output can be read back.
    QJsonObject o{{u"id"_s, id}, {u"provider"_s, provider}, {u"email"_s, email}, {u"status"_s, status}};
    json::insertOptional(o, u"name"_s, name);
    json::insertOptional(o, u"lastSyncAt"_s, lastSyncAt, json::fromInt64);
    json::insertOptional(o, u"lastError"_s, lastError);
    json::insertOptional(o, u"syncCursorKind"_s, syncCursorKind);
    json::insertOptional(o, u"disconnectedAt"_s, disconnectedAt, json::fromInt64);
    json::insertOptional(o, u"lastAttemptAt"_s, lastAttemptAt, json::fromInt64);
    json::insertOptional(o, u"lastSuccessAt"_s, lastSuccessAt, json::fromInt64);
    json::insertOptional(o, u"lastFullListingAt"_s, lastFullListingAt, json::fromInt64);
    json::insertOptional(o, u"lastErrorAt"_s, lastErrorAt, json::fromInt64);
    json::insertOptional(o, u"consecutiveFailures"_s, consecutiveFailures, json::fromInt64);
    json::insertOptional(o, u"needsReconnect"_s, needsReconnect, mailjson::fromBool);
    return o;
}

} // namespace halvic
