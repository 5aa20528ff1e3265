#pragma once

#include "cloud/context/HalvicProductOperationOrigin.h"
#include "cloud/mail-records/MailDraftDeleteCommand.h"
#include "cloud/mail-records/MailReadUpdate.h"
#include "cloud/mail-records/MailSendCommandResponse.h"
#include "cloud/mail-records/MailSendReceipt.h"
#include "cloud/mail-records/MailboxCommandRecord.h"
#include "core/commands/EmailDraftDiscardIntent.h"
#include "core/commands/EmailDraftSendGeneration.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailMessageProjection.h"
#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace halvic {

struct EmailWorkspaceSnapshot;

/// The durable memory of one remote mail operation, written before anything is sent.
///
/// The request part (id, owner, action, createdAt, messages, draft, originalArchiveOperationId,
/// followsOperationIds, readUpdates, origin) is fixed at creation; the outcome part changes only through a stored
/// change that raises `revision` by one. Because `id` is the operation id the cloud receives,
/// an operation whose answer was lost can always be looked up again and is never sent twice.
///
/// Unlike the cloud's records, the stored form is read strictly: every always-present key is
/// required and no default is filled in.
struct EmailMailCommandEntry
{
    /// 1 is the earlier format, which carries no protocol stamp at all; new entries are written as 2.
    qint64 schemaVersion = currentSchemaVersion;
    QString id;
    QString owner;
    /// "archive", "trash", "junk", "set_read_state", "unarchive" or "send".
    QString action;
    Date createdAt;
    /// The targets as they were when the operation was prepared; empty for "send".
    ChunkedList<EmailMessageProjection> messages;
    /// "send": the draft exactly as it was when the send was recorded.
    std::optional<EmailDraftWorkItem> draft;
    std::optional<QString> originalArchiveOperationId;
    /// The operations holding any of the same messages whose answers were still due when this one
    /// was recorded (on the way out), oldest first: this one goes to the cloud only once the cloud
    /// has answered every one of them. Entries stored with one id follow that one; entries stored
    /// before the field existed follow nothing.
    QStringList followsOperationIds;
    std::optional<QList<MailReadUpdate>> readUpdates;
    std::optional<HalvicProductOperationOrigin> origin;
    qint64 revision = 1;
    Date updatedAt;
    std::optional<Date> dispatchedAt;
    std::optional<MailboxCommandRecord> mailbox;
    std::optional<MailboxUndoAvailability> undoAvailability;
    std::optional<MailSendCommandResponse::Command> send;
    std::optional<MailSendReceipt> acceptedSendReceipt;
    /// The send command of a later attempt recorded for the same draft.
    std::optional<MailSendCommandResponse::Command> relatedSend;
    std::optional<EmailDraftDiscardIntent> discardIntent;
    std::optional<MailDraftDeleteCommand> discardReceipt;
    /// When the user last asked the cloud to look for the sent message at the provider.
    std::optional<Date> reconciliationRequestedAt;
    /// The cloud's `checkedAt` of the send's reconciliation as it stood when that request was made.
    std::optional<qint64> reconciliationBaseline;
    /// Targets whose confirmed outcome has reached the local mailbox.
    QStringList localAppliedIds;
    std::optional<QString> error;
    /// When the cloud refused the operation for good (a bad, forbidden or conflicting request):
    /// `error` says why, and the operation is settled and never sent again.
    std::optional<Date> refusedAt;
    /// The cloud turned the operation away for a while (a rate limit, a server error, no answer):
    /// the app sends it again by itself under its id, now or at the next start. Stored only when
    /// set; an entry stored before the field existed is read as set when its text said so.
    bool retriesByItself = false;

    static constexpr qint64 currentSchemaVersion = 2;
    /// How long after a reconciliation request the entry is still worth polling.
    static constexpr double reconciliationWindowSeconds = 30.0;

    bool operator==(const EmailMailCommandEntry &) const = default;

    static EmailMailCommandEntry fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    // --- Rules. Pure functions of the entry; safe on any thread. ---

