#pragma once

#include "core/model/EmailDraftWorkItem.h"
#include "foundation/Date.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace halvic {

class EmailLocalEncryption;

/// The restorable copy of one owner's unsent drafts, with the plain bytes of their attachments.
///
/// A document is validated whenever it is built and before anything is restored from it, so a
/// backup that a restore for the same owner would refuse is never written. A backup file proves
/// nothing about who wrote it: restoring it never grants approval or certainty of a send.
struct EmailDraftBackup
{
    struct Attachment
    {
        QString id;
        /// The attachment's plain (unsealed) bytes.
        QByteArray bytes;
        /// SHA-256 text of `bytes`.
        QString sha256;

        bool operator==(const Attachment &) const = default;
    };

    struct Draft
    {
        /// The draft as stored, except that its attachments name no local file and no protection.
        EmailDraftWorkItem content;
        /// One per entry of `content.attachments`, in the same order.
        QList<Attachment> attachments;

        bool operator==(const Draft &) const = default;
    };

    struct ExportResult
    {
        QByteArray data;
        qint64 draftCount = 0;
    };

    QString format;
    qint64 schemaVersion = 1;
    QString owner;
    Date createdAt;
    QList<Draft> drafts;

    bool operator==(const EmailDraftBackup &) const = default;

    static inline const QString formatTag = QStringLiteral("halvic-email-draft-backup");
    static constexpr qint64 maximumDocumentBytes = 134'217'728;
    static constexpr qsizetype maximumDrafts = 1'000;
    static constexpr qint64 maximumDraftContentBytes = 26'214'400;
    /// The refusal of more drafts, or more draft data, than these limits let one file carry.
    static inline const QString tooMuchDataText =
        QStringLiteral("This device has more draft data than one safe export can contain (1,000 retained drafts or 25 "
                       "MiB). No file was created and all drafts are preserved.");
    static constexpr qsizetype maximumAttachmentsPerDraft = 100;
    static constexpr qint64 maximumAttachmentBytes = 67'108'864;
    /// A sealed file is a little longer than its plain bytes.
    static constexpr qint64 maximumSealedAttachmentFileBytes = 67'109'888;
    static constexpr qint64 maximumIdentifierBytes = 256;
    /// 9999-12-31T23:59:59Z in seconds since 1970.
    static constexpr double latestValidSecondsSince1970 = 253'402'300'799.0;

    /// Builds the backup of `drafts` (sent ones are left out), reading every attachment from its
    /// sealed file under the owner's key. Works on copies: a failure leaves every stored draft
    /// and file as it was, and no bytes are returned.
    static ExportResult exportData(const QString &owner, const QList<EmailDraftWorkItem> &drafts,
                                   EmailLocalEncryption &attachmentFiles);

    /// Reads and validates a document for the restoring store's owner. Every failure, the
    /// decoder's included, is the one refusal text: a hostile file learns nothing more.
    static EmailDraftBackup decode(const QByteArray &bytes, const QString &owner);

    /// Throws the backup refusal unless the document is whole, belongs to `owner` and every
    /// attachment matches its checksum.
    void validate(const QString &owner) const;

    /// The compact, key-sorted JSON form of the document, dates as milliseconds since 1970.
    QByteArray encoded() const;

    /// Not blank once trimmed, and at most 256 bytes of UTF-8 as given.
    static bool isValidIdentifier(const QString &identifier);

    /// Reads a whole regular file of at most `byteLimit` bytes. The size is checked before the
    /// file is opened, so an oversized file is never read; a file that changes while it is read
    /// is refused. Failures of the file system are thrown as they come.
    static QByteArray readFile(const QString &path, qint64 byteLimit);
};

} // namespace halvic
