/*
 * Lets compose code work against the abstract EmailComposeWorkspace while the workspace model does
 * the work. The adapter keeps no state besides its pointer to the model, so each answer reflects
 * the model at the moment of the call. Plain members answer at once, while the longer operations
 * return tasks to be awaited.
 */
#pragma once

#include "core/compose/EmailComposeWorkspace.h"

#include <QtCore/QPointer>

namespace halvic {

class EmailWorkspaceViewModel;

/// The workspace model as compose windows and background sends see it: each member forwards to
/// the model's operation of the same name, and `changed` follows every model state they read.
class EmailWorkspaceComposeAdapter : public EmailComposeWorkspace
{
    Q_OBJECT

public:
    // The model must exist at construction; parent owns the adapter in the usual QObject way and
    // has no bearing on the model's lifetime.
    explicit EmailWorkspaceComposeAdapter(EmailWorkspaceViewModel *model, QObject *parent = nullptr);

    // Null once the model has been destroyed, so check it before use.
    EmailWorkspaceViewModel *model() const { return m_model; }

    std::optional<EmailDraftWorkItem> draft(const QString &id) const override;
    bool cloudSessionIsAuthorized() const override;
    OwnershipCheck draftEditorOwnership() override;
    // Keep the returned id: it is what unregisterDraftEditor and isDraftEditorCurrent take.
    QUuid registerDraftEditor(std::function<void()> flush) override;
    void unregisterDraftEditor(const QUuid &id) override;
    bool isDraftEditorCurrent(const std::optional<QUuid> &id) const override;
    std::optional<QString> activeOwner() const override;

    void upsertDraft(const EmailDraftWorkItem &draft) override;
    bool updateDraftSendingAccount(const QString &id, const QString &accountId) override;
    void approveDraft(const QString &id) override;
    void rejectDraft(const QString &id) override;
    void removeAttachment(const QString &draftID, const QString &attachmentID) override;
    void attachFiles(const QString &draftID, const QList<QUrl> &urls) override;

    QList<EmailBackendAccount>
    sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const override;
    QString displayName(const EmailBackendAccount &account) const override;
    EmailContactSuggestionIndex contactSuggestionIndex() const override;

    std::optional<EmailMailCommandEntry> sendEntry(const QString &draftID) const override;
    bool isMailCommandBusy(const QString &entryID) const override;
    bool isSendBlockedByLastAttempt(const EmailDraftWorkItem &draft) const override;

    // The tasks take their arguments by value, because a reference could dangle once the coroutine
    // has suspended and the caller's variable is gone.
    QCoro::Task<> loadSendEntry(QString draftID) override;
    QCoro::Task<> checkSendStatus(QString draftID) override;
    QCoro::Task<> prepareSendRetry(QString draftID) override;
    QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString draftID) override;
    QCoro::Task<bool> sendDraft(QString draftID) override;
    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review) override;
    QList<EmailBackendAccount> cachedConnections() const override;

private:
    // Not owned. The pointer turns null by itself when the model is destroyed, and the members
    // test for that.
    QPointer<EmailWorkspaceViewModel> m_model;
};

} // namespace halvic
