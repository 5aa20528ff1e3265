#pragma once

#include "EmailLocalEncryption.h"
#include "app-core/identity/LocalContentRoot.h"
#include "core/model/EmailAttachmentProjection.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailStorageUsage.h"
#include "foundation/Date.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace halvic {

/// The bulky part of the mail workspace, kept as files under one content root: the fetched body
/// of each message, attachments downloaded for opening, and files staged for drafts (sealed with
/// the signed-in owner's key while one is installed).
///
/// Operations run one at a time (the store serialises them itself), so it may be used from any
/// thread; callers keep it off the GUI thread because every operation touches the disk.
class EmailContentStore
{
public:
    /// `rootURL` given: used as it is. Otherwise the product's "mail-content" folder of
    /// `workspaceId`, resolved by `resolver` (or the default one); when that fails, a fallback
    /// folder below the application-support folder.
    EmailContentStore(std::optional<QUrl> rootURL, const HalvicAppIdentity &identity, const QString &workspaceId,
                      std::optional<LocalContentRootResolver> resolver, bool requiresEncryption);

    /// Fixed at construction; safe to read from any thread.
    const QUrl &rootURL() const { return m_rootURL; }

    /// Installs the signed-in owner's sealing, or removes it with nullptr. Callers pass the owner
    /// database's sealing through an aliasing pointer, which keeps that database alive as long as
    /// an operation still uses it.
    void setEncryption(std::shared_ptr<EmailLocalEncryption> encryption);
    /// The installed sealing; none when protection is not required. Throws `ownerUnavailable`
    /// when protection is required and nobody is signed in.
    std::shared_ptr<EmailLocalEncryption> stagingEncryption() const;

    /// Absent when the file is missing, unreadable, undecodable or holds another message's body.
    std::optional<EmailMessageContent> messageContent(const QString &messageID);
    QHash<QString, EmailMessageContent> messageContents(const QStringList &messageIDs);
    void saveMessageContent(const EmailMessageContent &content);
    /// Pairs of (current identifier, legacy identifier), in order. Never throws; the result holds
    /// exactly the current identifiers that now have content.
    QHash<QString, EmailMessageContent>
    migrateLegacyMessageContents(const QList<QPair<QString, QString>> &legacyMessageIDsByMessageID);

    EmailDraftAttachment stageAttachment(const QUrl &source);
    EmailDraftAttachment stageAttachment(const QUrl &source, std::shared_ptr<EmailLocalEncryption> encryption);
    /// The attachment's bytes, opened when the staged copy is sealed.
    QByteArray attachmentData(const EmailDraftAttachment &attachment);

    /// Writes a downloaded attachment under a safe, unused name in "downloads" and returns its URL.
    QUrl saveDownloadedAttachment(const QByteArray &data, const EmailAttachmentProjection &attachment);

    /// Removes regular files modified strictly before `olderThan`, except staged draft files, hidden
    /// files and `preservingAttachmentPaths`. Returns how many were removed.
    qint64 pruneContent(Date olderThan, const QSet<QString> &preservingAttachmentPaths);
    qint64 removeMessageContent(const QStringList &messageIDs);
    EmailContentStorageUsage storageUsage();

    /// Every Unicode letter, mark and number and "-" and "_" stay; every other scalar becomes "-".
    /// Not one-to-one ("msg.42" and "msg-42" agree): only older body files are named this way.
    static QString safeFileName(const QString &messageID);
    /// The name of a body file written now: one name per identifier, never shared.
    static QString contentFileName(const QString &messageID);
    /// A name from mail made harmless for the file system: no separators, control characters or
    /// leading dots, never "." or "..", at most 240 UTF-8 bytes (room for the atomic write's temporary
    /// name), with its last extension kept.
    static QString safeDownloadName(const QString &fileName);

private:
    QString folder(const QString &name) const;
    std::optional<EmailMessageContent> readContent(const QString &messageID) const;
    /// The existing file that holds `messageID`'s body: its own name, else an older shared name
    /// whose body names this message.
    std::optional<QString> existingContentPath(const QString &messageID) const;
    void writeContent(const EmailMessageContent &content) const;
    EmailDraftAttachment stageLocked(const QUrl &source, const std::shared_ptr<EmailLocalEncryption> &encryption);

    QUrl m_rootURL;
    const bool m_required;
    mutable std::mutex m_protectionLock;
    std::shared_ptr<EmailLocalEncryption> m_encryption;
    /// Serialises file operations; never held while taking m_protectionLock for long.
    std::mutex m_operationLock;
};

} // namespace halvic
