#pragma once

// Operations history fixtures shared by the C++ tests and the Qt Quick tests: a mail command
// model holding sample entries, and workspace actions that only record what was asked.

#include "MailCommandFixtures.h"

#include "concurrency/Cancellation.h"
#include "core/drafts/EmailDraftDiscardReviewHost.h"
#include "core/drafts/EmailDraftDiscardReviewViewModel.h"
#include "core/drafts/EmailMailCommandHistoryActions.h"
#include "core/drafts/EmailMailCommandHistoryViewModel.h"
#include "core/drafts/EmailMailCommandJournal.h"
#include "core/drafts/EmailMailCommandsViewModel.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace halvic::test {

/// Records every call as "<operation> <id> <flag>" and can run a hook on each.
class RecordingHistoryActions : public EmailMailCommandHistoryActions
{
public:
    QStringList calls;
    std::function<void(const QString &)> onCall;

    QCoro::Task<> refreshMailCommands(bool appending) override
    {
        note(u"load "_s + (appending ? u"appending"_s : u"first"_s));
        co_return;
    }
    QCoro::Task<> refreshMailCommandStatus(QString id, bool reconcilingSend) override
    {
        note(u"status "_s + id + (reconcilingSend ? u" reconciling"_s : QString()));
        co_return;
    }
    QCoro::Task<> undoArchiveCommand(QString id) override
    {
        note(u"undo "_s + id);
        co_return;
    }
    void openDraft(QString draftID) override { note(u"open "_s + draftID); }

private:
    void note(const QString &call)
    {
        calls.append(call);
        if (onCall)
            onCall(call);
    }
};

/// Sample entries: a confirmed archive that can be undone, an uncertain send, a failed trash,
/// a read change in flight and a discard that is not confirmed.
inline QList<EmailMailCommandEntry> sampleHistory()
{
    EmailMailCommandEntry archive = entry(u"archive"_s, {message(u"m1"_s), message(u"m2"_s)});
    archive.id = u"op-archive"_s;
    archive.messages[1].subject = EmailUtf8Text();
    archive.mailbox =
        record(archive, u"confirmed"_s,
               {source(u"m1"_s, u"confirmed"_s, u"applied"_s), source(u"m2"_s, u"confirmed"_s, u"pending"_s)});
    archive.undoAvailability = MailboxUndoAvailability{true, QDateTime::currentMSecsSinceEpoch() + 3'600'000, {}};

    EmailMailCommandEntry send = entry(u"send"_s);
    send.id = u"op-send"_s;
    send.draft->sendOperationID = send.id;
    send.send = sendCommand(u"uncertain"_s);
    send.send->reconciliation =
        MailSendCommandResponse::Command::Reconciliation{1, {u"unproven"_s, {}, {}, u"not_in_sent_folder"_s}};

    EmailMailCommandEntry trash = entry(u"trash"_s, {message(u"m3"_s)});
    trash.id = u"op-trash"_s;
    trash.dispatchedAt = trash.createdAt;
    trash.error =
        u"The result is unconfirmed. Check status asks the cloud for it; if the cloud has no record of it, Halvic sends it again under the same id."_s;

    EmailMailCommandEntry read = entry(u"set_read_state"_s, {message(u"m4"_s), message(u"m5"_s)});
    read.id = u"op-read"_s;
    read.readUpdates = QList<MailReadUpdate>{{u"m4"_s, true}, {u"m5"_s, false}};
    read.mailbox = record(read, u"pending"_s,
                          {source(u"m4"_s, u"failed"_s, u"pending"_s), source(u"m5"_s, u"pending"_s, u"superseded"_s)});
    read.mailbox->sources[0].reason = u"provider_rate_limited"_s;

    EmailMailCommandEntry discard = failedOutlookSend();
    discard.id = u"op-discard"_s;
    discard.draft->sendOperationID = discard.id;
    discard.draft->id = u"draft:new:2"_s;
    discard.draft->subject = u"<b>Quarterly plan</b>"_s;
    discard.discardIntent = discardIntent();
    return {archive, send, trash, read, discard};
}

