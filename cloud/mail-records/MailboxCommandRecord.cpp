/*
 * Decodes, checks and interprets the cloud's record of a mailbox change, and encodes it back to
 * JSON. Decoding does not test the action, status and projection words; `isValid` does that as a
 * separate step, so a caller has to run it before relying on a decoded record. `Source::isApplied`
 * is the test that validation, `appliedEmailIds` and `issues` share, so each source ends up in
 * exactly one of the last two. The undo window is a value of its own, compared with a date in
 * whole milliseconds.
 */
#include "MailboxCommandRecord.h"

#include "MailRecordJson.h"
#include "foundation/IsOneOf.h"

#include <QtCore/QSet>

#include <algorithm>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The one action with rules of its own: it calls for schema version 2 and for `requestedIsRead` in
// each source.
const QString setReadState = u"set_read_state"_s;

bool isNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Takes the command's action as well, because whether `requestedIsRead` is needed depends on it
// and a source does not hold it.
bool isValidSource(const MailboxCommandRecord::Source &source, const QString &action)
{
    if (source.emailId.isEmpty())
        return false;
    if (!isOneOf(source.status, {u"pending", u"confirmed", u"skipped", u"failed", u"uncertain"}))
        return false;
    if (!isOneOf(source.projection, {u"pending", u"applied", u"superseded"}))
        return false;
    // Tests that a value is present, not that it is true: a request to mark a message unread holds
    // false and passes.
    if (action == setReadState && !source.requestedIsRead)
        return false;
    // Only an applied source must name its account and message. One that is confirmed while its
    // projection is still pending passes without them.
    if (source.isApplied() && !(isNonEmpty(source.accountId) && isNonEmpty(source.providerMessageId)))
        return false;
    return true;
}

// Milliseconds since 1970 truncated toward zero. Dates beyond the 64-bit range saturate, which
// keeps the comparison with `expiresAt` meaningful instead of overflowing.
std::optional<qint64> truncatedEpochMilliseconds(Date date)
{
    // Truncation drops the fraction on either side of zero: 1.2345 seconds gives 1234, and -1.2345
    // seconds gives -1234.
    const double milliseconds = std::trunc(date.secondsSince1970() * 1000.0);
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // where the result is undefined.
    if (std::isnan(milliseconds))
        return std::nullopt;
    // 2^63 is exact as a double, while the largest qint64 (2^63 - 1) is not and would round up to
    // it. The upper test therefore uses >= against 2^63.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (milliseconds >= limit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, because -2^63 itself fits in a qint64.
    if (milliseconds < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(milliseconds);
}

} // namespace

bool MailboxCommandRecord::Source::isApplied() const
{
    // Neither word is enough alone: "confirmed" speaks for the provider, "applied" for the
    // projection.
    return status == u"confirmed"_s && projection == u"applied"_s;
}

MailboxCommandRecord::Source MailboxCommandRecord::Source::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Source source;
    source.emailId = r.string(u"emailId"_s);
    source.accountId = r.optionalString(u"accountId"_s);
    source.providerMessageId = r.optionalString(u"providerMessageId"_s);
    source.newProviderMessageId = r.optionalString(u"newProviderMessageId"_s);
    source.confirmedAt = r.optionalInt64(u"confirmedAt"_s);
    source.requestedIsRead = r.optionalBoolean(u"requestedIsRead"_s);
    source.status = r.string(u"status"_s);
    source.reason = r.optionalString(u"reason"_s);
    source.projection = r.string(u"projection"_s);
    return source;
}

QJsonObject MailboxCommandRecord::Source::toJson() const
{
    QJsonObject o{{u"emailId"_s, emailId}, {u"status"_s, status}, {u"projection"_s, projection}};
    json::insertOptional(o, u"accountId"_s, accountId);
    json::insertOptional(o, u"providerMessageId"_s, providerMessageId);
    json::insertOptional(o, u"newProviderMessageId"_s, newProviderMessageId);
    json::insertOptional(o, u"confirmedAt"_s, confirmedAt, json::fromInt64);
    json::insertOptional(o, u"requestedIsRead"_s, requestedIsRead, mailjson::fromBool);
    json::insertOptional(o, u"reason"_s, reason);
    return o;
}

bool MailboxCommandRecord::isValid() const
{
    // An unknown action needs version 1 to get past the first test; it fails at the action test.
    if (schemaVersion != (action == setReadState ? 2 : 1))
        return false;
    if (id.isEmpty() || operationId.isEmpty())
        return false;
    // Revisions count from 1, so the default of 0 in a record that was never filled is rejected.
    if (revision <= 0)
        return false;
    if (!isOneOf(action, {u"archive", u"trash", u"junk", u"unarchive", u"set_read_state"}))
        return false;
    if (!isOneOf(status, {u"pending", u"executing", u"confirmed", u"partial", u"failed", u"uncertain"}))
        return false;
    // Needed on its own, since `all_of` below is true for an empty list and the record would pass
    // without any source.
    if (sources.isEmpty())
        return false;
    QSet<QString> emailIds;
    for (const Source &source : sources)
        emailIds.insert(source.emailId);
    // A repeated id makes the set smaller than the list: sources a, b, a leave 2 ids against 3
    // sources. Later code can thus take `emailId` as unique within a valid record.
    if (emailIds.size() != sources.size())
        return false;
    return std::all_of(sources.begin(), sources.end(),
                       [this](const Source &source) { return isValidSource(source, action); });
}

