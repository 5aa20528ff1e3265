/*
 * Builds conversation records and converts them, with the last user action nested inside, to and
 * from JSON. Threads assembled from parts come from make, which works out inbox membership from
 * the labels unless the caller supplies it; stored threads come from fromJson, which takes the
 * saved flag as it is. Output runs through writeFields, shared by the tree and stream writers,
 * with the UTF-8 texts expanded to ordinary strings on the way. Keys, and whether each is
 * optional, must agree between writeFields and fromJson.
 */
#include "EmailThreadProjection.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

// A large mailbox holds one per conversation: padding or a wider field shows in its memory.
static_assert(sizeof(void *) != 8 || sizeof(EmailThreadProjection) <= 248);

// The names double as the stored form: they appear under "kind" in the JSON and are matched again
// by fromRaw.
QString toRaw(EmailThreadUserActionKind kind)
{
    switch (kind) {
    case EmailThreadUserActionKind::replied: return u"replied"_s;
    case EmailThreadUserActionKind::forwarded: return u"forwarded"_s;
    }
    // Both kinds return above; a further kind without a case would run into undefined behaviour
    // here in a release build.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailThreadUserActionKind> fromRaw<EmailThreadUserActionKind>(const QString &raw)
{
    return rawCase<EmailThreadUserActionKind>(raw, allCases<EmailThreadUserActionKind>());
}

// Also decodes "lastUserAction" for the thread's fromJson, so a change to these keys changes the
// stored form of threads too.
EmailThreadUserAction EmailThreadUserAction::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailThreadUserAction action;
    action.kind = reader.required(u"kind"_s, json::enumeration(fromRaw<EmailThreadUserActionKind>));
    action.occurredAt = reader.date(u"occurredAt"_s);
    return action;
}

QJsonObject EmailThreadUserAction::toJson() const
{
    return json::TreeOut::of(*this);
}

template<typename Out>
void EmailThreadUserAction::writeFields(Out &out) const
{
    out.field(u"kind"_s, toRaw(kind));
    out.field(u"occurredAt"_s, occurredAt);
}

// Instantiated for the two writers because the body lives in this source file, out of reach of
// others that see just the declaration.
template void EmailThreadUserAction::writeFields(json::TreeOut &) const;
template void EmailThreadUserAction::writeFields(json::StreamOut &) const;

EmailThreadProjection EmailThreadProjection::make(QString id, MailProvider provider, QString accountId,
                                                  QString providerThreadId, EmailUtf8Text subject, QString sender,
                                                  QStringList participants, EmailUtf8Text snippet,
                                                  QStringList messageIDs, Date newestMessageAt, bool isUnread,
                                                  bool isFlagged, QStringList labels, std::optional<bool> isInboxThread,
                                                  std::optional<EmailThreadUserAction> lastUserAction,
                                                  qint64 attachmentCount, std::optional<QString> wikiEntryPath)
{
    EmailThreadProjection thread;
    // Has to run before labels is moved further down, since the default is derived from them. A
    // supplied value wins even when it is false: the test asks whether a value was given, not what
    // it is, and the labels are then not consulted.
    thread.isInboxThread = isInboxThread ? *isInboxThread : defaultIsInboxThread(labels);
    thread.id = std::move(id);
    thread.provider = provider;
    thread.accountId = std::move(accountId);
    thread.providerThreadId = std::move(providerThreadId);
    thread.subject = std::move(subject);
    thread.sender = std::move(sender);
    thread.participants = std::move(participants);
    thread.snippet = std::move(snippet);
    thread.messageIDs = std::move(messageIDs);
    thread.newestMessageAt = newestMessageAt;
    thread.isUnread = isUnread;
    thread.isFlagged = isFlagged;
    thread.labels = std::move(labels);
    thread.attachmentCount = attachmentCount;
    thread.wikiEntryPath = std::move(wikiEntryPath);
    thread.lastUserAction = lastUserAction;
    return thread;
}

EmailThreadProjection EmailThreadProjection::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailThreadProjection thread;
    thread.id = reader.string(u"id"_s);
    thread.provider = reader.required(u"provider"_s, json::enumeration(fromRaw<MailProvider>));
    thread.accountId = reader.string(u"accountId"_s);
    thread.providerThreadId = reader.string(u"providerThreadId"_s);
    thread.subject = reader.string(u"subject"_s);
    thread.sender = reader.string(u"sender"_s);
    thread.participants = reader.stringList(u"participants"_s);
    thread.snippet = reader.string(u"snippet"_s);
    thread.messageIDs = reader.stringList(u"messageIDs"_s);
    thread.newestMessageAt = reader.date(u"newestMessageAt"_s);
    thread.isUnread = reader.boolean(u"isUnread"_s);
    thread.isFlagged = reader.boolean(u"isFlagged"_s);
    thread.labels = reader.stringList(u"labels"_s);
    thread.attachmentCount = reader.int64(u"attachmentCount"_s);
    thread.wikiEntryPath = reader.optionalString(u"wikiEntryPath"_s);
    // Read rather than recomputed from the labels, so a value that the caller of make chose
    // explicitly survives a save and reload.
    thread.isInboxThread = reader.boolean(u"isInboxThread"_s);
    thread.lastUserAction = reader.optional(u"lastUserAction"_s, &EmailThreadUserAction::fromJson);
    return thread;
}

QJsonObject EmailThreadProjection::toJson() const
{
    return json::TreeOut::of(*this);
}

template<typename Out>
void EmailThreadProjection::writeFields(Out &out) const
{
    out.field(u"id"_s, id);
    out.field(u"provider"_s, toRaw(provider));
    out.field(u"accountId"_s, accountId);
    out.field(u"providerThreadId"_s, providerThreadId);
    out.field(u"subject"_s, subject.toString());
    out.field(u"sender"_s, sender);
    out.field(u"participants"_s, participants);
    out.field(u"snippet"_s, snippet.toString());
    out.field(u"messageIDs"_s, messageIDs);
    out.field(u"newestMessageAt"_s, newestMessageAt);
    out.field(u"isUnread"_s, isUnread);
    out.field(u"isFlagged"_s, isFlagged);
    out.field(u"labels"_s, labels);
    out.field(u"attachmentCount"_s, attachmentCount);
    // This field and lastUserAction are held in types of their own and turned back into
    // std::optional for the writer; fromJson reads the same two keys as optional.
    out.optional(u"wikiEntryPath"_s, wikiEntryPath.toOptional());
    out.field(u"isInboxThread"_s, isInboxThread);
    out.optional(u"lastUserAction"_s, lastUserAction.toOptional());
}

template void EmailThreadProjection::writeFields(json::TreeOut &) const;
// Nothing in this source file uses the stream writer, so without this line a caller elsewhere
// would fail to link.
template void EmailThreadProjection::writeFields(json::StreamOut &) const;

} // namespace halvic
