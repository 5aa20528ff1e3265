#pragma once

#include "core/commands/EmailMailCommandEntry.h"
#include "core/drafts/EmailDraftDiscardReview.h"
#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailContactSuggestionIndex.h"
#include "core/model/EmailDraftWorkItem.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <functional>
#include <optional>

namespace halvic {

/// What compose needs of the workspace model: its drafts and their edits, the editor
/// registrations that tie a window to one owner and cloud session, the send entries of the
/// journal, the sending accounts and the recipient suggestions.
///
/// Compose windows and the background sends speak only to this, so that they are tested
/// against a small fake; the application hands them the workspace model through its adapter.
class EmailComposeWorkspace : public QObject
{
    Q_OBJECT

public:
    using OwnershipCheck = std::function<bool()>;

    using QObject::QObject;
    ~EmailComposeWorkspace() override = default;

    virtual std::optional<EmailDraftWorkItem> draft(const QString &id) const = 0;
    virtual bool cloudSessionIsAuthorized() const = 0;
    /// Bound to the cloud session and owner of this moment; empty when not authorised.
    virtual OwnershipCheck draftEditorOwnership() = 0;
    virtual QUuid registerDraftEditor(std::function<void()> flush) = 0;
    virtual void unregisterDraftEditor(const QUuid &id) = 0;
    virtual bool isDraftEditorCurrent(const std::optional<QUuid> &id) const = 0;
    /// The owner of the open local database; absent when none is open.
    virtual std::optional<QString> activeOwner() const = 0;

    virtual void upsertDraft(const EmailDraftWorkItem &draft) = 0;
    virtual bool updateDraftSendingAccount(const QString &id, const QString &accountId) = 0;
    virtual void approveDraft(const QString &id) = 0;
    virtual void rejectDraft(const QString &id) = 0;
    virtual void removeAttachment(const QString &draftID, const QString &attachmentID) = 0;
    virtual void attachFiles(const QString &draftID, const QList<QUrl> &urls) = 0;

    virtual QList<EmailBackendAccount>
    sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const = 0;
    virtual QString displayName(const EmailBackendAccount &account) const = 0;
    virtual EmailContactSuggestionIndex contactSuggestionIndex() const = 0;

    virtual std::optional<EmailMailCommandEntry> sendEntry(const QString &draftID) const = 0;
    virtual bool isMailCommandBusy(const QString &entryID) const = 0;
    virtual bool isSendBlockedByLastAttempt(const EmailDraftWorkItem &draft) const = 0;

    virtual QCoro::Task<> loadSendEntry(QString draftID) = 0;
    virtual QCoro::Task<> checkSendStatus(QString draftID) = 0;
    virtual QCoro::Task<> prepareSendRetry(QString draftID) = 0;
    virtual QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString draftID) = 0;
    virtual QCoro::Task<bool> sendDraft(QString draftID) = 0;
    /// Saves the draft, then records and sends the discard of the reviewed provider draft.
    virtual QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review) = 0;
    virtual QList<EmailBackendAccount> cachedConnections() const = 0;

Q_SIGNALS:
    /// A draft, the accounts, the send entries, the busy entries or the suggestions changed.
    void changed();
    /// The cloud session's authorisation or the local storage owner changed.
    void draftExportRevisionChanged();
};

} // namespace halvic
