#include "EmailContentStore.h"

#include "EmailStorageHelpers.h"
#include "crypto/Crypto.h"
#include "foundation/FileNames.h"
#include "foundation/Uuid.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QStandardPaths>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString messageContentFolder = u"message-content"_s;
const QString downloadsFolder = u"downloads"_s;
const QString draftAttachmentsFolder = u"draft-attachments"_s;
// Below the 255 bytes of one file name, leaving room for the hidden temporary name
// (".<name>.XXXXXX") that an atomic write goes through.
constexpr qsizetype maximumFileNameBytes = 240;
// Room for "~", 64 hex digits and ".json" within the 255-byte limit of one file name.
constexpr qsizetype maximumPlainContentNameBytes = 180;

/// The longest prefix of `text` whose UTF-8 form fits `bytes`, never splitting a scalar.
QString truncatedToUtf8(const QString &text, qsizetype bytes)
{
    QString result;
    qsizetype used = 0;
    for (const char32_t scalar : text.toUcs4()) {
        const QString piece = QString::fromUcs4(&scalar, 1);
        const qsizetype length = piece.toUtf8().size();
        if (used + length > bytes)
            break;
        used += length;
        result.append(piece);
    }
    return result;
}

QString mimeTypeForExtension(const QString &extension)
{
    if (extension.isEmpty())
        return u"application/octet-stream"_s;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(u"file."_s + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return u"application/octet-stream"_s;
    return type.name();
}

/// Resolves symbolic links where the path exists, then drops "." and ".." components.
QString normalisedPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical);
}

QUrl fallbackRoot()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QUrl::fromLocalFile(QDir(base).filePath(u"Halvic Email/MailContent"_s));
}

void removeFile(const QString &path)
{
    QFile file(path);
    if (!file.remove())
        throw EmailFileSystemError(path, file.errorString());
}

} // namespace

EmailContentStore::EmailContentStore(std::optional<QUrl> rootURL, const HalvicAppIdentity &identity,
                                     const QString &workspaceId, std::optional<LocalContentRootResolver> resolver,
                                     bool requiresEncryption)
    : m_required(requiresEncryption)
{
    if (rootURL) {
        m_rootURL = *rootURL;
        return;
    }
    const LocalContentRootResolver chosen = resolver ? *resolver : LocalContentRootResolver();
    try {
        m_rootURL = chosen.resolveProductContentRoot(identity.product, workspaceId, u"mail-content"_s).rootURL;
    } catch (const std::exception &) {
        // The store still works from a folder of its own; the first write reports what is wrong.
        m_rootURL = fallbackRoot();
    }
}

void EmailContentStore::setEncryption(std::shared_ptr<EmailLocalEncryption> encryption)
{
    std::lock_guard guard(m_protectionLock);
    m_encryption = std::move(encryption);
}

std::shared_ptr<EmailLocalEncryption> EmailContentStore::stagingEncryption() const
{
    std::lock_guard guard(m_protectionLock);
    if (m_required && !m_encryption)
        throw EmailLocalEncryptionError(EmailLocalEncryptionError::Kind::ownerUnavailable);
    return m_encryption;
}

QString EmailContentStore::folder(const QString &name) const
{
    return QDir(m_rootURL.toLocalFile()).filePath(name);
}

QString EmailContentStore::safeFileName(const QString &messageID)
{
    return replacingUnsafeNameCharacters(messageID);
}

QString EmailContentStore::contentFileName(const QString &messageID)
{
    const QString safe = safeFileName(messageID);
    // An identifier that is already a safe name is its own file name, which no other identifier
    // can reach. Any other one carries its digest after "~", a character no safe name holds.
    if (!messageID.isEmpty() && safe == messageID && safe.toUtf8().size() <= maximumPlainContentNameBytes)
        return safe + u".json"_s;
    return truncatedToUtf8(safe, maximumPlainContentNameBytes - 80) + u'~' + crypto::sha256Hex(messageID.toUtf8())
        + u".json"_s;
}