    /// Accounts of the messages, plus the draft's account.
    QSet<QString> accountIds() const;
    /// Whether the entry may be stored and read back.
    bool isValid() const;
    /// Whether the outcome is still in flight, so that asking the cloud again is worth it now.
    bool needsStatusPolling() const { return needsStatusPolling(Date::now()); }
    bool needsStatusPolling(Date now) const;
    /// Whether the operation still lacks a final, locally applied outcome.
    bool isUnresolved() const;
    /// Whether the operation still holds that message, so no other operation may act on it.
    bool isUnsettled(const QString &emailId) const;
    /// Whether a record returned by the cloud answers this entry.
    bool accepts(const MailboxCommandRecord &record) const;
    /// Equal in the ten fixed fields: the same request, whatever its outcome.
    bool hasSameRequest(const EmailMailCommandEntry &other) const;

    // --- Provider draft discard rules (kept with the discard intent). ---

    /// A provider draft copy may still be discarded: an Outlook send that failed or was rejected,
    /// may be retried, and carries no receipt, later attempt or discard yet.
    bool allowsProviderDraftDiscard() const;
    /// Whether a draft-delete command of the cloud is the receipt of this entry's own discard.
    /// Throws when the expected command id cannot be computed.
    bool matchesDiscardCommand(const MailDraftDeleteCommand &command) const;
    /// Where the discard stands, for an entry that carries a discard intent.
    QString discardOutcomeMessage() const;
};

/// The checks a stored change must pass before the database is touched: the entry belongs to
/// the database's owner, passes `isValid`, and continues `previousRevision` by exactly one.
/// Throws the storage refusal "The saved mail operation changed. Refresh its status before continuing."
void validateMailCommandSave(const EmailMailCommandEntry &entry, qint64 previousRevision, const QString &databaseOwner);

/// The latest send entry recorded for a draft id, as the store's send index finds it.
using EmailLatestSendEntryLookup = std::function<std::optional<EmailMailCommandEntry>(const QString &draftId)>;

/// The checks of a change against what is stored under the same id (none for a new entry), run
/// inside the save's transaction. A new entry starts from revision 0 and carries no discard; an
/// existing one must be at `previousRevision`, describe the same request, not lower the schema
/// version, keep a saved discard intent, add one only to the draft's latest send that still
/// allows it, and never replace a discard receipt with an older one. Any discard receipt must
/// answer the entry's intent. Throws the storage refusals of the journal.
void validateMailCommandRevision(const EmailMailCommandEntry &entry, qint64 previousRevision,
                                 const std::optional<EmailMailCommandEntry> &stored,
                                 const EmailLatestSendEntryLookup &latestSendEntry);

// --- Rules on drafts and messages that the journal and the store share. ---

/// Equal in everything a send carries to the cloud; status, approval, error text and update
/// time take no part, so a draft whose status changed still has the same send intent.
bool hasSameSendIntent(const EmailDraftWorkItem &a, const EmailDraftWorkItem &b);

/// The message's labels as written, without the read, star, flag and importance markers.
QSet<QString> labelsExcludingMailboxState(const EmailMessageProjection &message);

/// A copy of the message under the identifier the provider gave it after the operation.
EmailMessageProjection replacingProviderMessageId(const EmailMessageProjection &message,
                                                  const QString &providerMessageId);

// --- Receipt rules: what a stored outcome does to the local mailbox and drafts. ---

/// Revisions of the provider data the store holds: the one stored when the operation was
/// recorded (`command`) and the current one (`provider`).
struct EmailReceiptObservations
{
    qint64 command = 0;
    qint64 provider = 0;
};

/// The message after the receipt's confirmed change, or none when it keeps its local state;
/// `note` is set when something newer was preserved and the user should be told.
std::optional<EmailMessageProjection>
receiptOutcome(const EmailMessageProjection &message, const EmailMessageProjection &requested,
               const MailboxCommandRecord::Source &source, const EmailMailCommandEntry &entry,
               EmailReceiptObservations observations, std::optional<QString> &note);

/// Whether the entry carries the note that provider mail stored since its request was kept, where
/// that mail (`storedMessage`, by message id) already shows every confirmed change of it: an
/// earlier build wrote the note on every such card. Only the note alone counts, never other text.
bool isStaleRefreshNote(const EmailMailCommandEntry &entry,
                        const std::function<std::optional<EmailMessageProjection>(const QString &)> &storedMessage);

/// Applies a send entry's result to its draft in `snapshot` (sent, failed or unconfirmed),
/// unless a later attempt or a discard has taken over or the draft was edited since.
void applySendResult(EmailMailCommandEntry &entry, EmailWorkspaceSnapshot &snapshot, Date now);

} // namespace halvic
