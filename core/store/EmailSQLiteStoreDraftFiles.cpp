#include "EmailSQLiteStore.h"

#include "core/store/EmailDraftBackup.h"
#include "core/store/EmailDraftExport.h"

#include <QtCore/QFile>
#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

const QString draftRecordKind = u"draft"_s;

constexpr qint64 maximumStoredDrafts = 1'000;
constexpr qint64 maximumStoredDraftBytes = 26'214'400;

/// The stored copy as the workspace may legitimately hold it: an attachment that the store has
/// sealed since may still name its plain file in the workspace.
EmailDraftWorkItem normalizedAgainst(EmailDraftWorkItem stored, const EmailDraftWorkItem &expected)
{
    for (qsizetype i = 0; i < stored.attachments.size(); ++i) {
        EmailDraftAttachment &attachment = stored.attachments[i];
        const EmailDraftAttachment &held = expected.attachments.at(i);
        if (attachment.localProtectionVersion == 1 && !held.localProtectionVersion) {
            attachment.localFilePath = held.localFilePath;
            attachment.localProtectionVersion.reset();
        }
    }
    return stored;
}

} // namespace

qint64 EmailSQLiteStore::checkStoredDraftCeilings()
{
    static const QString inner =
        u"(SELECT length(payload) AS bytes FROM records WHERE owner = ? AND kind = 'draft' LIMIT 1001)"_s;
    // Measured over at most 1,001 rows before any payload is opened, so an oversized store is
    // refused cheaply; a count of 1,001 stands for "more than 1,000".
    const qint64 count = prepare(u"SELECT COUNT(*) FROM "_s + inner, {m_owner}).singleInt64(0);
    const qint64 bytes = prepare(u"SELECT COALESCE(SUM(bytes), 0) FROM "_s + inner, {m_owner}).singleInt64(0);
    if (count > maximumStoredDrafts || bytes > maximumStoredDraftBytes)
        throw StorageError(EmailDraftBackup::tooMuchDataText);
    return count;
}

EmailSQLiteStore::DraftFile EmailSQLiteStore::exportDraftBackup(const QList<EmailDraftWorkItem> &expected,
                                                                bool restorable)
{
    if (expected.size() > maximumStoredDrafts)
        throw StorageError(EmailDraftBackup::tooMuchDataText);
    std::lock_guard guard(m_lock);
    openDatabase();
    return runReadTransaction([&] {
        const qint64 count = checkStoredDraftCeilings();
        const QList<EmailDraftWorkItem> stored = records<EmailDraftWorkItem>(draftRecordKind, 1'001);
        QHash<QString, const EmailDraftWorkItem *> storedByID;
        for (const EmailDraftWorkItem &draft : stored)
            storedByID.insert(draft.id, &draft);
        if (stored.size() != count || storedByID.size() != stored.size())
            throw EmailLocalEncryptionError(EmailLocalEncryptionError::Kind::invalidCiphertext);

        // The file is made from what is stored, never from what the window shows; a held draft
        // that differs means a save is still on its way.
        for (const EmailDraftWorkItem &held : expected) {
            const EmailDraftWorkItem *saved = storedByID.value(held.id);
            if (!saved || saved->attachments.size() != held.attachments.size()
                || normalizedAgainst(*saved, held) != held)
                throw StorageError(EmailDraftExport::unsettledDraftsText);
        }

        if (restorable) {
            EmailDraftBackup::ExportResult backup = EmailDraftBackup::exportData(m_owner, stored, m_encryption);
            return DraftFile{std::move(backup.data), backup.draftCount};
        }
        const EmailDraftExport exported(m_owner, stored, Date::now());
        QByteArray data = exported.encoded();
        if (data.size() > EmailDraftExport::maximumEncodedBytes)
            throw StorageError(EmailDraftBackup::tooMuchDataText);
        return DraftFile{std::move(data), exported.exportedDraftCount};
    });
}

EmailSQLiteStore::DraftRestore EmailSQLiteStore::restoreDraftBackup(const QByteArray &bytes)
{
    // Decoded and validated for this owner before anything is locked or written.
    const EmailDraftBackup backup = EmailDraftBackup::decode(bytes, m_owner);

    std::lock_guard guard(m_lock);
    QStringList sealedFiles;
    DraftRestore result;
    try {
        runImmediateTransaction([&] {
            for (const EmailDraftBackup::Draft &entry : backup.drafts) {
                EmailDraftWorkItem draft = entry.content;
                const qint64 existing =
                    prepare(u"SELECT COUNT(*) FROM records WHERE owner = ? AND kind = 'draft' AND entity_id = ?"_s,
                            {m_owner, draft.id})
                        .singleInt64(0);
                if (existing > 0) {
                    ++result.skipped;
                    continue;
                }
                for (qsizetype i = 0; i < entry.attachments.size(); ++i) {
                    const QUrl file =
                        m_encryption.sealAttachmentFile(entry.attachments.at(i).bytes, entry.attachments.at(i).id);
                    sealedFiles.append(file.toLocalFile());
                    EmailDraftAttachment &attachment = draft.attachments[i];
                    attachment.localFilePath = file.toLocalFile();
                    attachment.localProtectionVersion = 1;
                    if (!draft.sendOperationID)
                        attachment.uploadId.reset();
                }
                // A backup file proves nothing about who wrote it: every restored draft needs the
                // user's approval again, and a send it records may already have gone out.
                if (draft.sendOperationID) {
                    draft.status = EmailDraftStatus::uncertain;
                    draft.errorMessage =
                        u"Restored send intention. Check its original send status before continuing."_s;
                } else {
                    draft.status = EmailDraftStatus::prepared;
                    draft.errorMessage.reset();
                }
                draft.requiresApproval = true;
                upsertRecord(draft, draftRecordKind, draft.accountId, draft.updatedAt);
                result.restored.append(draft);
            }
            if (!result.restored.isEmpty()) {
                checkStoredDraftCeilings();
                bumpStateRevision(Date::now());
            }
        });
    } catch (...) {
        // The rolled-back drafts leave no sealed copies of their attachments behind.
        for (const QString &path : std::as_const(sealedFiles))
            QFile::remove(path);
        throw;
    }
    if (!result.restored.isEmpty())
        dropSnapshotCache();
    return result;
}

} // namespace halvic
