#pragma once

#include "core/model/EmailDraftWorkItem.h"
#include "foundation/Date.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace halvic {

/// A readable record of one owner's unsent drafts with references to their attachment files,
/// never the bytes. Nothing restores it; a user recovers draft text from it by hand.
struct EmailDraftExport
{
    /// The refusal of an export, a restore or a discard while draft edits are still being saved
    /// or changed under it.
    static inline const QString unsettledDraftsText =
        QStringLiteral("Some draft edits are not saved yet or changed during export. No file was created. Wait for "
                       "attachments and draft saving to finish, then try again.");

    struct Attachment
    {
        QString id;
        QString fileName;
        QString contentType;
        qint64 size = 0;
        /// The attachment's local path exactly as the draft records it.
        QString localReference;
        std::optional<QString> uploadId;
        std::optional<qint64> localProtectionVersion;

        bool operator==(const Attachment &) const = default;

        static Attachment fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    struct Draft
    {
        QString id;
        QString accountId;
        QString provider;
        QString kind;
        QStringList to;
        QStringList cc;
        QStringList bcc;
        QString subject;
        QString plainText;
        std::optional<QString> htmlBody;
        std::optional<QString> providerDraftId;
        std::optional<QString> providerRevision;
        std::optional<QString> sourceMessageId;
        std::optional<QString> sourceProviderMessageId;
        std::optional<QString> sourceProviderThreadId;
        QString status;
        std::optional<QString> sendOperationId;
        std::optional<QString> sendRetryOf;
        Date updatedAt;
        QList<Attachment> attachments;

        bool operator==(const Draft &) const = default;

        static Draft fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    qint64 schemaVersion = 1;
    Date createdAt;
    QString owner;
    QString scope;
    qint64 scannedDraftCount = 0;
    qint64 exportedDraftCount = 0;
    qint64 excludedSentCount = 0;
    QStringList accountIds;
    qint64 attachmentReferenceCount = 0;
    bool attachmentBytesIncluded = false;
    bool restorableBackup = false;
    QString sendStatusNotice;
    QList<Draft> drafts;

    bool operator==(const EmailDraftExport &) const = default;

    static const QString scopeText;
    static const QString sendStatusNoticeText;
    /// Above this an encoded export is refused by its builder.
    static constexpr qint64 maximumEncodedBytes = 33'554'432;

    /// The export of every draft of `drafts` that is not sent, in the given order. Cannot fail.
    EmailDraftExport(const QString &owner, const QList<EmailDraftWorkItem> &drafts, Date createdAt);

    /// Dates are ISO 8601 text in UTC with whole seconds.
    static EmailDraftExport fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    /// The file form: pretty-printed UTF-8 JSON, keys sorted at every level, "/" unescaped.
    QByteArray encoded() const;

    EmailDraftExport() = default;
};

/// The finished bytes of an export or a backup on their way to the save panel. The owner check
/// runs when the file is written, not when the document is made, so a document prepared before
/// a sign-out or an owner switch writes nothing.
struct EmailDraftExportDocument
{
    QByteArray data;
    qint64 draftCount = 0;
    /// Reads live store state: true while the owner, database and export generation the data
    /// was prepared under are still the active ones.
    std::function<bool()> validatesOwner;

    /// The content types a save panel offers: JSON only.
    static QStringList readableContentTypes();
    static QStringList writableContentTypes() { return readableContentTypes(); }

    /// The document type only ever writes: opening a file as one always fails.
    [[noreturn]] static EmailDraftExportDocument fromFile(const QString &path);

    /// The bytes to write, unchanged, once the owner still matches; otherwise the account-changed
    /// refusal and nothing to write.
    QByteArray fileContents() const;

    /// Writes the file in one replace, readable by its owner only: it holds unencrypted mail.
    void write(const QString &path) const;
};

} // namespace halvic
