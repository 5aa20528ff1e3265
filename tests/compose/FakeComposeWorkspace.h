/*
 * Lets compose code run against a workspace held in plain public fields, which a test sets
 * beforehand and reads afterwards. The two helper functions build a connected account and an empty
 * draft whose account ids match. Commands that change a draft edit the in-memory hash and emit
 * changed(), while most of them also log a short text in the call list. Registrations and
 * ownership checks remember the owner and generation they were made under, so ending the session
 * makes them stale without visiting them.
 */
#pragma once

#include "core/commands/EmailDraftSendEligibility.h"
#include "core/compose/EmailComposeWorkspace.h"

#include <QtCore/QHash>
#include <QtCore/QTimer>

#include <qcoro/qcorotimer.h>

namespace halvic::test {

/// The connected account "acct" (me@example.com) that compose sends from.
inline EmailBackendAccount connectedAccount()
{
    EmailBackendAccount account;
    account.id = QStringLiteral("acct");
    account.email = QStringLiteral("me@example.com");
    // sendCapableCompositionAccounts() lets an account through by this status alone, so with
    // another text it would not be offered for sending.
    account.status = QStringLiteral("connected");
    return account;
}

/// An empty new message's draft in account "acct", as compose makes one.
inline EmailDraftWorkItem newMessageDraft()
{
    EmailDraftWorkItem d;
    d.id = QStringLiteral("draft:new:1");
    d.sourceThreadID = QStringLiteral("new:1");
    d.kind = EmailCompositionKind::newMessage;
    d.provider = MailProvider::gmail;
    // Equal to the id from connectedAccount(), so switching a fresh draft to that account takes
    // the early return in updateDraftSendingAccount() and changes nothing.
    d.accountId = QStringLiteral("acct");
    d.htmlBody = QStringLiteral("<p></p>");
    // A fixed time rather than the clock, so each run starts from the same value.
    d.updatedAt = Date(100);
    return d;
}

/// A workspace of drafts in memory, with the registration and ownership rules of the real one:
/// a registration is current while the session is authorised with the same generation and the
/// same owner. Records what compose asked of it.
class FakeComposeWorkspace : public EmailComposeWorkspace
{
public:
    QHash<QString, EmailDraftWorkItem> drafts;
    bool authorized = true;
    quint64 generation = 1;
    std::optional<QString> owner = QStringLiteral("user-1:personal");
    // Empty until a test fills it. cachedConnections() hands it out whole,
    // sendCapableCompositionAccounts() filtered by status.
    QList<EmailBackendAccount> accounts;
    EmailContactSuggestionIndex index;
    // Keyed by draft id, whereas the busy set below is keyed by the entry's own id.
    QHash<QString, EmailMailCommandEntry> sendEntries;
    QSet<QString> busy;

    // Counts only the writes that were accepted: upsertDraft() returns before this when the
    // session is not authorised, and put() never touches it.
    int upserts = 0;
    // In the order the calls came in, with the argument after a colon where there is one, such as
    // "account:acct". Calls that end up refused are logged too.
    QStringList calls;
    /// What sendDraft answers, after `sendDelayMs`, and the status it leaves on the draft.
    bool sendResult = true;
    int sendDelayMs = 0;
    std::optional<EmailDraftStatus> statusAfterSend;
    /// The draft is gone from the workspace when the send ends (a sync replaced its drafts).
    bool forgetsDraftOnSend = false;
    // Goes up as a send starts, so a send still waiting out its delay is already counted.
    int sends = 0;

    struct Registration
    {
        std::optional<QString> owner;
        quint64 generation;
        std::function<void()> flush;
    };
    QHash<QUuid, Registration> registrations;

