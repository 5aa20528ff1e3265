#include "EmailDraftBackup.h"

#include "core/model/StorageError.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailStorageHelpers.h"
#include "crypto/Crypto.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUrl>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString damagedText =
    u"This draft backup is incomplete, damaged, or belongs to another Halvic account. No drafts were restored."_s;
const QString attachmentText =
    u"Some attachment files are unavailable or exceed the 64 MiB backup limit. Download or recover those files before making a full backup. Draft text and references can still be exported."_s;

[[noreturn]] void refuseBackup(const QString &message)
{
    throw StorageError(message);
}

[[noreturn]] void refuseDamaged()
{
    refuseBackup(damagedText);
}

void require(bool condition)
{
    if (!condition)
        refuseDamaged();
}

bool isValidDate(Date date)
{
    const double seconds = date.secondsSince1970();
    return seconds >= 0.0 && seconds <= EmailDraftBackup::latestValidSecondsSince1970;
}

// The document carries its dates as milliseconds since 1970; the draft's own form counts
// seconds since 2001.
double toDocumentDate(Date date)
{
    return date.secondsSince1970() * 1000.0;
}

Date fromDocumentDate(double milliseconds)
{
    return Date::fromSecondsSince1970(milliseconds / 1000.0);
}

QByteArray canonical(const QJsonValue &value)
{
    return json::encode(value, json::JsonStyle::Canonical);
}

QJsonObject documentContent(const EmailDraftWorkItem &content)
{
    QJsonObject object = content.toJson();
    object.insert(u"updatedAt"_s, toDocumentDate(content.updatedAt));
    return object;
}

// Strict RFC 4648 base64: the standard alphabet, padded to a multiple of four, nothing else.
std::optional<QByteArray> decodeBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool alphabet =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return std::nullopt;
        }
    }
    if (padding > 2)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

EmailDraftBackup::Attachment readAttachment(const json::ObjectReader &r)
{
    std::optional<QByteArray> bytes = decodeBase64(r.string(u"bytes"_s));
    require(bytes.has_value());
    return {r.string(u"id"_s), *bytes, r.string(u"sha256"_s)};
}

EmailDraftBackup::Draft readDraft(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    EmailDraftBackup::Draft draft;
    QJsonObject content = r.required(u"content"_s, json::toObject);
    const json::ObjectReader contentReader(content);
    content.insert(u"updatedAt"_s, fromDocumentDate(contentReader.number(u"updatedAt"_s)).secondsSinceReferenceDate());
    draft.content = EmailDraftWorkItem::fromJson(content);
    draft.attachments =
        r.required(u"attachments"_s,
                   json::listOf([](const QJsonValue &element) { return readAttachment(json::ObjectReader(element)); }));
    return draft;
}

EmailDraftBackup readDocument(const QByteArray &bytes)
{
    const json::ObjectReader r(json::parse(bytes));
    EmailDraftBackup backup;
    backup.format = r.string(u"format"_s);
    backup.schemaVersion = r.int64(u"schemaVersion"_s);
    backup.owner = r.string(u"owner"_s);
    backup.createdAt = fromDocumentDate(r.number(u"createdAt"_s));
    backup.drafts = r.required(u"drafts"_s, json::listOf(&readDraft));
    return backup;
}

