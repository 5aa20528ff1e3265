/*
 * Turns a list of draft work items into a human-readable JSON record and guards the writing of
 * finished bytes to disk. The constructor copies the drafts that are not sent and tallies them,
 * toJson builds the JSON tree from those copies, and encoded prints that tree through writePretty.
 * The fromJson functions read the same field names back, so a field added on one side has to be
 * added on the other. EmailDraftExportDocument holds bytes that are already encoded and asks its
 * owner callback for consent before it releases or writes them.
 */
#include "EmailDraftExport.h"

#include "core/model/StorageError.h"
#include "core/store/EmailStorageHelpers.h"
#include "json/JsonDecodingError.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileDevice>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic {

// The constructor filters by sent status alone. That the list also covers disconnected mail
// accounts, as this text tells the reader, depends on what the caller passes in.
const QString EmailDraftExport::scopeText =
    u"All retained unsent drafts for this Halvic account on this device, including disconnected mail accounts. Other devices, other Halvic accounts, provider-only drafts, and legacy recovery files are excluded."_s;
const QString EmailDraftExport::sendStatusNoticeText =
    u"Sending and uncertain records may already have been accepted by the provider. Status and operation references are evidence, never permission to resend."_s;

namespace {

QString isoDate(Date date)
{
    // Decoding lets no such date into a draft; one made in memory still has no ISO form.
    if (!date.isSupported())
        throw StorageError::unreadableRecord();
    // Rounding down instead of towards zero keeps dates before 1970 in the right second: -0.5
    // becomes -1, which prints as 1969-12-31T23:59:59Z. The fraction is dropped, so a date of 10.7
    // seconds reads back as 10.
    const auto seconds = static_cast<qint64>(std::floor(date.secondsSince1970()));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// The counterpart of isoDate, handed to the reader as the converter for date fields. Text that
// parses but lies outside the supported range is refused here, so a decoded export can be encoded
// again without isoDate throwing.
Date fromIsoDate(const QJsonValue &value)
{
    const QString text = json::toString(value);
    // Qt takes ISO text without a zone suffix as local time. isoDate avoids that by formatting a
    // UTC value, which ends in "Z".
    const QDateTime dateTime = QDateTime::fromString(text, Qt::ISODate);
    if (!dateTime.isValid())
        throw JsonDecodingError({}, u"not an ISO 8601 date"_s);
    const Date date = Date::fromDateTime(dateTime);
    if (!date.isSupported())
        throw JsonDecodingError({}, u"date outside the supported range"_s);
    return date;
}

EmailDraftExport::Attachment exportedAttachment(const EmailDraftAttachment &attachment)
{
    // The values are matched to the fields by position. The first three are all strings, so
    // swapping two of them, or reordering the struct, would still compile and would silently mix
    // up the record.
    return {attachment.id,
            attachment.fileName,
            attachment.contentType,
            attachment.size,
            attachment.localFilePath,
            attachment.uploadId,
            attachment.localProtectionVersion};
}

// Flattens a work item into plain text fields. The enumerations go through toRaw, and
// Draft::fromJson later takes those texts as they are, without mapping them back to enumeration
// values.
EmailDraftExport::Draft exportedDraft(const EmailDraftWorkItem &draft)
{
    EmailDraftExport::Draft d;
    d.id = draft.id;
    d.accountId = draft.accountId;
    d.provider = toRaw(draft.provider);
    d.kind = toRaw(draft.kind);
    d.to = draft.to;
    d.cc = draft.cc;
    d.bcc = draft.bcc;
    d.subject = draft.subject;
    d.plainText = draft.plainText;
    d.htmlBody = draft.htmlBody;
    d.providerDraftId = draft.providerDraftID;
    d.providerRevision = draft.providerRevision;
    d.sourceMessageId = draft.sourceMessageID;
    d.sourceProviderMessageId = draft.sourceProviderMessageID;
    d.sourceProviderThreadId = draft.sourceProviderThreadID;
    d.status = toRaw(draft.status);
    d.sendOperationId = draft.sendOperationID;
    d.sendRetryOf = draft.sendRetryOf;
    d.updatedAt = draft.updatedAt;
    for (const EmailDraftAttachment &attachment : draft.attachments)
        d.attachments.append(exportedAttachment(attachment));
    return d;
}

// Appends one JSON value at the current end of `out` and recurses for nested ones. The caller has
// already written the indentation in front of the value, so only the members and the closing
// bracket are indented here. At depth 0 members get two spaces and the closing bracket none; at
// depth 1 they get four and two. No newline follows the value itself.
void writePretty(QByteArray &out, const QJsonValue &value, int depth)
{
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closingIndent(2 * depth, ' ');
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Empty containers stay on one line; without this early return they would print as an
        // opening bracket, a newline and a closing bracket.
        if (object.isEmpty()) {
            out.append("{}");
            return;
        }
        QStringList keys = object.keys();
        // Every key of the export is an ASCII field name, so UTF-16 order is scalar order.
        std::sort(keys.begin(), keys.end());
        out.append("{\n");
        for (qsizetype i = 0; i < keys.size(); ++i) {
            out.append(indent).append(json::encode(keys.at(i), json::JsonStyle::Canonical)).append(": ");
            writePretty(out, object.value(keys.at(i)), depth + 1);
            // The last member gets a newline but no comma, because JSON does not allow a trailing
            // comma.
            out.append(i + 1 < keys.size() ? ",\n" : "\n");
        }
        out.append(closingIndent).append('}');
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            return;
        }
        out.append("[\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            out.append(indent);
            writePretty(out, array.at(i), depth + 1);
            out.append(i + 1 < array.size() ? ",\n" : "\n");
        }
        out.append(closingIndent).append(']');
    } else {
        out.append(json::encode(value, json::JsonStyle::Canonical));
    }
}

} // namespace