    // Seeds a draft from the test's side: it works without an authorised session and leaves the
    // upsert count alone, so that count shows only what compose wrote.
    void put(const EmailDraftWorkItem &draft)
    {
        drafts.insert(draft.id, draft);
        Q_EMIT changed();
    }
    /// Sign-out, or another owner or session: registrations and open windows lose their scope.
    void endSession(std::optional<QString> nextOwner = std::nullopt, bool stillAuthorized = false)
    {
        // All three values are settled before the signal goes out, so a listener that asks again
        // sees the new session. With no next owner the old one stays, yet the raised generation
        // still ends every earlier registration: one made under generation 1 fails against 2 even
        // if owner and authorisation are unchanged.
        authorized = stillAuthorized;
        ++generation;
        if (nextOwner)
            owner = nextOwner;
        Q_EMIT draftExportRevisionChanged();
    }
    void flushEditors()
    {
        // keys() returns its own list, so a callback may register or unregister editors during the
        // loop. Each id is checked just before its flush, which skips one that an earlier callback
        // removed.
        for (const QUuid &id : registrations.keys()) {
            if (isDraftEditorCurrent(id))
                registrations.value(id).flush();
        }
    }

    std::optional<EmailDraftWorkItem> draft(const QString &id) const override
    {
        // Hands out a copy; later changes to the stored draft do not show in it.
        return drafts.contains(id) ? std::optional(drafts.value(id)) : std::nullopt;
    }
    bool cloudSessionIsAuthorized() const override { return authorized; }
    OwnershipCheck draftEditorOwnership() override
    {
        if (!authorized)
            return {};
        // The check may be kept longer than the workspace lives, so it holds a guarded pointer and
        // answers false once the workspace is gone. Generation and owner are copied now, to be
        // compared with the values at the time of asking.
        QPointer<FakeComposeWorkspace> self(this);
        const quint64 g = generation;
        const std::optional<QString> o = owner;
        return [self, g, o] { return self && self->authorized && self->generation == g && self->owner == o; };
    }
    QUuid registerDraftEditor(std::function<void()> flush) override
    {
        const QUuid id = QUuid::createUuid();
        registrations.insert(id, {owner, generation, std::move(flush)});
        return id;
    }
    void unregisterDraftEditor(const QUuid &id) override { registrations.remove(id); }
    bool isDraftEditorCurrent(const std::optional<QUuid> &id) const override
    {
        // Authorisation is read live and is not part of the registration, so clearing the flag
        // alone makes every editor stale.
        if (!id || !registrations.contains(*id) || !authorized)
            return false;
        const Registration &r = registrations.value(*id);
        return r.generation == generation && r.owner == owner;
    }
    std::optional<QString> activeOwner() const override { return owner; }

