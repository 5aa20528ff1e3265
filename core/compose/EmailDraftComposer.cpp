/*
 * Holds the edits of one draft in m_fields and carries them into the workspace through
 * saveDraftEdits, which the autosave timer, the window's actions and the workspace's flush
 * callback all reach. The text setters change a field, announce it, refresh the derived lists and
 * arm the timer. appear has to run before anything can be saved, because it makes the registration
 * that isEditorCurrent checks, and disappear flushes before it gives that registration up. Longer
 * work runs as coroutines started from the event loop; those that report back check the editor
 * again first.
 */
#include "EmailDraftComposer.h"

#include "Logging.h"
#include "concurrency/Cancellation.h"
#include "core/commands/EmailDraftSendEligibility.h"
#include "core/drafts/EmailDraftDiscardReviewHost.h"
#include "core/drafts/EmailDraftServiceError.h"
#include "core/drafts/EmailMailCommandRowText.h"
#include "core/store/EmailStorageHelpers.h"

#include <qcoro/qcorotask.h>

namespace halvic {

namespace {

/// The review sheet's view of the composer that shows it and of the workspace behind it.
class ComposerDiscardHost final : public EmailDraftDiscardReviewHost
{
public:
    // Both pointers are weak, so a host that its shared owner keeps alive still answers once the
    // composer or the workspace is gone: the editor is not valid, there is no entry and the
    // account list is empty.
    ComposerDiscardHost(EmailDraftComposer *composer, QPointer<EmailComposeWorkspace> workspace)
        : m_composer(composer)
        , m_workspace(std::move(workspace))
    {
    }
    bool validatesEditor() override { return m_composer && m_composer->isEditorCurrent(); }
    void saveEdits() override
    {
        if (m_composer)
            m_composer->saveCurrentDraft();
    }
    QCoro::Task<> confirmDraftDiscard(EmailDraftDiscardReview review) override
    {
        QPointer<EmailComposeWorkspace> workspace = m_workspace;
        // A missing workspace ends as a cancellation, because a normal return would look to the
        // caller like a discard that went through.
        if (!workspace)
            throw CancellationError();
        co_await workspace->confirmDraftDiscard(review);
    }
    std::optional<EmailMailCommandEntry> sendEntry(const QString &draftID) const override
    {
        return m_workspace ? m_workspace->sendEntry(draftID) : std::nullopt;
    }
    QList<EmailBackendAccount> cachedConnections() const override
    {
        return m_workspace ? m_workspace->cachedConnections() : QList<EmailBackendAccount>();
    }

private:
    QPointer<EmailDraftComposer> m_composer;
    QPointer<EmailComposeWorkspace> m_workspace;
};

} // namespace

namespace {

// Operations of the guarded tasks take their arguments by value: the tasks outlive the call.
QCoro::Task<> checkStatusOf(QPointer<EmailComposeWorkspace> workspace, QString id)
{
    if (workspace)
        co_await workspace->checkSendStatus(id);
}

QCoro::Task<> prepareRetryOf(QPointer<EmailComposeWorkspace> workspace, QString id)
{
    if (workspace)
        co_await workspace->prepareSendRetry(id);
}

} // namespace

// The initializers after m_draft read the member and not the parameter, which has been moved from
// by then. This relies on m_draft being declared before m_fields and the two account ids.
EmailDraftComposer::EmailDraftComposer(EmailComposeWorkspace *workspace, EmailDraftWorkItem draft,
                                       OwnershipCheck validatesOriginalScope, std::function<void()> onClose,
                                       QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_draft(std::move(draft))
    , m_validatesOriginalScope(std::move(validatesOriginalScope))
    , m_onClose(std::move(onClose))
    , m_fields(EmailComposerFields::of(m_draft))
    , m_selectedAccountID(m_draft.accountId)
    , m_lastAccountID(m_draft.accountId)
{
    if (m_workspace) {
        // Remembered from the moment of opening, since reclaimForSameOwner later compares it with
        // whoever is signed in then.
        m_owner = m_workspace->activeOwner();
        connect(m_workspace, &EmailComposeWorkspace::changed, this, &EmailDraftComposer::onWorkspaceChanged);
        connect(m_workspace, &EmailComposeWorkspace::draftExportRevisionChanged, this,
                &EmailDraftComposer::onDraftExportRevisionChanged);
    }
    // Started by the first edit after a save, not pushed back by the next ones: a user who types
    // on and on still has every key on disk within the delay, and a crash loses at most that.
    m_autosave.setSingleShot(true);
    m_autosave.setInterval(autosaveDelayMs);
    connect(&m_autosave, &QTimer::timeout, this, &EmailDraftComposer::flushIfChanged);
    refresh();
}

EmailDraftComposer::~EmailDraftComposer()
{
    *m_alive = false;
    // Covers a composer destroyed without disappear. After disappear the id is still set, so the
    // workspace is handed the same id a second time. No edits are written here; that is the work
    // of disappear.
    if (m_workspace && m_editorRegistrationID)
        m_workspace->unregisterDraftEditor(*m_editorRegistrationID);
}

// --- Fields. ---

void EmailDraftComposer::setTo(const QString &text)
{
    // An equal text returns early, so a view that writes back the value it was just told ends the
    // loop here and arms no autosave.
    if (m_fields.to == text)
        return;
    m_fields.to = text;
    Q_EMIT fieldsChanged();
    // Recomputes the suggestions for the new text and lifts an earlier refusal to send if the
    // recipients are now in order.
    refresh();
    scheduleAutosave();
}

void EmailDraftComposer::setCc(const QString &text)
{
    if (m_fields.cc == text)
        return;
    m_fields.cc = text;
    Q_EMIT fieldsChanged();
    refresh();
    scheduleAutosave();
}

void EmailDraftComposer::setBcc(const QString &text)
{
    if (m_fields.bcc == text)
        return;
    m_fields.bcc = text;
    Q_EMIT fieldsChanged();
    refresh();
    scheduleAutosave();
}

void EmailDraftComposer::setSubject(const QString &subject)
{
    if (m_fields.subject == subject)
        return;
    m_fields.subject = subject;
    Q_EMIT fieldsChanged();
    Q_EMIT titleChanged(subject);
    // Only the subject and the body feed the question about empty parts, so the address setters
    // have no such call.
    reviseSendQuestion();
    refresh();
    scheduleAutosave();
}

void EmailDraftComposer::setBody(const QString &plainText, const QVariant &htmlBody)
{
    // An undefined or null value from QML means no HTML body, while an empty string is kept as a
    // body of its own. Going from null to "" therefore counts as a change.
    const std::optional<QString> html =
        htmlBody.isValid() && !htmlBody.isNull() ? std::optional(htmlBody.toString()) : std::nullopt;
    if (m_fields.plainText == plainText && m_fields.htmlBody == html)
        return;
    m_fields.plainText = plainText;
    m_fields.htmlBody = html;
    Q_EMIT fieldsChanged();
    reviseSendQuestion();
    refresh();
    scheduleAutosave();
}

QVariant EmailDraftComposer::htmlBodyVariant() const
{
    return m_fields.htmlBody ? QVariant(*m_fields.htmlBody) : QVariant();
}

void EmailDraftComposer::setSelectedAccountID(const QString &accountID)
{
    // A new choice is written to the workspace at once and does not wait for the autosave. An
    // empty id changes only the selection here.
    if (m_selectedAccountID == accountID)
        return;
    m_selectedAccountID = accountID;
    Q_EMIT selectedAccountIDChanged();
    // Only a choice made after the window is shown switches the draft's account.
    if (m_shown && isEditorCurrent() && !accountID.isEmpty() && m_workspace)
        m_workspace->updateDraftSendingAccount(m_draft.id, accountID);
}

void EmailDraftComposer::setFocusedAddressField(int field)
{
    if (m_focusedAddressField == field)
        return;
    m_focusedAddressField = field;
    Q_EMIT focusedAddressFieldChanged();
    refreshSuggestions();
}

void EmailDraftComposer::setImporterPresented(bool presented)
{
    if (m_isImporterPresented == presented)
        return;
    m_isImporterPresented = presented;
    Q_EMIT isImporterPresentedChanged();
}

QString *EmailDraftComposer::addressText(int field)
{
    // The pointer leads into m_fields, so applySuggestion can write through it. NoField and any
    // unknown number give null, which leaves the suggestions empty and makes applySuggestion do
    // nothing.
    switch (field) {
    case ToField: return &m_fields.to;
    case CcField: return &m_fields.cc;
    case BccField: return &m_fields.bcc;
    default: return nullptr;
    }
}

void EmailDraftComposer::refresh()
{
    const EmailDraftWorkItem draft = currentDraft();
    QList<EmailComposerListModel::Row> chips;
    for (const EmailDraftAttachment &attachment : draft.attachments)
        chips.append({attachment.id, attachment.fileName, {}});
    // This runs on each keystroke, but setRows ignores an equal list, so the chips are not reset
    // while the user types.
    m_attachments.setRows(std::move(chips));
    QList<EmailComposerListModel::Row> accounts;
    if (m_workspace) {
        for (const EmailBackendAccount &account : m_workspace->sendCapableCompositionAccounts(draft.accountId))
            accounts.append({account.id, m_workspace->displayName(account), {}});
    }
    m_sendingAccounts.setRows(std::move(accounts));
    refreshSuggestions();
    // The refusal ends only when both causes are gone: no field holds a text that is no address,
    // and at least one recipient is given. It is cleared before stateChanged so that the views
    // read the new value.
    if (m_sendRefused && recipientProblem().isEmpty() && hasRecipient())
        m_sendRefused = false;
    Q_EMIT stateChanged();
}

void EmailDraftComposer::refreshSuggestions()
{
    QList<EmailComposerListModel::Row> rows;
    if (const QString *text = addressText(m_focusedAddressField); text && m_workspace) {
        const EmailContactSuggestionIndex index = m_workspace->contactSuggestionIndex();
        // The address is the key by which applySuggestion finds the contact again. value(0) gives
        // an empty detail line for a contact without sources.
        for (const EmailContactSuggestion &s : index.suggestions(*text, EmailContactSuggestionIndex::defaultLimit))
            rows.append({s.email, s.displayLabel(), s.sources.value(0)});
    }
    m_suggestions.setRows(std::move(rows));
}

void EmailDraftComposer::onWorkspaceChanged()
{
    const QString accountID = currentDraft().accountId;
    // Compared with the account last seen on the draft, not with the selection, so an unrelated
    // change does not undo a pick. With the draft on A and B picked, a change that leaves the
    // draft on A keeps B. The member is set directly because the setter would write the account
    // back to the workspace.
    if (accountID != m_lastAccountID) {
        m_lastAccountID = accountID;
        m_selectedAccountID = accountID;
        Q_EMIT selectedAccountIDChanged();
    }
    refresh();
}

// --- Guard and saves. ---

bool EmailDraftComposer::isEditorCurrent() const
{
    // The order matters: the workspace and the check are tested before they are called, as calling
    // an empty std::function throws. Before appear the registration id is empty and is passed on
    // as such.
    return m_workspace && m_validatesOriginalScope && m_validatesOriginalScope()
        && m_workspace->isDraftEditorCurrent(m_editorRegistrationID);
}

void EmailDraftComposer::noteRefusedSave()
{
    // The notice is only for a shown window whose session is not authorized and whose text differs
    // from the draft. It also decides in onDraftExportRevisionChanged whether the window stays
    // open.
    if (!m_shown || !m_workspace || m_workspace->cloudSessionIsAuthorized())
        return;
    if (!hasUnsavedChanges(currentDraft()) || m_unsavedNotice == unsavedNoticeText)
        return;
    m_unsavedNotice = unsavedNoticeText;
    Q_EMIT stateChanged();
}

void EmailDraftComposer::saveDraftEdits(const QString &id)
{
    if (!isEditorCurrent()) {
        noteRefusedSave();
        return;
    }
    // Comes before the draft is read, so that the copy below can carry the new account. A copy
    // read earlier would put the old account back when it is stored.
    if (!m_selectedAccountID.isEmpty())
        m_workspace->updateDraftSendingAccount(id, m_selectedAccountID);
    std::optional<EmailDraftWorkItem> stored = m_workspace->draft(id);
    if (!stored || EmailDraftSendEligibility::isLocked(stored->status))
        return;
    // Has to be asked before the fields are copied in, since afterwards no difference would be
    // left to find. A save without changes keeps the draft's status and error.
    if (hasUnsavedChanges(*stored)) {
        stored->status = EmailDraftStatus::prepared;
        stored->errorMessage.reset();
    }
    stored->to = EmailDraftComposerRules::parsedRecipients(m_fields.to);
    stored->cc = EmailDraftComposerRules::parsedRecipients(m_fields.cc);
    stored->bcc = EmailDraftComposerRules::parsedRecipients(m_fields.bcc);
    stored->subject = m_fields.subject;
    stored->plainText = m_fields.plainText;
    stored->htmlBody = m_fields.htmlBody;
    // Moves on each save, changed or not; flushIfChanged avoids that by comparing first.
    stored->updatedAt = Date::now();
    // A current editor is not enough to write. Without an authorized session the copy is dropped
    // and the text stays in m_fields.
    if (!m_workspace->cloudSessionIsAuthorized()) {
        noteRefusedSave();
        return;
    }
    m_workspace->upsertDraft(*stored);
    // Once the text is stored, the window has nothing left to hold on to and may close again when
    // its ownership ends.
    if (!m_unsavedNotice.isEmpty()) {
        m_unsavedNotice.clear();
        Q_EMIT stateChanged();
    }
}

void EmailDraftComposer::flushIfChanged()
{
    if (!isEditorCurrent()) {
        noteRefusedSave();
        return;
    }
    const std::optional<EmailDraftWorkItem> stored = m_workspace->draft(m_draft.id);
    // Rejected drafts are skipped because saveDraftEdits sets a changed draft back to prepared:
    // the flush on closing after reject would otherwise undo the rejection.
    if (!stored || EmailDraftSendEligibility::isLocked(stored->status) || stored->status == EmailDraftStatus::rejected
        || !hasUnsavedChanges(*stored))
        return;
    saveDraftEdits(stored->id);
}

void EmailDraftComposer::scheduleAutosave()
{
    // A running timer is left alone. With keys at 0, 200 and 400 ms the save comes at 500 ms and
    // holds all three; a key at 600 ms starts the next delay.
    if (m_shown && !m_autosave.isActive())
        m_autosave.start();
}

void EmailDraftComposer::saveCurrentDraft()
{
    // The draft is looked up first because saveDraftEdits sets the sending account before it finds
    // out whether the draft exists.
    if (m_workspace && m_workspace->draft(m_draft.id))
        saveDraftEdits(m_draft.id);
}

// --- Life cycle. ---

void EmailDraftComposer::appear()
{
    if (m_shown)
        return;
    // The scope may have ended between the making of the composer and the showing of its window;
    // then it closes without registering an editor.
    if (!m_validatesOriginalScope || !m_validatesOriginalScope() || !m_workspace) {
        close();
        return;
    }
    m_shown = true;
    QPointer<EmailDraftComposer> self(this);
    // The workspace keeps this callback, so it holds a weak pointer and does nothing once the
    // composer is gone.
    m_editorRegistrationID = m_workspace->registerDraftEditor([self] {
        if (self)
            self->flushIfChanged();
    });
    if ((m_draft.kind == EmailCompositionKind::newMessage || m_draft.kind == EmailCompositionKind::forward)
        && m_draft.to.isEmpty()) {
        // Waits for the next turn of the event loop, after appear has returned. With this as the
        // context, the call is dropped if the composer is destroyed first.
        QTimer::singleShot(0, this, [this] { setFocusedAddressField(ToField); });
    }
    // The registration task: the send entry of this draft, for the send-entry section.
    if (isEditorCurrent()) {
        QPointer<EmailComposeWorkspace> workspace = m_workspace;
        QCoro::connect(workspace->loadSendEntry(m_draft.id), workspace.data(), [] {});
    }
}

void EmailDraftComposer::disappear()
{
    if (!m_shown)
        return;
    // Comes before the two steps below: without the registration isEditorCurrent would refuse the
    // save, and with m_shown false a refusal would leave no notice.
    flushIfChanged();
    m_shown = false;
    m_autosave.stop();
    if (m_workspace && m_editorRegistrationID)
        m_workspace->unregisterDraftEditor(*m_editorRegistrationID);
}

void EmailDraftComposer::close()
{
    qCInfo(lcCompose) << "composer closes itself for draft" << m_draft.id;
    // Callers make this their last step, so none of them relies on the composer still existing
    // when the close function returns.
    if (m_onClose)
        m_onClose();
    else
        Q_EMIT dismissRequested();
}

bool EmailDraftComposer::reclaimForSameOwner()
{
    // m_owner is tested on its own because two empty owners compare equal, and a window opened
    // without an owner must not pass as the same one.
    if (!m_workspace || !m_workspace->cloudSessionIsAuthorized() || !m_owner || m_workspace->activeOwner() != m_owner
        || !m_workspace->draft(m_draft.id))
        return false;
    // Fetched and tested before anything is replaced, so a failed attempt leaves the old scope and
    // registration as they were.
    OwnershipCheck scope = m_workspace->draftEditorOwnership();
    if (!scope)
        return false;
    if (m_editorRegistrationID)
        m_workspace->unregisterDraftEditor(*m_editorRegistrationID);
    // Both the scope and the registration must be new before the save below, as isEditorCurrent
    // checks the two together.
    m_validatesOriginalScope = std::move(scope);
    QPointer<EmailDraftComposer> self(this);
    m_editorRegistrationID = m_workspace->registerDraftEditor([self] {
        if (self)
            self->flushIfChanged();
    });
    qCInfo(lcCompose) << "composer saves the edits it kept for draft" << m_draft.id;
    saveDraftEdits(m_draft.id);
    return true;
}

void EmailDraftComposer::onDraftExportRevisionChanged()
{
    if (!m_shown || isEditorCurrent())
        return;
    // Text that could not be saved stays on screen, told as such, until the same owner signs in
    // again; a window with nothing pending closes as before.
    if (!m_unsavedNotice.isEmpty()) {
        // The result does not matter here: the window stays open either way, and a failed attempt
        // leaves the notice set, so the next revision change tries again.
        reclaimForSameOwner();
        return;
    }
    close();
}

// --- Actions. ---

void EmailDraftComposer::runGuardedTask(std::function<QCoro::Task<>()> operation)
{
    if (!isEditorCurrent())
        return;
    QPointer<EmailDraftComposer> self(this);
    QPointer<EmailComposeWorkspace> workspace = m_workspace;
    // The editor is checked again in the later turn, since the session may have ended meanwhile.
    // The operation is destroyed with this callback while its coroutine may still be suspended, so
    // it must be a plain lambda that passes copies to a coroutine, not a coroutine that reads its
    // own captures.
    QTimer::singleShot(0, workspace.data(), [self, workspace, operation = std::move(operation)] {
        if (!self || !workspace || !self->isEditorCurrent())
            return;
        QCoro::connect(operation(), workspace.data(), [] {});
    });
}

void EmailDraftComposer::performAfterSaving(std::function<QCoro::Task<>()> operation)
{
    if (!isEditorCurrent())
        return;
    saveDraftEdits(currentDraft().id);
    runGuardedTask(std::move(operation));
}

bool EmailDraftComposer::holdsNonAddress(const QString &text)
{
    return !EmailDraftComposerRules::nonAddresses(text).isEmpty();
}

QString EmailDraftComposer::recipientProblem() const
{
    const QString nonAddresses = EmailDraftComposerRules::nonAddressText(
        EmailDraftComposerRules::nonAddresses(m_fields.to) + EmailDraftComposerRules::nonAddresses(m_fields.cc)
        + EmailDraftComposerRules::nonAddresses(m_fields.bcc));
    // Missing recipients become a message only after a refused send, so a fresh window shows no
    // error. For the same reason send has to test hasRecipient separately: on the first try with
    // empty fields this text is still empty.
    if (!nonAddresses.isEmpty() || !m_sendRefused || hasRecipient())
        return nonAddresses;
    return EmailDraftServiceError::noRecipients().displayMessage();
}

bool EmailDraftComposer::hasRecipient() const
{
    return !EmailDraftComposerRules::parsedRecipients(m_fields.to).isEmpty()
        || !EmailDraftComposerRules::parsedRecipients(m_fields.cc).isEmpty()
        || !EmailDraftComposerRules::parsedRecipients(m_fields.bcc).isEmpty();
}

bool EmailDraftComposer::lacksRecipient() const
{
    return m_sendRefused && !hasRecipient();
}

void EmailDraftComposer::send()
{
    if (!isEditorCurrent())
        return;
    // Nothing is saved or recorded for a send that cannot go out as typed, nor for one with
    // nowhere to go.
    if (!recipientProblem().isEmpty() || !hasRecipient()) {
        m_sendRefused = true;
        Q_EMIT stateChanged();
        return;
    }
    const QString question = EmailDraftComposerRules::emptyPartsQuestion(m_fields.subject, m_fields.plainText);
    // With an empty subject the first call stores the question and returns. confirmSend then sets
    // the flag and calls send again, which now passes this test.
    if (!question.isEmpty() && !m_emptyPartsConfirmed) {
        m_sendQuestion = question;
        Q_EMIT stateChanged();
        return;
    }
    // The background send receives only the id, so the typed text must be in the stored draft
    // before it starts.
    saveDraftEdits(currentDraft().id);
    if (startBackgroundSend)
        startBackgroundSend(m_draft.id);
}

void EmailDraftComposer::confirmSend()
{
    // Without a pending question there is nothing to confirm, so a second confirmation does not
    // send again.
    if (m_sendQuestion.isEmpty())
        return;
    m_emptyPartsConfirmed = true;
    m_sendQuestion.clear();
    Q_EMIT stateChanged();
    send();
}

void EmailDraftComposer::reviseSendQuestion()
{
    // The question is about the message as it now stands: once its subject and body are filled
    // in it has nothing left to ask, and it goes without an answer.
    if (m_sendQuestion.isEmpty())
        return;
    // Reached only while a question is pending, so an edit can reword or close a question but not
    // open one.
    const QString question = EmailDraftComposerRules::emptyPartsQuestion(m_fields.subject, m_fields.plainText);
    if (question == m_sendQuestion)
        return;
    m_sendQuestion = question;
    Q_EMIT stateChanged();
}

void EmailDraftComposer::cancelSend()
{
    if (m_sendQuestion.isEmpty())
        return;
    // The confirmation flag stays false, so the next send asks again.
    m_sendQuestion.clear();
    Q_EMIT stateChanged();
}

void EmailDraftComposer::approve()
{
    if (!isEditorCurrent())
        return;
    // Saved before the approval, because saving changed text sets the draft back to prepared and
    // would undo an approval given first.
    saveDraftEdits(currentDraft().id);
    m_workspace->approveDraft(m_draft.id);
}

void EmailDraftComposer::reject()
{
    if (!isEditorCurrent())
        return;
    m_workspace->rejectDraft(m_draft.id);
    close();
}

void EmailDraftComposer::saveDraft()
{
    saveDraftEdits(currentDraft().id);
}

void EmailDraftComposer::checkSendStatus()
{
    QPointer<EmailDraftComposer> self(this);
    QPointer<EmailComposeWorkspace> workspace = m_workspace;
    const QString id = m_draft.id;
    performAfterSaving([self, workspace, id] { return checkAndNote(self, workspace, id); });
}

void EmailDraftComposer::checkSendStatusWithoutEntry()
{
    QPointer<EmailDraftComposer> self(this);
    QPointer<EmailComposeWorkspace> workspace = m_workspace;
    const QString id = m_draft.id;
    // Skips the save that checkSendStatus makes, so edits still in the fields wait for the next
    // one.
    runGuardedTask([self, workspace, id] { return checkAndNote(self, workspace, id); });
}

QCoro::Task<> EmailDraftComposer::checkAndNote(QPointer<EmailDraftComposer> self,
                                               QPointer<EmailComposeWorkspace> workspace, QString id)
{
    // The window may close or lose its owner during the wait, hence the weak pointer and the
    // second check. A check that throws leaves the earlier finding in place.
    co_await checkStatusOf(workspace, id);
    if (self && self->isEditorCurrent())
        self->noteCheckFinding();
}

void EmailDraftComposer::noteCheckFinding()
{
    const std::optional<EmailMailCommandEntry> entry = sendEntry();
    QString finding;
    if (!entry) {
        finding = QStringLiteral("Checked: Halvic holds no recorded send of this draft.");
    } else {
        finding = QStringLiteral("Checked: %1.").arg(operationStatusText(*entry));
        // The entry's own words where the draft's line does not already say them.
        const QString said = errorMessage();
        // If the entry's error is the sentence the draft's line already shows, the finding stops
        // after the status; a different error is added behind it, separated by a space.
        if (entry->error && !entry->error->isEmpty() && *entry->error != said)
            finding += u' ' + *entry->error;
    }
    if (finding == m_checkFinding)
        return;
    m_checkFinding = finding;
    Q_EMIT stateChanged();
}

void EmailDraftComposer::prepareSendRetry()
{
    QPointer<EmailComposeWorkspace> workspace = m_workspace;
    const QString id = m_draft.id;
    performAfterSaving([workspace, id] { return prepareRetryOf(workspace, id); });
}

void EmailDraftComposer::reviewProviderDraftForDiscard()
{
    if (!isEditorCurrent())
        return;
    saveDraftEdits(currentDraft().id);
    // An error from an earlier attempt disappears before the new review is prepared.
    m_discardError.reset();
    Q_EMIT stateChanged();
    QPointer<EmailDraftComposer> self(this);
    QPointer<EmailComposeWorkspace> workspace = m_workspace;
    const QString id = m_draft.id;
    runGuardedTask([self, workspace, id] { return discardReviewTask(self, workspace, id); });
}

QCoro::Task<> EmailDraftComposer::discardReviewTask(QPointer<EmailDraftComposer> self,
                                                    QPointer<EmailComposeWorkspace> workspace, QString id)
{
    if (!workspace)
        co_return;
    std::optional<EmailDraftDiscardReview> review;
    std::exception_ptr failure;
    // After this block exactly one of review and failure is set, so the last branch can count on
    // having an exception to show.
    try {
        auto awaited = co_await workspace->prepareDiscardReview(id);
        review = std::move(awaited);
    } catch (...) {
        failure = std::current_exception();
    }
    // The owner may have signed out while the review was prepared.
    if (!self || !self->isEditorCurrent())
        co_return;
    if (review) {
        self->showDiscardReview(std::move(*review));
    } else {
        self->m_discardError = emailDisplayMessage(failure);
        Q_EMIT self->stateChanged();
    }
}

void EmailDraftComposer::showDiscardReview(EmailDraftDiscardReview review)
{
    if (m_discardReviewModel)
        m_discardReviewModel->deleteLater();
    // The copy has to be made before the review is moved into the model below.
    m_discardReview = review;
    m_discardReviewModel = new EmailDraftDiscardReviewViewModel(
        std::move(review), std::make_shared<ComposerDiscardHost>(this, m_workspace), this);
    connect(m_discardReviewModel, &EmailDraftDiscardReviewViewModel::dismissRequested, this,
            &EmailDraftComposer::clearDiscardReview);
    Q_EMIT discardReviewChanged();
}

void EmailDraftComposer::clearDiscardReview()
{
    if (!m_discardReview)
        return;
    m_discardReview.reset();
    // The model's own dismissRequested leads here, so it must not be deleted while it is still
    // emitting.
    if (m_discardReviewModel)
        m_discardReviewModel->deleteLater();
    // The object lives on until the event loop deletes it, so the pointer is cleared by hand
    // before the signal makes the window read it.
    m_discardReviewModel.clear();
    Q_EMIT discardReviewChanged();
}

void EmailDraftComposer::removeAttachment(const QString &attachmentID)
{
    if (!isEditorCurrent())
        return;
    m_workspace->removeAttachment(m_draft.id, attachmentID);
}

void EmailDraftComposer::attachFiles(const QList<QUrl> &urls)
{
    if (!isEditorCurrent())
        return;
    saveDraftEdits(currentDraft().id);
    m_workspace->attachFiles(m_draft.id, urls);
}

void EmailDraftComposer::applySuggestion(int row)
{
    QString *text = addressText(m_focusedAddressField);
    if (!text || row < 0 || row >= m_suggestions.count() || !m_workspace)
        return;
    const QString email = m_suggestions.keyAt(row);
    const EmailContactSuggestionIndex index = m_workspace->contactSuggestionIndex();
    // Searches by address and not by row, because the popover's rows were filtered by the typed
    // text and limited in number. An address no longer in the index changes nothing.
    for (const EmailContactSuggestion &s : index.suggestions()) {
        if (s.email == email) {
            *text = EmailContactSuggestionIndex::replacingCurrentAddressToken(*text, s);
            Q_EMIT fieldsChanged();
            refresh();
            return;
        }
    }
}

void EmailDraftComposer::dismissSuggestions(int field)
{
    // A popover that reports its closing late must not take the focus from another field: if To
    // (1) closes after the focus moved to Cc (2), Cc keeps it.
    if (m_focusedAddressField == field)
        setFocusedAddressField(NoField);
}

} // namespace halvic
