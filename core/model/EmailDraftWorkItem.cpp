/*
 * Turns drafts and their attachments into JSON and back, and supplies the stored words and visible
 * labels of a draft's kind and status. Reading goes through fromJson, which fills a default-built
 * struct key by key. Writing has one key list per struct, the writeFields template, which serves
 * both a JSON tree, through toJson, and a stream. The key names in fromJson and writeFields must
 * agree, because nothing here checks one against the other.
 */
#include "EmailDraftWorkItem.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(EmailCompositionKind kind)
{
    // These words are what writeFields stores and fromRaw must recognise, so changing one leaves
    // drafts already stored under the old word unreadable as that kind.
    switch (kind) {
    case EmailCompositionKind::newMessage: return u"newMessage"_s;
    case EmailCompositionKind::reply: return u"reply"_s;
    case EmailCompositionKind::replyAll: return u"replyAll"_s;
    case EmailCompositionKind::forward: return u"forward"_s;
    case EmailCompositionKind::preparedReply: return u"preparedReply"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailCompositionKind> fromRaw<EmailCompositionKind>(const QString &raw)
{
    // The candidates come from the CaseList in the header, so a new kind must be added there as
    // well as to the switches; the compiler does not notice if it is left out of that list.
    return rawCase<EmailCompositionKind>(raw, allCases<EmailCompositionKind>());
}

QString label(EmailCompositionKind kind)
{
    // Labels are for display and are not accepted back: preparedReply is stored as "preparedReply"
    // but shown as "Prepared Reply".
    switch (kind) {
    case EmailCompositionKind::newMessage: return u"New Message"_s;
    case EmailCompositionKind::reply: return u"Reply"_s;
    case EmailCompositionKind::replyAll: return u"Reply All"_s;
    case EmailCompositionKind::forward: return u"Forward"_s;
    case EmailCompositionKind::preparedReply: return u"Prepared Reply"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString toRaw(EmailDraftStatus status)
{
    switch (status) {
    case EmailDraftStatus::prepared: return u"prepared"_s;
    case EmailDraftStatus::approved: return u"approved"_s;
    case EmailDraftStatus::sending: return u"sending"_s;
    case EmailDraftStatus::uncertain: return u"uncertain"_s;
    case EmailDraftStatus::sent: return u"sent"_s;
    case EmailDraftStatus::failed: return u"failed"_s;
    case EmailDraftStatus::rejected: return u"rejected"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailDraftStatus> fromRaw<EmailDraftStatus>(const QString &raw)
{
    return rawCase<EmailDraftStatus>(raw, allCases<EmailDraftStatus>());
}

QString label(EmailDraftStatus status)
{
    switch (status) {
    case EmailDraftStatus::prepared: return u"Prepared"_s;
    case EmailDraftStatus::approved: return u"Approved"_s;
    case EmailDraftStatus::sending: return u"Sending"_s;
    // The one status whose label uses different words from its stored form, "uncertain".
    case EmailDraftStatus::uncertain: return u"Send unconfirmed"_s;
    case EmailDraftStatus::sent: return u"Sent"_s;
    case EmailDraftStatus::failed: return u"Failed"_s;
    case EmailDraftStatus::rejected: return u"Rejected"_s;
    }
    Q_UNREACHABLE();
    return {};
}

EmailDraftAttachment EmailDraftAttachment::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailDraftAttachment attachment;
    attachment.id = reader.string(u"id"_s);
    attachment.fileName = reader.string(u"fileName"_s);
    attachment.contentType = reader.string(u"contentType"_s);
    attachment.size = reader.int64(u"size"_s);
    attachment.localFilePath = reader.string(u"localFilePath"_s);
    // The optional readers keep an absent value apart from an empty one, so an attachment without
    // an upload id stays nullopt instead of getting an empty string.
    attachment.uploadId = reader.optionalString(u"uploadId"_s);
    attachment.localProtectionVersion = reader.optionalInt64(u"localProtectionVersion"_s);
    return attachment;
}

QJsonObject EmailDraftAttachment::toJson() const
{
    // The tree is filled by writeFields, so a key added there reaches both this result and the
    // streamed form.
    return json::TreeOut::of(*this);
}

// A new field needs a line here and one in fromJson. If it is missing here, the value is lost on
// the next save; if it is missing there, it falls back to the member's default on load.
template<typename Out>
void EmailDraftAttachment::writeFields(Out &out) const
{
    out.field(u"id"_s, id);
    out.field(u"fileName"_s, fileName);
    out.field(u"contentType"_s, contentType);
    out.field(u"size"_s, size);
    out.field(u"localFilePath"_s, localFilePath);
    out.optional(u"uploadId"_s, uploadId);
    out.optional(u"localProtectionVersion"_s, localProtectionVersion);
}

// The template body is visible only in this source file, so other files can link against
// writeFields only for the output types instantiated here. A further output type needs its own
// line.
template void EmailDraftAttachment::writeFields(json::TreeOut &) const;
template void EmailDraftAttachment::writeFields(json::StreamOut &) const;

EmailDraftWorkItem EmailDraftWorkItem::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailDraftWorkItem draft;
    draft.id = reader.string(u"id"_s);
    draft.sourceThreadID = reader.string(u"sourceThreadID"_s);
    draft.sourceMessageID = reader.optionalString(u"sourceMessageID"_s);
    draft.sourceProviderMessageID = reader.optionalString(u"sourceProviderMessageID"_s);
    draft.sourceProviderThreadID = reader.optionalString(u"sourceProviderThreadID"_s);
    // No fallback is given for kind, provider or status, unlike emailDestinationFromJson, which
    // replaces an unknown word with feed. The struct's defaults, such as newMessage and imap, are
    // therefore not a substitute for an unknown word.
    draft.kind = reader.required(u"kind"_s, json::enumeration(fromRaw<EmailCompositionKind>));
    draft.provider = reader.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    draft.accountId = reader.string(u"accountId"_s);
    draft.to = reader.stringList(u"to"_s);
    draft.cc = reader.stringList(u"cc"_s);
    draft.bcc = reader.stringList(u"bcc"_s);
    draft.subject = reader.string(u"subject"_s);
    draft.plainText = reader.string(u"plainText"_s);
    draft.htmlBody = reader.optionalString(u"htmlBody"_s);
    // Each element goes through EmailDraftAttachment::fromJson. The key is read as required even
    // for a draft with no attachments, which is why writeFields does not write the list as
    // optional.
    draft.attachments = reader.required(u"attachments"_s, json::listOf(&EmailDraftAttachment::fromJson));
    draft.providerDraftID = reader.optionalString(u"providerDraftID"_s);
    draft.providerRevision = reader.optionalString(u"providerRevision"_s);
    draft.sendOperationID = reader.optionalString(u"sendOperationID"_s);
    // The send fields are independent optionals here: nothing checks that an origin comes with an
    // operation id, so code using them must test each one.
    draft.sendOrigin = reader.optional(u"sendOrigin"_s, &HalvicProductOperationOrigin::fromJson);
    draft.sendRetryOf = reader.optionalString(u"sendRetryOf"_s);
    draft.sentProviderMessageID = reader.optionalString(u"sentProviderMessageID"_s);
    draft.contextSummary = reader.string(u"contextSummary"_s);
    draft.evidencePaths = reader.stringList(u"evidencePaths"_s);
    // The status is restored as stored. A draft saved while sending loads as sending again, and
    // settling what became of that send is left to the caller.
    draft.status = reader.required(u"status"_s, json::enumeration(fromRaw<EmailDraftStatus>));
    draft.requiresApproval = reader.boolean(u"requiresApproval"_s);
    draft.errorMessage = reader.optionalString(u"errorMessage"_s);
    draft.updatedAt = reader.date(u"updatedAt"_s);
    return draft;
}

QJsonObject EmailDraftWorkItem::toJson() const
{
    return json::TreeOut::of(*this);
}

// Keys are written in the order in which fromJson reads them, which makes it easy to compare the
// two lists when a field is added.
template<typename Out>
void EmailDraftWorkItem::writeFields(Out &out) const
{
    out.field(u"id"_s, id);
    out.field(u"sourceThreadID"_s, sourceThreadID);
    out.optional(u"sourceMessageID"_s, sourceMessageID);
    out.optional(u"sourceProviderMessageID"_s, sourceProviderMessageID);
    out.optional(u"sourceProviderThreadID"_s, sourceProviderThreadID);
    // Enums are written as their toRaw word, not as a number, so reordering the enumerators does
    // not change the meaning of stored drafts.
    out.field(u"kind"_s, toRaw(kind));
    out.field(u"provider"_s, toRaw(provider));
    out.field(u"accountId"_s, accountId);
    out.field(u"to"_s, to);
    out.field(u"cc"_s, cc);
    out.field(u"bcc"_s, bcc);
    out.field(u"subject"_s, subject);
    out.field(u"plainText"_s, plainText);
    out.optional(u"htmlBody"_s, htmlBody);
    // Attachments are structs with keys of their own, so they go out through records, while plain
    // string lists such as the recipients use field.
    out.records(u"attachments"_s, attachments);
    out.optional(u"providerDraftID"_s, providerDraftID);
    out.optional(u"providerRevision"_s, providerRevision);
    out.optional(u"sendOperationID"_s, sendOperationID);
    out.optional(u"sendOrigin"_s, sendOrigin);
    out.optional(u"sendRetryOf"_s, sendRetryOf);
    out.optional(u"sentProviderMessageID"_s, sentProviderMessageID);
    out.field(u"contextSummary"_s, contextSummary);
    out.field(u"evidencePaths"_s, evidencePaths);
    out.field(u"status"_s, toRaw(status));
    out.field(u"requiresApproval"_s, requiresApproval);
    out.optional(u"errorMessage"_s, errorMessage);
    out.field(u"updatedAt"_s, updatedAt);
}

// Both outputs must be instantiated for the draft too; the attachment's instantiations above do
// not cover it.
template void EmailDraftWorkItem::writeFields(json::TreeOut &) const;
template void EmailDraftWorkItem::writeFields(json::StreamOut &) const;

} // namespace halvic