    void upsertDraft(const EmailDraftWorkItem &draft) override
    {
        if (!authorized)
            return;
        ++upserts;
        drafts.insert(draft.id, draft);
        Q_EMIT changed();
    }
    bool updateDraftSendingAccount(const QString &id, const QString &accountId) override
    {
        calls.append(QStringLiteral("account:") + accountId);
        if (!drafts.contains(id))
            return false;
        EmailDraftWorkItem &d = drafts[id];
        // Naming the account the draft already has succeeds before the lock is looked at, without
        // a signal or a change of status.
        if (d.accountId == accountId)
            return true;
        // A draft with a provider draft, a send operation or a locked status stays with its
        // account.
        if (d.providerDraftID || d.sendOperationID || EmailDraftSendEligibility::isLocked(d.status))
            return false;
        d.accountId = accountId;
        // A draft that moves returns to prepared whatever status it had.
        d.status = EmailDraftStatus::prepared;
        Q_EMIT changed();
        return true;
    }
    void approveDraft(const QString &id) override
    {
        calls.append(QStringLiteral("approve"));
        if (drafts.contains(id) && !EmailDraftSendEligibility::isLocked(drafts[id].status)) {
            drafts[id].status = EmailDraftStatus::approved;
            // Approving clears the error of an earlier attempt; a locked draft keeps both its
            // status and its error.
            drafts[id].errorMessage.reset();
            Q_EMIT changed();
        }
    }
    void rejectDraft(const QString &id) override
    {
        calls.append(QStringLiteral("reject"));
        if (drafts.contains(id)) {
            drafts[id].status = EmailDraftStatus::rejected;
            Q_EMIT changed();
        }
    }
    void removeAttachment(const QString &draftID, const QString &attachmentID) override
    {
        calls.append(QStringLiteral("remove:") + attachmentID);
        if (!drafts.contains(draftID))
            return;
        auto &list = drafts[draftID].attachments;
        // An id that matches nothing removes nothing, but the draft still returns to prepared and
        // the signal is still sent.
        list.removeIf([&](const EmailDraftAttachment &a) { return a.id == attachmentID; });
        drafts[draftID].status = EmailDraftStatus::prepared;
        Q_EMIT changed();
    }
    void attachFiles(const QString &draftID, const QList<QUrl> &urls) override
    {
        calls.append(QStringLiteral("attach:") + QString::number(urls.size()));
        for (const QUrl &url : urls) {
            EmailDraftAttachment a;
            // A new id for each file, so the same file attached twice gives two attachments that
            // can be removed separately.
            a.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            a.fileName = url.fileName();
            drafts[draftID].attachments.append(a);
        }
        Q_EMIT changed();
    }
    QList<EmailBackendAccount> sendCapableCompositionAccounts(const std::optional<QString> &) const override
    {
        QList<EmailBackendAccount> connected;
        for (const auto &a : accounts) {
            // Ignores case, so "Connected" passes as well.
            if (a.status.compare(u"connected", Qt::CaseInsensitive) == 0)
                connected.append(a);
        }
        return connected;
    }
    QString displayName(const EmailBackendAccount &account) const override
    {
        return account.email + QStringLiteral(" (Gmail)");
    }
    EmailContactSuggestionIndex contactSuggestionIndex() const override { return index; }
    std::optional<EmailMailCommandEntry> sendEntry(const QString &draftID) const override
    {
        return sendEntries.contains(draftID) ? std::optional(sendEntries.value(draftID)) : std::nullopt;
    }
    bool isMailCommandBusy(const QString &entryID) const override { return busy.contains(entryID); }
    bool isSendBlockedByLastAttempt(const EmailDraftWorkItem &draft) const override
    {
        // Applies the application's own eligibility rule to the entry set by the test, so the
        // blocking decision itself is not faked.
        return EmailDraftSendEligibility::isSendBlockedByJournal(draft, sendEntry(draft.id));
    }
    QCoro::Task<> loadSendEntry(QString) override
    {
        calls.append(QStringLiteral("loadSendEntry"));
        co_return;
    }
    QCoro::Task<> checkSendStatus(QString) override
    {
        calls.append(QStringLiteral("checkSendStatus"));
        co_return;
    }
    QCoro::Task<> prepareSendRetry(QString) override
    {
        calls.append(QStringLiteral("prepareSendRetry"));
        co_return;
    }
    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review) override
    {
        // Only logged; the draft stays in the hash.
        calls.append(QStringLiteral("confirmDraftDiscard:") + review.item.id);
        co_return;
    }
    QList<EmailBackendAccount> cachedConnections() const override { return accounts; }
    /// What prepareDiscardReview gives; none makes it fail.
    std::optional<EmailDraftDiscardReview> review;
    QCoro::Task<EmailDraftDiscardReview> prepareDiscardReview(QString) override
    {
        calls.append(QStringLiteral("prepareDiscardReview"));
        // The exception is stored in the returned task and reaches the caller when it awaits that
        // task.
        if (!review)
            throw std::runtime_error("no review");
        co_return *review;
    }
    QCoro::Task<bool> sendDraft(QString draftID) override
    {
        ++sends;
        calls.append(QStringLiteral("send"));
        // The workspace may be destroyed while the timer runs, so everything after the wait goes
        // through this pointer. The draft id is taken by value for the same reason: it has to
        // outlive the suspension.
        QPointer<FakeComposeWorkspace> self(this);
        // With a delay of 0 nothing suspends, and the send has finished by the time the call
        // returns.
        if (sendDelayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(sendDelayMs);
            co_await timer;
        }
        if (!self)
            co_return false;
        if (statusAfterSend && self->drafts.contains(draftID)) {
            self->drafts[draftID].status = *statusAfterSend;
            Q_EMIT self->changed();
        }
        // Comes after the status change and sends no signal, so listeners last heard of the draft
        // while it still existed.
        if (self->forgetsDraftOnSend)
            self->drafts.remove(draftID);
        const bool result = self->sendResult;
        co_return result;
    }
};

} // namespace halvic::test