/// A history view model over a mail command model holding `entries` (published in order, so the
/// first one stands first). The journal has no store: nothing here reads or writes one.
struct HistoryFixture
{
    std::unique_ptr<EmailMailCommandsViewModel> commands;
    std::shared_ptr<RecordingHistoryActions> actions = std::make_shared<RecordingHistoryActions>();
    std::unique_ptr<EmailMailCommandHistoryViewModel> history;

    explicit HistoryFixture(const QList<EmailMailCommandEntry> &entries = sampleHistory())
    {
        commands = std::make_unique<EmailMailCommandsViewModel>(std::nullopt,
                                                                std::make_shared<EmailMailCommandJournal>(nullptr));
        for (auto it = entries.crbegin(); it != entries.crend(); ++it)
            commands->upsert(*it);
        history = std::make_unique<EmailMailCommandHistoryViewModel>(commands.get(), actions);
    }
};

/// The presenter and workspace of a discard review: records its calls, and fails the discard
/// with `failure` (recording the intent first when `recordsIntent`) unless that is empty.
class RecordingDiscardHost : public EmailDraftDiscardReviewHost
{
public:
    QStringList calls;
    bool editorCurrent = true;
    QList<bool> editorAnswers; ///< answers of validatesEditor in turn, before `editorCurrent`
    std::optional<QString> failure;
    bool recordsIntent = false;
    std::optional<EmailMailCommandEntry> entry;
    QList<EmailBackendAccount> connections;

    bool validatesEditor() override
    {
        calls.append(u"validate"_s);
        return editorAnswers.isEmpty() ? editorCurrent : editorAnswers.takeFirst();
    }
    void saveEdits() override { calls.append(u"save"_s); }
    /// Whether the discard waits a moment before it answers, as a real one does.
    bool slow = false;

    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review) override
    {
        calls.append(u"discard "_s + review.item.id);
        if (slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (failure) {
            if (recordsIntent && entry)
                entry->discardIntent = discardIntent();
            throw StorageError(*failure);
        }
        co_return;
    }
    std::optional<EmailMailCommandEntry> sendEntry(const QString &) const override { return entry; }
    QList<EmailBackendAccount> cachedConnections() const override { return connections; }
};

/// The review of the fixture's failed Outlook send: a provider draft with two recipients, a copy
/// recipient, an HTML body that carries markup and a script, and two attachments.
inline EmailDraftDiscardReview sampleReview()
{
    EmailMailCommandEntry e = failedOutlookSend();
    MailDraftItem item;
    item.id = e.draft->id;
    item.accountId = e.draft->accountId;
    item.to = {u"bob@example.com"_s, u"<script>carol@example.com</script>"_s};
    item.cc = {u"dan@example.com"_s};
    item.subject = u"<i>Plan</i> for Q3"_s;
    item.bodyText = u"Plain body"_s;
    item.bodyHtml = u"<p>Hello <b>team</b></p><script>alert(1)</script>"_s;
    item.contentFetched = true;
    item.status = u"draft"_s;
    item.providerRevision = QString(64, u'b');
    MailAttachmentUpload first;
    first.uploadId = u"u1"_s;
    first.fileName = u"budget.xlsx"_s;
    first.size = 20480;
    MailAttachmentUpload empty = first;
    empty.uploadId = u"u2"_s;
    empty.fileName = u"empty.txt"_s;
    empty.size = 0;
    item.attachments = {first, empty};
    return EmailDraftDiscardReview{e, {owner, QUuid()}, item};
}

inline EmailBackendAccount connection(const QString &id, const QString &email, std::optional<QString> name)
{
    EmailBackendAccount account;
    account.id = id;
    account.email = email;
    account.name = std::move(name);
    return account;
}

} // namespace halvic::test