EmailDraftExport::Attachment EmailDraftExport::Attachment::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    // Matched by position to the struct's fields, as in exportedAttachment, so this list must keep
    // their declared order.
    return {r.string(u"id"_s),
            r.string(u"fileName"_s),
            r.string(u"contentType"_s),
            r.int64(u"size"_s),
            r.string(u"localReference"_s),
            r.optionalString(u"uploadId"_s),
            r.optionalInt64(u"localProtectionVersion"_s)};
}

QJsonObject EmailDraftExport::Attachment::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"fileName"_s, fileName},
                       {u"contentType"_s, contentType},
                       {u"size"_s, json::fromInt64(size)},
                       {u"localReference"_s, localReference}};
    json::insertOptional(object, u"uploadId"_s, uploadId);
    json::insertOptional(object, u"localProtectionVersion"_s, localProtectionVersion, json::fromInt64);
    return object;
}

// Reads the field names that toJson writes. Provider, kind and status are accepted as any string,
// so this gives a faithful view of the record and not a checked work item.
EmailDraftExport::Draft EmailDraftExport::Draft::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Draft d;
    d.id = r.string(u"id"_s);
    d.accountId = r.string(u"accountId"_s);
    d.provider = r.string(u"provider"_s);
    d.kind = r.string(u"kind"_s);
    d.to = r.stringList(u"to"_s);
    d.cc = r.stringList(u"cc"_s);
    d.bcc = r.stringList(u"bcc"_s);
    d.subject = r.string(u"subject"_s);
    d.plainText = r.string(u"plainText"_s);
    d.htmlBody = r.optionalString(u"htmlBody"_s);
    d.providerDraftId = r.optionalString(u"providerDraftId"_s);
    d.providerRevision = r.optionalString(u"providerRevision"_s);
    d.sourceMessageId = r.optionalString(u"sourceMessageId"_s);
    d.sourceProviderMessageId = r.optionalString(u"sourceProviderMessageId"_s);
    d.sourceProviderThreadId = r.optionalString(u"sourceProviderThreadId"_s);
    d.status = r.string(u"status"_s);
    d.sendOperationId = r.optionalString(u"sendOperationId"_s);
    d.sendRetryOf = r.optionalString(u"sendRetryOf"_s);
    d.updatedAt = r.required(u"updatedAt"_s, fromIsoDate);
    d.attachments = r.required(u"attachments"_s, json::listOf(&Attachment::fromJson));
    return d;
}

// Throws if updatedAt has no ISO form, so a single such draft makes the encoding of the whole
// export fail, although building the export succeeded.
QJsonObject EmailDraftExport::Draft::toJson() const
{
    QJsonObject object{{u"id"_s, id},
                       {u"accountId"_s, accountId},
                       {u"provider"_s, provider},
                       {u"kind"_s, kind},
                       {u"to"_s, json::fromStringList(to)},
                       {u"cc"_s, json::fromStringList(cc)},
                       {u"bcc"_s, json::fromStringList(bcc)},
                       {u"subject"_s, subject},
                       {u"plainText"_s, plainText},
                       {u"status"_s, status},
                       {u"updatedAt"_s, isoDate(updatedAt)},
                       {u"attachments"_s, json::fromList(attachments, [](const Attachment &a) { return a.toJson(); })}};
    json::insertOptional(object, u"htmlBody"_s, htmlBody);
    json::insertOptional(object, u"providerDraftId"_s, providerDraftId);
    json::insertOptional(object, u"providerRevision"_s, providerRevision);
    json::insertOptional(object, u"sourceMessageId"_s, sourceMessageId);
    json::insertOptional(object, u"sourceProviderMessageId"_s, sourceProviderMessageId);
    json::insertOptional(object, u"sourceProviderThreadId"_s, sourceProviderThreadId);
    json::insertOptional(object, u"sendOperationId"_s, sendOperationId);
    json::insertOptional(object, u"sendRetryOf"_s, sendRetryOf);
    return object;
}