// Any other word, an unknown one included, counts as no longer pending.
bool MailboxCommandRecord::isPending() const
{
    return status == u"pending"_s || status == u"executing"_s;
}

QStringList MailboxCommandRecord::appliedEmailIds() const
{
    QStringList ids;
    for (const Source &source : sources) {
        if (source.isApplied())
            ids.append(source.emailId);
    }
    return ids;
}

// Gives each unapplied source a coarse status and a reason. The reason comes from the projection
// first, then from a confirmed status, then from the cloud's own text, and last from the status
// word: a source that is "uncertain" with no reason given reports "uncertain".
QList<MailBatchActionIssue> MailboxCommandRecord::issues() const
{
    QList<MailBatchActionIssue> result;
    for (const Source &source : sources) {
        if (source.isApplied())
            continue;
        MailBatchActionIssue issue;
        // Everything but "skipped" becomes failed, even a source that is pending or is confirmed
        // but not yet projected; only the reason tells those apart.
        issue.status = source.status == u"skipped"_s ? MailBatchActionIssue::Status::skipped
                                                     : MailBatchActionIssue::Status::failed;
        issue.detail.emailId = source.emailId;
        // A superseded projection means a newer observation of the provider won locally, which
        // explains the state better than anything the cloud said about the command itself.
        if (source.projection == u"superseded"_s)
            issue.detail.reason = u"newer_provider_observation_preserved"_s;
        else if (source.status == u"confirmed"_s)
            issue.detail.reason = u"local_projection_pending"_s;
        else
            issue.detail.reason = source.reason.value_or(source.status);
        result.append(issue);
    }
    return result;
}

MailboxCommandRecord MailboxCommandRecord::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailboxCommandRecord record;
    record.schemaVersion = r.int64(u"schemaVersion"_s);
    record.id = r.string(u"id"_s);
    record.operationId = r.string(u"operationId"_s);
    record.action = r.string(u"action"_s);
    record.revision = r.int64(u"revision"_s);
    record.status = r.string(u"status"_s);
    record.createdAt = r.int64(u"createdAt"_s);
    record.updatedAt = r.int64(u"updatedAt"_s);
    record.sources = r.required(u"sources"_s, mailjson::recordsOf<Source>());
    return record;
}

QJsonObject MailboxCommandRecord::toJson() const
{
    return QJsonObject{{u"schemaVersion"_s, schemaVersion},
                       {u"id"_s, id},
                       {u"operationId"_s, operationId},
                       {u"action"_s, action},
                       {u"revision"_s, revision},
                       {u"status"_s, status},
                       {u"createdAt"_s, createdAt},
                       {u"updatedAt"_s, updatedAt},
                       {u"sources"_s, mailjson::fromRecords(sources)}};
}

bool MailboxUndoAvailability::isCurrent(Date date) const
{
    // A window without an end counts as closed, even when the cloud calls it available.
    if (!available || !expiresAt)
        return false;
    const std::optional<qint64> now = truncatedEpochMilliseconds(date);
    // Strict, so the end itself is outside. With `expiresAt` 5000, a date at 4999.9 ms truncates
    // to 4999 and is current, while 5000 is not. A NaN date has no count and is never current.
    return now && *now < *expiresAt;
}

MailboxUndoAvailability MailboxUndoAvailability::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailboxUndoAvailability undo;
    undo.available = r.boolean(u"available"_s);
    undo.expiresAt = r.optionalInt64(u"expiresAt"_s);
    undo.reason = r.optionalString(u"reason"_s);
    return undo;
}

QJsonObject MailboxUndoAvailability::toJson() const
{
    QJsonObject o{{u"available"_s, available}};
    json::insertOptional(o, u"expiresAt"_s, expiresAt, json::fromInt64);
    json::insertOptional(o, u"reason"_s, reason);
    return o;
}

MailboxCommandResponse MailboxCommandResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailboxCommandResponse response;
    response.command = r.required(u"command"_s, &MailboxCommandRecord::fromJson);
    response.undoAvailability = r.required(u"undoAvailability"_s, &MailboxUndoAvailability::fromJson);
    return response;
}

QJsonObject MailboxCommandResponse::toJson() const
{
    return QJsonObject{{u"command"_s, command.toJson()}, {u"undoAvailability"_s, undoAvailability.toJson()}};
}

} // namespace halvic