void validateDraft(const EmailDraftBackup::Draft &draft, qint64 schemaVersion, qint64 &contentBytes,
                   qint64 &attachmentBytes)
{
    const EmailDraftWorkItem &content = draft.content;
    // Measured in the store's own form, which is what the draft occupies once restored.
    contentBytes += json::encode(content.toJson()).size();
    require(contentBytes <= EmailDraftBackup::maximumDraftContentBytes);
    require(isValidDate(content.updatedAt));
    require(EmailDraftBackup::isValidIdentifier(content.id) && EmailDraftBackup::isValidIdentifier(content.accountId));
    require(content.status != EmailDraftStatus::sent);
    require(content.attachments.size() <= EmailDraftBackup::maximumAttachmentsPerDraft
            && draft.attachments.size() == content.attachments.size());

    QSet<QString> attachmentIds;
    for (const EmailDraftAttachment &attachment : content.attachments)
        attachmentIds.insert(attachment.id);
    require(attachmentIds.size() == content.attachments.size());

    if (content.sendOperationID)
        require(EmailDraftBackup::isValidIdentifier(*content.sendOperationID));
    if (content.sendRetryOf)
        require(content.sendOperationID && EmailDraftBackup::isValidIdentifier(*content.sendRetryOf));
    if (content.sendOrigin)
        require(content.sendOrigin->isValid() && schemaVersion == 2 && content.sendOperationID);
    // A draft that may already be with the provider must keep the identity its send went out under.
    if (content.status == EmailDraftStatus::sending || content.status == EmailDraftStatus::uncertain)
        require(content.sendOperationID.has_value());

    for (qsizetype i = 0; i < content.attachments.size(); ++i) {
        const EmailDraftAttachment &declared = content.attachments.at(i);
        const EmailDraftBackup::Attachment &carried = draft.attachments.at(i);
        require(EmailDraftBackup::isValidIdentifier(declared.id));
        require(carried.id == declared.id);
        require(declared.size >= 0);
        require(carried.bytes.size() == declared.size);
        require(attachmentBytes + declared.size <= EmailDraftBackup::maximumAttachmentBytes);
        require(declared.localFilePath.isEmpty() && !declared.localProtectionVersion);
        require(crypto::sha256Hex(carried.bytes) == carried.sha256);
        attachmentBytes += declared.size;
    }
}

QString attachmentFolderPrefix(const EmailLocalEncryption &files)
{
    const QString markerFolder = QFileInfo(files.markerURL().toLocalFile()).absolutePath();
    const QString folder = QFileInfo(markerFolder + u"/draft-attachments"_s).canonicalFilePath();
    if (folder.isEmpty())
        refuseBackup(attachmentText);
    return folder + u'/';
}

// Links are resolved before the folder check, so a link inside the folder cannot lead out of it.
// A missing file keeps its standardised path and fails later as the file system reports it.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty())
        return canonical;
    if (const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath(); !folder.isEmpty())
        return folder + u'/' + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

EmailDraftBackup::Attachment readSealedAttachment(const EmailDraftAttachment &attachment, qint64 &runningTotal,
                                                  EmailLocalEncryption &files)
{
    // The declared size is checked before the file is opened, so the build stops at the first
    // attachment over the total without reading it or any later one.
    if (attachment.size < 0 || runningTotal + attachment.size > EmailDraftBackup::maximumAttachmentBytes
        || attachment.localProtectionVersion != 1)
        refuseBackup(attachmentText);
    const QString prefix = attachmentFolderPrefix(files);
    if (attachment.localFilePath.isEmpty())
        refuseBackup(attachmentText);
    const QString path = resolvedPath(attachment.localFilePath);
    if (!path.startsWith(prefix))
        refuseBackup(attachmentText);

    const QByteArray sealed = EmailDraftBackup::readFile(path, EmailDraftBackup::maximumSealedAttachmentFileBytes);
    const QByteArray bytes = files.open(sealed, u"attachment"_s, attachment.id, QString());
    if (bytes.size() != attachment.size)
        refuseBackup(attachmentText);
    runningTotal += attachment.size;
    return {attachment.id, bytes, crypto::sha256Hex(bytes)};
}

} // namespace