// The initialisers use the parameters, which hide the members of the same name: scannedDraftCount
// therefore counts the sent drafts too. For five drafts of which two are sent, the counts are five
// scanned, three exported and two excluded.
EmailDraftExport::EmailDraftExport(const QString &owner, const QList<EmailDraftWorkItem> &drafts, Date createdAt)
    : createdAt(createdAt)
    , owner(owner)
    , scope(scopeText)
    , scannedDraftCount(drafts.size())
    , sendStatusNotice(sendStatusNoticeText)
{
    QSet<QString> accounts;
    for (const EmailDraftWorkItem &draft : drafts) {
        if (draft.status == EmailDraftStatus::sent)
            continue;
        // Without `this->` the name would mean the constant parameter and not the member list.
        this->drafts.append(exportedDraft(draft));
        accounts.insert(draft.accountId);
        // Counts references and not distinct files: a file attached to two drafts counts twice.
        attachmentReferenceCount += draft.attachments.size();
    }
    exportedDraftCount = this->drafts.size();
    excludedSentCount = scannedDraftCount - exportedDraftCount;
    accountIds = QStringList(accounts.cbegin(), accounts.cend());
    // A QSet has no dependable iteration order. Sorting makes the same input give the same list,
    // and so the same encoded bytes.
    std::sort(accountIds.begin(), accountIds.end());
}

// Starts from an empty export and takes the counts, flags and notices from the document as
// written; nothing is recomputed from the drafts.
EmailDraftExport EmailDraftExport::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailDraftExport e;
    e.schemaVersion = r.int64(u"schemaVersion"_s);
    e.createdAt = r.required(u"createdAt"_s, fromIsoDate);
    e.owner = r.string(u"owner"_s);
    e.scope = r.string(u"scope"_s);
    e.scannedDraftCount = r.int64(u"scannedDraftCount"_s);
    e.exportedDraftCount = r.int64(u"exportedDraftCount"_s);
    e.excludedSentCount = r.int64(u"excludedSentCount"_s);
    e.accountIds = r.stringList(u"accountIds"_s);
    e.attachmentReferenceCount = r.int64(u"attachmentReferenceCount"_s);
    e.attachmentBytesIncluded = r.boolean(u"attachmentBytesIncluded"_s);
    e.restorableBackup = r.boolean(u"restorableBackup"_s);
    e.sendStatusNotice = r.string(u"sendStatusNotice"_s);
    e.drafts = r.required(u"drafts"_s, json::listOf(&Draft::fromJson));
    return e;
}

QJsonObject EmailDraftExport::toJson() const
{
    return {{u"schemaVersion"_s, json::fromInt64(schemaVersion)},
            {u"createdAt"_s, isoDate(createdAt)},
            {u"owner"_s, owner},
            {u"scope"_s, scope},
            {u"scannedDraftCount"_s, json::fromInt64(scannedDraftCount)},
            {u"exportedDraftCount"_s, json::fromInt64(exportedDraftCount)},
            {u"excludedSentCount"_s, json::fromInt64(excludedSentCount)},
            {u"accountIds"_s, json::fromStringList(accountIds)},
            {u"attachmentReferenceCount"_s, json::fromInt64(attachmentReferenceCount)},
            {u"attachmentBytesIncluded"_s, attachmentBytesIncluded},
            {u"restorableBackup"_s, restorableBackup},
            {u"sendStatusNotice"_s, sendStatusNotice},
            {u"drafts"_s, json::fromList(drafts, [](const Draft &d) { return d.toJson(); })}};
}

// The result has no newline at its end. Its size is not compared with maximumEncodedBytes here, so
// a caller has to do that before using the bytes.
QByteArray EmailDraftExport::encoded() const
{
    QByteArray out;
    writePretty(out, toJson(), 0);
    return out;
}

QStringList EmailDraftExportDocument::readableContentTypes()
{
    return {u"application/json"_s};
}

EmailDraftExportDocument EmailDraftExportDocument::fromFile(const QString &)
{
    // Thrown before the path is looked at, so a missing file and a readable one give the same
    // refusal.
    throw StorageError(u"Draft export cannot import or restore a backup."_s);
}

QByteArray EmailDraftExportDocument::fileContents() const
{
    // A document without a callback is refused like one whose owner changed. The empty test has to
    // come first, since calling an empty std::function throws std::bad_function_call instead of
    // this message. The callback runs again on each call, so an earlier success does not carry
    // over.
    if (!validatesOwner || !validatesOwner())
        throw StorageError(u"The Halvic account changed. Start a new export after signing in."_s);
    return data;
}

void EmailDraftExportDocument::write(const QString &path) const
{
    // Fetched before the file is opened, so a refused owner check leaves the target path
    // untouched.
    const QByteArray contents = fileContents();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EmailFileSystemError(path, file.errorString());
    // Done before the first byte is written; narrowing the permissions after the commit would
    // leave a time in which the mail text sits on disk under the default ones.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write skips commit() through the short-circuit. QSaveFile then discards its
    // temporary file, and a file already at the path keeps its old contents.
    if (file.write(contents) != contents.size() || !file.commit())
        throw EmailFileSystemError(path, file.errorString());
}

} // namespace halvic
