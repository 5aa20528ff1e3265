#include "MailMessageListResponse.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailMessageListResponse MailMessageListResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailMessageListResponse page;
    page.items = r.withDefault(u"items"_s, mailjson::recordsOf<MailMessageDto>(), QList<MailMessageDto>());
    page.nextCursor = r.optionalString(u"nextCursor"_s);
    page.serverTime = r.withDefault(u"serverTime"_s, json::toInt64, qint64(0));
    page.indexFreshAsOf = r.optionalInt64(u"indexFreshAsOf"_s);
    return page;
}

QJsonObject MailMessageListResponse::toJson() const
{
    QJsonObject o{{u"items"_s, mailjson::fromRecords(items)}, {u"serverTime"_s, serverTime}};
    json::insertOptional(o, u"nextCursor"_s, nextCursor);
    json::insertOptional(o, u"indexFreshAsOf"_s, indexFreshAsOf, json::fromInt64);
    return o;
}

MailDeltaResponse MailDeltaResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailDeltaResponse page;
    page.items = r.withDefault(u"items"_s, mailjson::recordsOf<MailMessageDto>(), QList<MailMessageDto>());
    page.removedIds = r.withDefault(u"removedIds"_s, json::toStringList, QStringList());
    page.nextCursor = r.optionalString(u"nextCursor"_s);
    page.nextSince = r.optionalInt64(u"nextSince"_s);
    page.serverTime = r.withDefault(u"serverTime"_s, json::toInt64, qint64(0));
    page.resyncRequired = r.withDefault(u"resyncRequired"_s, json::toBool, false);
    page.indexFreshAsOf = r.optionalInt64(u"indexFreshAsOf"_s);
    return page;
}

QJsonObject MailDeltaResponse::toJson() const
{
    QJsonObject o{{u"items"_s, mailjson::fromRecords(items)},
                  {u"removedIds"_s, json::fromStringList(removedIds)},
                  {u"serverTime"_s, serverTime},
                  {u"resyncRequired"_s, resyncRequired}};
    json::insertOptional(o, u"nextCursor"_s, nextCursor);
    json::insertOptional(o, u"nextSince"_s, nextSince, json::fromInt64);
    json::insertOptional(o, u"indexFreshAsOf"_s, indexFreshAsOf, json::fromInt64);
    return o;
}

MailBatchGetResponse MailBatchGetResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailBatchGetResponse batch;
    batch.items = r.withDefault(u"items"_s, mailjson::recordsOf<MailMessageDto>(), QList<MailMessageDto>());
    batch.missingIds = r.withDefault(u"missingIds"_s, json::toStringList, QStringList());
    return batch;
}

QJsonObject MailBatchGetResponse::toJson() const
{
    return QJsonObject{{u"items"_s, mailjson::fromRecords(items)}, {u"missingIds"_s, json::fromStringList(missingIds)}};
}

} // namespace halvic
