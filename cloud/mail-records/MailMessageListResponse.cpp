#include "MailMessageListResponse.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// A whole number of milliseconds whose instant lies outside the range every store reads back.
bool isUnsupportedTime(const QJsonValue &value)
{
    try {
        json::toInt64(value);
    } catch (const JsonDecodingError &) {
        return false; // not an integer at all: the message's own decoding refuses it
    }
    try {
        mailjson::toEpochMilliseconds(value);
    } catch (const JsonDecodingError &) {
        return true;
    }
    return false;
}

/// The messages of a page. One whose time of receipt no store could read back is left out, so a
/// single hostile date cannot keep the rest of the page (and with it the mailbox) from arriving;
/// any other bad message fails the page.
QList<MailMessageDto> messagesOf(const QJsonValue &value)
{
    const QJsonArray array = json::toArray(value);
    QList<MailMessageDto> messages;
    messages.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QJsonValue element = array.at(index);
        if (element.isObject() && isUnsupportedTime(element.toObject().value(u"receivedAt"_s)))
            continue;
        try {
            messages.append(MailMessageDto::fromJson(element));
        } catch (const JsonDecodingError &error) {
            throw error.under(QStringLiteral("[%1]").arg(index));
        }
    }
    return messages;
}

} // namespace

MailMessageListResponse MailMessageListResponse::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailMessageListResponse page;
    page.items = r.withDefault(u"items"_s, messagesOf, QList<MailMessageDto>());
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
    page.items = r.withDefault(u"items"_s, messagesOf, QList<MailMessageDto>());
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
    batch.items = r.withDefault(u"items"_s, messagesOf, QList<MailMessageDto>());
    batch.missingIds = r.withDefault(u"missingIds"_s, json::toStringList, QStringList());
    return batch;
}

QJsonObject MailBatchGetResponse::toJson() const
{
    return QJsonObject{{u"items"_s, mailjson::fromRecords(items)}, {u"missingIds"_s, json::fromStringList(missingIds)}};
}

} // namespace halvic
