#include "EmailMessageProjection.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Maps a UTF-16 unit so that unit order equals code point order: surrogates (which only occur
// for code points above U+FFFF) move above U+E000..U+FFFF.
constexpr char32_t scalarOrderKey(char16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return char32_t(unit) + 0x2000;
    if (unit >= 0xE000)
        return char32_t(unit) - 0x800;
    return unit;
}

} // namespace

int compareByUnicodeScalars(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t ua = a[i].unicode();
        const char16_t ub = b[i].unicode();
        if (ua != ub)
            return scalarOrderKey(ua) < scalarOrderKey(ub) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EmailMessageProjection::precedes(const EmailMessageProjection &a, const EmailMessageProjection &b,
                                      bool oldestFirst)
{
    if (a.receivedAt != b.receivedAt)
        return oldestFirst ? a.receivedAt < b.receivedAt : a.receivedAt > b.receivedAt;
    return compareByUnicodeScalars(a.id, b.id) < 0;
}

EmailMessageProjection EmailMessageProjection::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailMessageProjection message;
    message.id = reader.string(u"id"_s);
    message.provider = reader.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    message.accountId = reader.string(u"accountId"_s);
    message.providerMessageId = reader.string(u"providerMessageId"_s);
    message.inReplyToProviderMessageId = reader.optionalString(u"inReplyToProviderMessageId"_s);
    message.providerThreadId = reader.string(u"providerThreadId"_s);
    message.sender = reader.string(u"sender"_s);
    message.recipients = reader.stringList(u"recipients"_s);
    message.ccRecipients = reader.withDefault(u"ccRecipients"_s, json::toStringList, QStringList());
    message.subject = reader.string(u"subject"_s);
    message.snippet = reader.string(u"snippet"_s);
    message.bodyPreview = reader.optionalString(u"bodyPreview"_s);
    message.receivedAt = reader.date(u"receivedAt"_s);
    message.isUnread = reader.boolean(u"isUnread"_s);
    message.isFlagged = reader.boolean(u"isFlagged"_s);
    message.labels = reader.stringList(u"labels"_s);
    message.hasAttachments = reader.boolean(u"hasAttachments"_s);
    message.attachmentHints = reader.stringList(u"attachmentHints"_s);
    return message;
}

QJsonObject EmailMessageProjection::toJson() const
{
    QJsonObject object;
    object.insert(u"id"_s, id);
    object.insert(u"provider"_s, toRaw(provider));
    object.insert(u"accountId"_s, accountId);
    object.insert(u"providerMessageId"_s, providerMessageId);
    json::insertOptional(object, u"inReplyToProviderMessageId"_s, inReplyToProviderMessageId);
    object.insert(u"providerThreadId"_s, providerThreadId);
    object.insert(u"sender"_s, sender);
    object.insert(u"recipients"_s, json::fromStringList(recipients));
    object.insert(u"ccRecipients"_s, json::fromStringList(ccRecipients));
    object.insert(u"subject"_s, subject);
    object.insert(u"snippet"_s, snippet);
    json::insertOptional(object, u"bodyPreview"_s, bodyPreview);
    object.insert(u"receivedAt"_s, json::fromDate(receivedAt));
    object.insert(u"isUnread"_s, isUnread);
    object.insert(u"isFlagged"_s, isFlagged);
    object.insert(u"labels"_s, json::fromStringList(labels));
    object.insert(u"hasAttachments"_s, hasAttachments);
    object.insert(u"attachmentHints"_s, json::fromStringList(attachmentHints));
    return object;
}

} // namespace halvic
