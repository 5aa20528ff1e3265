#include "EmailSyncRun.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(EmailSyncStatus status)
{
    switch (status) {
    case EmailSyncStatus::idle: return u"idle"_s;
    case EmailSyncStatus::syncing: return u"syncing"_s;
    case EmailSyncStatus::succeeded: return u"succeeded"_s;
    case EmailSyncStatus::partialFailure: return u"partialFailure"_s;
    case EmailSyncStatus::failed: return u"failed"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailSyncStatus> fromRaw<EmailSyncStatus>(const QString &raw)
{
    for (EmailSyncStatus status : allCases<EmailSyncStatus>()) {
        if (raw == toRaw(status))
            return status;
    }
    return std::nullopt;
}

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
    QJsonObject object;
    object.insert(u"id"_s, id);
    object.insert(u"provider"_s, toRaw(provider));
    object.insert(u"accountId"_s, accountId);
    object.insert(u"status"_s, toRaw(status));
    json::insertOptional(object, u"cursor"_s, cursor);
    object.insert(u"startedAt"_s, json::fromDate(startedAt));
    json::insertOptional(object, u"completedAt"_s, completedAt, json::fromDate);
    json::insertOptional(object, u"lastSuccessAt"_s, lastSuccessAt, json::fromDate);
    object.insert(u"progressMessage"_s, progressMessage);
    json::insertOptional(object, u"errorMessage"_s, errorMessage);
    object.insert(u"fetchedThreadCount"_s, fetchedThreadCount);
    return object;
}

} // namespace halvic