EmailDraftBackup::ExportResult EmailDraftBackup::exportData(const QString &owner,
                                                            const QList<EmailDraftWorkItem> &drafts,
                                                            EmailLocalEncryption &attachmentFiles)
{
    EmailDraftBackup backup;
    backup.format = formatTag;
    backup.owner = owner;
    qint64 attachmentTotal = 0;
    bool anySendOrigin = false;
    for (const EmailDraftWorkItem &draft : drafts) {
        if (draft.status == EmailDraftStatus::sent)
            continue;
        Draft entry;
        for (const EmailDraftAttachment &attachment : draft.attachments)
            entry.attachments.append(readSealedAttachment(attachment, attachmentTotal, attachmentFiles));
        entry.content = draft;
        for (EmailDraftAttachment &attachment : entry.content.attachments) {
            attachment.localFilePath.clear();
            attachment.localProtectionVersion.reset();
        }
        anySendOrigin = anySendOrigin || draft.sendOrigin.has_value();
        backup.drafts.append(std::move(entry));
    }
    backup.schemaVersion = anySendOrigin ? 2 : 1;
    backup.createdAt = Date::now();
    backup.validate(owner);

    QByteArray data = backup.encoded();
    if (data.size() > maximumDocumentBytes)
        refuseBackup(EmailDraftBackup::tooMuchDataText);
    return {std::move(data), backup.drafts.size()};
}

EmailDraftBackup EmailDraftBackup::decode(const QByteArray &bytes, const QString &owner)
{
    if (bytes.size() > maximumDocumentBytes)
        refuseDamaged();
    EmailDraftBackup backup;
    try {
        backup = readDocument(bytes);
    } catch (const StorageError &) {
        throw;
    } catch (const std::exception &) {
        // The decoder's own reason is not passed on: it would tell a crafted file what to fix.
        refuseDamaged();
    }
    backup.validate(owner);
    return backup;
}

void EmailDraftBackup::validate(const QString &expectedOwner) const
{
    require(format == formatTag);
    require(schemaVersion == 1 || schemaVersion == 2);
    require(owner == expectedOwner);
    require(isValidDate(createdAt));
    require(drafts.size() <= maximumDrafts);

    QSet<QString> ids;
    for (const Draft &draft : drafts)
        ids.insert(draft.content.id);
    require(ids.size() == drafts.size());

    qint64 contentBytes = 0;
    qint64 attachmentBytes = 0;
    for (const Draft &draft : drafts)
        validateDraft(draft, schemaVersion, contentBytes, attachmentBytes);
}

QByteArray EmailDraftBackup::encoded() const
{
    // Written by hand rather than through a JSON tree: the attachment bytes can reach 64 MiB,
    // and a tree would hold them once more as UTF-16 text. Keys are sorted at every level.
    QByteArray out;
    out.append("{\"createdAt\":").append(canonical(toDocumentDate(createdAt)));
    out.append(",\"drafts\":[");
    for (qsizetype d = 0; d < drafts.size(); ++d) {
        const Draft &draft = drafts.at(d);
        if (d > 0)
            out.append(',');
        out.append("{\"attachments\":[");
        for (qsizetype a = 0; a < draft.attachments.size(); ++a) {
            const Attachment &attachment = draft.attachments.at(a);
            if (a > 0)
                out.append(',');
            out.append("{\"bytes\":\"").append(attachment.bytes.toBase64()).append('"');
            out.append(",\"id\":").append(canonical(attachment.id));
            out.append(",\"sha256\":").append(canonical(attachment.sha256)).append('}');
        }
        out.append("],\"content\":").append(canonical(documentContent(draft.content))).append('}');
    }
    out.append("],\"format\":").append(canonical(format));
    out.append(",\"owner\":").append(canonical(owner));
    out.append(",\"schemaVersion\":").append(QByteArray::number(schemaVersion)).append('}');
    return out;
}

bool EmailDraftBackup::isValidIdentifier(const QString &identifier)
{
    return !identifier.trimmed().isEmpty() && identifier.toUtf8().size() <= maximumIdentifierBytes;
}

QByteArray EmailDraftBackup::readFile(const QString &path, qint64 byteLimit)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EmailFileSystemError(path, qt_error_string(ENOENT));
    if (!info.isFile() || info.size() > byteLimit)
        refuseDamaged();
    const qint64 expectedSize = info.size();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EmailFileSystemError(path, file.errorString());
    // One byte beyond the size found reveals a file that grew since it was measured.
    const QByteArray bytes = file.read(expectedSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw EmailFileSystemError(path, file.errorString());
    if (bytes.size() > byteLimit || bytes.size() != expectedSize)
        refuseDamaged();
    return bytes;
}

} // namespace halvic
