/*
 * Converts a cloud draft between JSON and its struct. Decoding fills in defaults for missing keys,
 * and encoding writes those values back as ordinary ones, so the output no longer shows which keys
 * the input lacked. Fields held as optionals keep that difference in the struct.
 */
#include "MailDraftItem.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailDraftItem MailDraftItem::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailDraftItem draft;
    draft.id = r.string(u"id"_s);
    draft.accountId = r.optionalString(u"accountId"_s);
    draft.attachments =
        r.withDefault(u"attachments"_s, mailjson::recordsOf<MailAttachmentUpload>(), QList<MailAttachmentUpload>());
    draft.bcc = r.withDefault(u"bcc"_s, json::toStringList, QStringList());
    draft.bodyHtml = r.optionalString(u"bodyHtml"_s);
    draft.bodyText = r.optionalString(u"bodyText"_s);
    draft.cc = r.withDefault(u"cc"_s, json::toStringList, QStringList());
    draft.contentFetched = r.withDefault(u"contentFetched"_s, json::toBool, false);
    draft.createdAt = r.withDefault(u"createdAt"_s, json::toInt64, qint64(0));
    // This default lives only in the decoder: a draft built in code starts with an empty kind, not
    // "new". The same goes for status and "draft" below.
    draft.kind = r.withDefault(u"kind"_s, json::toString, u"new"_s);
    draft.providerRevision = r.optionalString(u"providerRevision"_s);
    draft.replyToEmailId = r.optionalString(u"replyToEmailId"_s);
    draft.status = r.withDefault(u"status"_s, json::toString, u"draft"_s);
    draft.subject = r.withDefault(u"subject"_s, json::toString, QString());
    draft.to = r.withDefault(u"to"_s, json::toStringList, QStringList());
    draft.updatedAt = r.withDefault(u"updatedAt"_s, json::toInt64, qint64(0));
    return draft;
}

QJsonObject MailDraftItem::toJson() const
{
    // These keys are written whatever their value. A draft decoded from an id alone is written
    // with kind "new", status "draft", empty lists and both times 0.
    QJsonObject o{{u"id"_s, id},
                  {u"attachments"_s, mailjson::fromRecords(attachments)},
                  {u"bcc"_s, json::fromStringList(bcc)},
                  {u"cc"_s, json::fromStringList(cc)},
                  {u"contentFetched"_s, contentFetched},
                  {u"createdAt"_s, createdAt},
                  {u"kind"_s, kind},
                  {u"status"_s, status},
                  {u"subject"_s, subject},
                  {u"to"_s, json::fromStringList(to)},
                  {u"updatedAt"_s, updatedAt}};
    // The remaining fields may hold no value, so they go through insertOptional instead of the
    // initializer above.
    json::insertOptional(o, u"accountId"_s, accountId);
    json::insertOptional(o, u"bodyHtml"_s, bodyHtml);
    json::insertOptional(o, u"bodyText"_s, bodyText);
    json::insertOptional(o, u"providerRevision"_s, providerRevision);
    json::insertOptional(o, u"replyToEmailId"_s, replyToEmailId);
    return o;
}

} // namespace halvic