std::optional<QString> EmailContentStore::existingContentPath(const QString &messageID) const
{
    const auto namesAnother = [&](const QString &path) {
        try {
            return EmailMessageContent::fromJson(json::parse(storage::readFile(path))).messageID != messageID;
        } catch (const std::exception &) {
            return false;
        }
    };
    const QString own = QDir(folder(messageContentFolder)).filePath(contentFileName(messageID));
    // An identifier that is its own safe name shares that name with older bodies of lookalike
    // identifiers ("msg-42" with "msg.42"); such a body is never this message's to read or remove.
    if (QFileInfo::exists(own))
        return namesAnother(own) ? std::nullopt : std::optional(own);
    // Bodies written before names were one-to-one may sit under the shared name; only a body
    // that names this very message counts as its own.
    const QString older = QDir(folder(messageContentFolder)).filePath(safeFileName(messageID) + u".json"_s);
    if (older == own || !QFileInfo::exists(older))
        return std::nullopt;
    try {
        if (EmailMessageContent::fromJson(json::parse(storage::readFile(older))).messageID == messageID)
            return older;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::optional<EmailMessageContent> EmailContentStore::readContent(const QString &messageID) const
{
    const std::optional<QString> path = existingContentPath(messageID);
    if (!path)
        return std::nullopt;
    try {
        EmailMessageContent content = EmailMessageContent::fromJson(json::parse(storage::readFile(*path)));
        if (content.messageID != messageID)
            return std::nullopt;
        return content;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void EmailContentStore::writeContent(const EmailMessageContent &content) const
{
    storage::createPrivateDirectory(folder(messageContentFolder));
    const QByteArray bytes = json::encode(content.toJson());
    storage::writeFileAtomically(QDir(folder(messageContentFolder)).filePath(contentFileName(content.messageID)),
                                 bytes);
}

std::optional<EmailMessageContent> EmailContentStore::messageContent(const QString &messageID)
{
    std::lock_guard guard(m_operationLock);
    return readContent(messageID);
}

QHash<QString, EmailMessageContent> EmailContentStore::messageContents(const QStringList &messageIDs)
{
    std::lock_guard guard(m_operationLock);
    QHash<QString, EmailMessageContent> found;
    found.reserve(messageIDs.size());
    for (const QString &messageID : messageIDs) {
        if (found.contains(messageID))
            continue;
        if (std::optional<EmailMessageContent> content = readContent(messageID))
            found.insert(messageID, std::move(*content));
    }
    return found;
}

void EmailContentStore::saveMessageContent(const EmailMessageContent &content)
{
    std::lock_guard guard(m_operationLock);
    writeContent(content);
}

QHash<QString, EmailMessageContent>
EmailContentStore::migrateLegacyMessageContents(const QList<QPair<QString, QString>> &legacyMessageIDsByMessageID)
{
    std::lock_guard guard(m_operationLock);
    QHash<QString, EmailMessageContent> result;
    for (const auto &[current, legacy] : legacyMessageIDsByMessageID) {
        if (current == legacy)
            continue;
        if (std::optional<EmailMessageContent> stored = readContent(current)) {
            result.insert(current, std::move(*stored));
            continue;
        }
        const std::optional<EmailMessageContent> old = readContent(legacy);
        if (!old)
            continue;
        QList<EmailAttachmentProjection> attachments = old->attachments;
        for (EmailAttachmentProjection &attachment : attachments)
            attachment.messageID = current;
        const EmailMessageContent migrated =
            EmailMessageContent::make(current, old->plainText, old->htmlBody, attachments, old->fetchedAt);
        try {
            writeContent(migrated);
        } catch (const std::exception &) {
            continue;
        }
        result.insert(current, migrated);
    }
    return result;
}

EmailDraftAttachment EmailContentStore::stageAttachment(const QUrl &source)
{
    const std::shared_ptr<EmailLocalEncryption> encryption = stagingEncryption();
    std::lock_guard guard(m_operationLock);
    return stageLocked(source, encryption);
}

EmailDraftAttachment EmailContentStore::stageAttachment(const QUrl &source,
                                                        std::shared_ptr<EmailLocalEncryption> encryption)
{
    std::lock_guard guard(m_operationLock);
    return stageLocked(source, encryption);
}

EmailDraftAttachment EmailContentStore::stageLocked(const QUrl &source,
                                                    const std::shared_ptr<EmailLocalEncryption> &encryption)
{
    const QFileInfo sourceInfo(source.toLocalFile());
    EmailDraftAttachment attachment;
    attachment.fileName = trimmedNonEmpty(sourceInfo.fileName()).value_or(u"Attachment"_s);
    attachment.id = newUuidString();
    const QString extension = sourceInfo.suffix();

    if (encryption) {
        const QByteArray bytes = storage::readFile(sourceInfo.filePath());
        const QUrl sealed = encryption->sealAttachmentFile(bytes, attachment.id);
        attachment.contentType = mimeTypeForExtension(extension);
        attachment.size = bytes.size();
        attachment.localFilePath = sealed.toLocalFile();
        attachment.localProtectionVersion = 1;
        return attachment;
    }

    const QString targetFolder = folder(draftAttachmentsFolder);
    storage::createPrivateDirectory(targetFolder);
    // A source without an extension gives a name without a trailing dot.
    const QString target =
        QDir(targetFolder).filePath(extension.isEmpty() ? attachment.id : attachment.id + u'.' + extension);
    if (QFileInfo::exists(target))
        removeFile(target);
    QFile sourceFile(sourceInfo.filePath());
    if (!sourceFile.copy(target))
        throw EmailFileSystemError(sourceInfo.filePath(), sourceFile.errorString());
    // A copy keeps the source's mode; the staged file is one person's mail.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QFileInfo targetInfo(target);
    attachment.size = targetInfo.size();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(target, QMimeDatabase::MatchExtension);
    attachment.contentType = type.isValid() && !type.isDefault() ? type.name() : mimeTypeForExtension(extension);
    attachment.localFilePath = target;
    return attachment;
}

QByteArray EmailContentStore::attachmentData(const EmailDraftAttachment &attachment)
{
    const std::shared_ptr<EmailLocalEncryption> encryption = stagingEncryption();
    std::lock_guard guard(m_operationLock);
    const QByteArray bytes = storage::readFile(attachment.localFilePath);
    using Kind = EmailLocalEncryptionError::Kind;
    if (!attachment.localProtectionVersion) {
        // A plain file where a sealed one belongs was not made by this owner's staging.
        if (encryption)
            throw EmailLocalEncryptionError(Kind::invalidCiphertext);
        return bytes;
    }
    if (*attachment.localProtectionVersion != 1 || !encryption)
        throw EmailLocalEncryptionError(Kind::ownerUnavailable);
    return encryption->open(bytes, u"attachment"_s, attachment.id, QString());
}

QString EmailContentStore::safeDownloadName(const QString &fileName)
{
    QString cleaned;
    cleaned.reserve(fileName.size());
    for (const char32_t scalar : fileName.toUcs4()) {
        if (scalar == U'/' || scalar == U'\\') {
            cleaned.append(u'-');
            continue;
        }
        // Control and format characters (bidirectional overrides among them) can disguise the
        // real extension in a file list.
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        cleaned.append(QString::fromUcs4(&scalar, 1));
    }
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(u'.'))
        cleaned.remove(0, 1);
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        cleaned = u"Attachment"_s;

    QString stem = cleaned;
    QString extension;
    const qsizetype dot = cleaned.lastIndexOf(u'.');
    if (dot > 0) {
        stem = cleaned.left(dot);
        extension = cleaned.mid(dot + 1);
    }
    // Only the last extension is the file's: "invoice.pdf.exe" must not read as a PDF.
    stem.replace(u'.', u'-');
    extension = truncatedToUtf8(extension, 32);
    const qsizetype room = maximumFileNameBytes - (extension.isEmpty() ? 0 : extension.toUtf8().size() + 1);
    stem = truncatedToUtf8(stem, room);
    return extension.isEmpty() ? stem : stem + u'.' + extension;
}

QUrl EmailContentStore::saveDownloadedAttachment(const QByteArray &data, const EmailAttachmentProjection &attachment)
{
    std::lock_guard guard(m_operationLock);
    const QString targetFolder = folder(downloadsFolder);
    storage::createPrivateDirectory(targetFolder);
    const QString name = safeDownloadName(attachment.fileName);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();

    // The same bytes under the same name are the same download; anything else gets a name of its
    // own, so a file the user opened or edited is never replaced behind their back.
    for (int number = 1;; ++number) {
        const QString suffix = number == 1 ? QString() : u" (%1)"_s.arg(number);
        const QString candidate =
            truncatedToUtf8(stem, maximumFileNameBytes - (suffix + extension).toUtf8().size()) + suffix + extension;
        const QString path = QDir(targetFolder).filePath(candidate);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) {
            storage::writeFileAtomically(path, data);
            return QUrl::fromLocalFile(path);
        }
        if (info.isFile() && !info.isSymLink() && info.size() == data.size()) {
            QFile existing(path);
            if (existing.open(QIODevice::ReadOnly) && existing.readAll() == data)
                return QUrl::fromLocalFile(path);
        }
    }
}

qint64 EmailContentStore::pruneContent(Date olderThan, const QSet<QString> &preservingAttachmentPaths)
{
    std::lock_guard guard(m_operationLock);
    const QString root = m_rootURL.toLocalFile();
    if (!QFileInfo::exists(root))
        return 0;
    const QString staged = normalisedPath(folder(draftAttachmentsFolder));
    QSet<QString> preserved;
    for (const QString &path : preservingAttachmentPaths)
        preserved.insert(normalisedPath(path));

    qint64 removed = 0;
    QDirIterator entries(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString normalised = normalisedPath(path);
        if (normalised == staged || normalised.startsWith(staged + u'/') || preserved.contains(normalised))
            continue;
        const QFileInfo info = entries.fileInfo();
        if (!info.isFile() || info.isSymLink())
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid() || !(Date::fromDateTime(modified) < olderThan))
            continue;
        removeFile(path);
        ++removed;
    }
    return removed;
}

qint64 EmailContentStore::removeMessageContent(const QStringList &messageIDs)
{
    std::lock_guard guard(m_operationLock);
    qint64 removed = 0;
    for (const QString &messageID : messageIDs) {
        const std::optional<QString> path = existingContentPath(messageID);
        if (!path)
            continue;
        removeFile(*path);
        ++removed;
    }
    return removed;
}

EmailContentStorageUsage EmailContentStore::storageUsage()
{
    std::lock_guard guard(m_operationLock);
    EmailContentStorageUsage usage;
    const QString root = m_rootURL.toLocalFile();
    if (!QFileInfo::exists(root))
        return usage;
    QDirIterator entries(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (!info.isFile() || info.isSymLink())
            continue;
        usage.bytes += info.size();
        usage.fileCount += 1;
    }
    return usage;
}

} // namespace halvic
