/*
 * Converts a sync run and its status to and from JSON, and gives the status a display text. A
 * status has two separate texts: toRaw yields the one that is stored and that fromRaw looks up
 * again, label the one for people to read. Output keys come from writeFields, input keys from
 * fromJson, and the two lists must match.
 */
#include "EmailSyncRun.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

// These texts are written into records, so changing one breaks the reading of runs already stored.
QString toRaw(EmailSyncStatus status)
{
    switch (status) {
    case EmailSyncStatus::idle: return u"idle"_s;
    case EmailSyncStatus::syncing: return u"syncing"_s;
    case EmailSyncStatus::succeeded: return u"succeeded"_s;
    case EmailSyncStatus::partialFailure: return u"partialFailure"_s;
    case EmailSyncStatus::failed: return u"failed"_s;
    }
    // Reaching this point is undefined behaviour in a release build, so a new status needs a case
    // above.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailSyncStatus> fromRaw<EmailSyncStatus>(const QString &raw)
{
    return rawCase<EmailSyncStatus>(raw, allCases<EmailSyncStatus>());
}

// Nothing here parses these texts back, so they can be reworded without touching stored runs.
QString label(EmailSyncStatus status)
{
    switch (status) {
    case EmailSyncStatus::idle: return u"Idle"_s;
    case EmailSyncStatus::syncing: return u"Syncing"_s;
    case EmailSyncStatus::succeeded: return u"Synced"_s;
    case EmailSyncStatus::partialFailure: return u"Partial"_s;
    case EmailSyncStatus::failed: return u"Failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

EmailSyncRun EmailSyncRun::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailSyncRun run;
    run.id = reader.string(u"id"_s);
    run.provider = reader.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    run.accountId = reader.string(u"accountId"_s);
    run.status = reader.required(u"status"_s, json::enumeration(fromRaw<EmailSyncStatus>));
    run.cursor = reader.optionalString(u"cursor"_s);
    run.startedAt = reader.date(u"startedAt"_s);
    run.completedAt = reader.optionalDate(u"completedAt"_s);
    run.lastSuccessAt = reader.optionalDate(u"lastSuccessAt"_s);
    run.progressMessage = reader.string(u"progressMessage"_s);
    run.errorMessage = reader.optionalString(u"errorMessage"_s);
    run.fetchedThreadCount = reader.int64(u"fetchedThreadCount"_s);
    return run;
}

QJsonObject EmailSyncRun::toJson() const
{
    return json::TreeOut::of(*this);
}

template<typename Out>
void EmailSyncRun::writeFields(Out &out) const
{
    out.field(u"id"_s, id);
    out.field(u"provider"_s, toRaw(provider));
    out.field(u"accountId"_s, accountId);
    out.field(u"status"_s, toRaw(status));
    // The keys written through optional are the ones fromJson reads through its optional calls; a
    // key that changes between required and optional has to change on both sides.
    out.optional(u"cursor"_s, cursor);
    out.field(u"startedAt"_s, startedAt);
    out.optional(u"completedAt"_s, completedAt);
    out.optional(u"lastSuccessAt"_s, lastSuccessAt);
    out.field(u"progressMessage"_s, progressMessage);
    out.optional(u"errorMessage"_s, errorMessage);
    out.field(u"fetchedThreadCount"_s, fetchedThreadCount);
}

template void EmailSyncRun::writeFields(json::TreeOut &) const;
template void EmailSyncRun::writeFields(json::StreamOut &) const;

} // namespace halvic
