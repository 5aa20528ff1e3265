#pragma once

#include "core/compose/EmailComposeWorkspace.h"
#include "core/compose/EmailComposerListModel.h"
#include "core/compose/EmailDraftComposerRules.h"
#include "core/drafts/EmailDraftDiscardReviewViewModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace halvic {

/// The state and actions of one compose window: the user's edits of one draft, kept here
/// until they are saved into the workspace, and every decision the window shows.
///
/// Every write goes through the ownership guard `isEditorCurrent`: the window must still belong
/// to the owner and cloud session it was opened for, and its editor registration must still be
/// the workspace's current one; otherwise the action does nothing. The composer saves on
/// request, when its window closes, when the workspace flushes its editors and every 30 s when
/// something changed.
class EmailDraftComposer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the compose window presenter for one draft")

    Q_PROPERTY(QString draftId READ draftId CONSTANT)
    Q_PROPERTY(QString to READ to WRITE setTo NOTIFY fieldsChanged)
    Q_PROPERTY(QString cc READ cc WRITE setCc NOTIFY fieldsChanged)
    Q_PROPERTY(QString bcc READ bcc WRITE setBcc NOTIFY fieldsChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY fieldsChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY fieldsChanged)
    /// The HTML body: a string, or null when the draft has none.
    Q_PROPERTY(QVariant htmlBody READ htmlBodyVariant NOTIFY fieldsChanged)
    Q_PROPERTY(
        QString selectedAccountID READ selectedAccountID WRITE setSelectedAccountID NOTIFY selectedAccountIDChanged)
    /// The address field with the keyboard focus: one of the AddressField values.
    Q_PROPERTY(
        int focusedAddressField READ focusedAddressField WRITE setFocusedAddressField NOTIFY focusedAddressFieldChanged)
    /// The window's own file dialog for attachments is open: only where the desktop has no
    /// file chooser portal (see chooseAttachments).
    Q_PROPERTY(
        bool isImporterPresented READ isImporterPresented WRITE setImporterPresented NOTIFY isImporterPresentedChanged)
    /// Where the window's own file dialog opens: the user's Documents folder.
    Q_PROPERTY(QUrl attachmentFolder READ attachmentFolder CONSTANT)

    // --- What the window shows, derived from the draft, its send entry and the fields. ---
    Q_PROPERTY(bool locked READ locked NOTIFY stateChanged)
    Q_PROPERTY(bool editorAutofocus READ editorAutofocus CONSTANT)
    Q_PROPERTY(bool sendDisabled READ sendDisabled NOTIFY stateChanged)
    Q_PROPERTY(QString sendToolTip READ sendToolTip NOTIFY stateChanged)
    Q_PROPERTY(bool showsApprovalButtons READ showsApprovalButtons NOTIFY stateChanged)
    Q_PROPERTY(bool showsApprovalBanner READ showsApprovalBanner NOTIFY stateChanged)
    Q_PROPERTY(QString approvalMessage READ approvalMessage NOTIFY stateChanged)
    Q_PROPERTY(QString approvalSymbol READ approvalSymbol NOTIFY stateChanged)
    /// "watch" or "success": the design token colour of the banner's icon.
    Q_PROPERTY(QString approvalTone READ approvalTone NOTIFY stateChanged)
    Q_PROPERTY(QString contextSummary READ contextSummary NOTIFY stateChanged)
    Q_PROPERTY(QStringList evidencePaths READ evidencePaths NOTIFY stateChanged)
    Q_PROPERTY(bool showsErrorLine READ showsErrorLine NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    /// "", "savedLocally", "sending", "unconfirmed", "accepted" or "failed".
    Q_PROPERTY(QString compactStatus READ compactStatus NOTIFY stateChanged)
    Q_PROPERTY(bool hasSendEntry READ hasSendEntry NOTIFY stateChanged)
    Q_PROPERTY(bool sendEntryBusy READ sendEntryBusy NOTIFY stateChanged)
    Q_PROPERTY(bool showsEntrylessStatusCheck READ showsEntrylessStatusCheck NOTIFY stateChanged)
    Q_PROPERTY(bool showsStatusCheck READ showsStatusCheck NOTIFY stateChanged)
    Q_PROPERTY(bool discardRecorded READ discardRecorded NOTIFY stateChanged)
    Q_PROPERTY(QString discardOutcome READ discardOutcome NOTIFY stateChanged)
    Q_PROPERTY(bool allowsDiscardReview READ allowsDiscardReview NOTIFY stateChanged)
    Q_PROPERTY(QString discardError READ discardError NOTIFY stateChanged)
    /// What the last status check of this window found; empty before one ended.
    Q_PROPERTY(QString checkFinding READ checkFinding NOTIFY stateChanged)
    /// The sheet of the provider draft's review; null while none is shown.
    Q_PROPERTY(halvic::EmailDraftDiscardReviewViewModel *discardReviewModel READ discardReviewModel NOTIFY
                   discardReviewChanged)
    Q_PROPERTY(QString relatedSendText READ relatedSendText NOTIFY stateChanged)
    Q_PROPERTY(bool showsPrepareRetry READ showsPrepareRetry NOTIFY stateChanged)
    Q_PROPERTY(bool showsRetryReady READ showsRetryReady NOTIFY stateChanged)
    Q_PROPERTY(bool accountPickerEnabled READ accountPickerEnabled NOTIFY stateChanged)
    /// Why edits are kept only in this window for now; empty when nothing waits.
    Q_PROPERTY(QString unsavedNotice READ unsavedNotice NOTIFY stateChanged)
    /// Why Send cannot go out to the recipients as typed; empty when every one is an address.
    Q_PROPERTY(QString recipientProblem READ recipientProblem NOTIFY stateChanged)
    /// Send was refused with To, Cc and Bcc all empty.
    Q_PROPERTY(bool lacksRecipient READ lacksRecipient NOTIFY stateChanged)
    /// A Send was refused for the recipients, and the fields were not corrected since.
    Q_PROPERTY(bool sendRefused READ sendRefused NOTIFY stateChanged)
    /// The question Send waits on (an empty subject or body); empty while none is asked.
    Q_PROPERTY(QString sendQuestion READ sendQuestion NOTIFY stateChanged)
    Q_PROPERTY(halvic::EmailComposerListModel *attachments READ attachments CONSTANT)
    Q_PROPERTY(halvic::EmailComposerListModel *sendingAccounts READ sendingAccounts CONSTANT)
    /// The suggestions for the focused address field (at most eight).
    Q_PROPERTY(halvic::EmailComposerListModel *suggestions READ suggestions CONSTANT)

public:
    enum AddressField { NoField = 0, ToField, CcField, BccField };
    Q_ENUM(AddressField)

    using OwnershipCheck = EmailComposeWorkspace::OwnershipCheck;
    /// How long after an edit it is written at the latest, however fast the typing goes on.
    static constexpr int autosaveDelayMs = 500;
    static inline const QString unsavedNoticeText =
        QStringLiteral("Not saved yet. Sign in to Halvic Cloud again to save this draft; your text stays here.");

    /// `validatesOriginalScope` is the workspace's ownership check of the moment the window
    /// opened; without one the composer never writes. `onClose` closes the window.
    EmailDraftComposer(EmailComposeWorkspace *workspace, EmailDraftWorkItem draft,
                       OwnershipCheck validatesOriginalScope, std::function<void()> onClose, QObject *parent = nullptr);
    ~EmailDraftComposer() override;

    const QString &draftId() const { return m_draft.id; }
    const EmailComposerFields &fields() const { return m_fields; }
    QString to() const { return m_fields.to; }
    void setTo(const QString &text);
    QString cc() const { return m_fields.cc; }
    void setCc(const QString &text);
    QString bcc() const { return m_fields.bcc; }
    void setBcc(const QString &text);
    QString subject() const { return m_fields.subject; }
    void setSubject(const QString &subject);
    QString plainText() const { return m_fields.plainText; }
    QVariant htmlBodyVariant() const;
    const QString &selectedAccountID() const { return m_selectedAccountID; }
    void setSelectedAccountID(const QString &accountID);
    int focusedAddressField() const { return m_focusedAddressField; }
    void setFocusedAddressField(int field);
    bool isImporterPresented() const { return m_isImporterPresented; }
    void setImporterPresented(bool presented);

    /// The workspace's copy of the draft, else the one the window opened with.
    EmailDraftWorkItem currentDraft() const;
    std::optional<EmailMailCommandEntry> sendEntry() const;

    bool locked() const;
    bool editorAutofocus() const;
    bool sendDisabled() const;
    QString sendToolTip() const;
    bool showsApprovalButtons() const;
    bool showsApprovalBanner() const;
    QString approvalMessage() const;
    QString approvalSymbol() const;
    QString approvalTone() const;
    QString contextSummary() const;
    QStringList evidencePaths() const;
    bool showsErrorLine() const;
    QString errorMessage() const;
    QString compactStatus() const;
    bool hasSendEntry() const;
    bool sendEntryBusy() const;
    bool showsEntrylessStatusCheck() const;
    bool showsStatusCheck() const;
    bool discardRecorded() const;
    QString discardOutcome() const;
    bool allowsDiscardReview() const;
    QString discardError() const { return m_discardError.value_or(QString()); }
    QString checkFinding() const { return m_checkFinding; }
    QString relatedSendText() const;
    bool showsPrepareRetry() const;
    bool showsRetryReady() const;
    bool accountPickerEnabled() const;
    QString unsavedNotice() const { return m_unsavedNotice; }
    /// Whether an address field's text holds a recipient that is no address.
    Q_INVOKABLE static bool holdsNonAddress(const QString &text);
    /// The sentence under the address fields: the texts that are no address, or, once Send was
    /// refused for it, that no recipient was given.
    QString recipientProblem() const;
    /// Whether To, Cc or Bcc holds a recipient (an address or not).
    bool hasRecipient() const;
    bool lacksRecipient() const;
    bool sendRefused() const { return m_sendRefused; }
    QString sendQuestion() const { return m_sendQuestion; }
    EmailComposerListModel *attachments() { return &m_attachments; }
    EmailComposerListModel *sendingAccounts() { return &m_sendingAccounts; }
    EmailComposerListModel *suggestions() { return &m_suggestions; }
    const std::optional<EmailDraftDiscardReview> &discardReview() const { return m_discardReview; }
    void clearDiscardReview();
    EmailDraftDiscardReviewViewModel *discardReviewModel() const { return m_discardReviewModel; }
    const std::optional<QUuid> &editorRegistrationID() const { return m_editorRegistrationID; }

    // --- The ownership guard and the saves. ---
    Q_INVOKABLE bool isEditorCurrent() const;
    /// Writes the fields into the stored draft `id` (an edit puts it back to prepared).
    void saveDraftEdits(const QString &id);
    /// Saves only when the stored draft is editable, not rejected, and differs from the fields.
    Q_INVOKABLE void flushIfChanged();
    Q_INVOKABLE void saveCurrentDraft();
    bool hasUnsavedChanges(const EmailDraftWorkItem &draft) const;

    // --- Life cycle, called by the window. ---
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();

    // --- The editor's edits. ---
    Q_INVOKABLE void setBody(const QString &plainText, const QVariant &htmlBody);

    // --- Actions of the window. ---
    /// Refused while a recipient is no address; asks first, once, when the subject or the body
    /// is empty.
    Q_INVOKABLE void send();
    /// The answer to `sendQuestion`: sends, and asks no more for this window.
    Q_INVOKABLE void confirmSend();
    Q_INVOKABLE void cancelSend();
    Q_INVOKABLE void approve();
    Q_INVOKABLE void reject();
    Q_INVOKABLE void saveDraft();
    Q_INVOKABLE void checkSendStatus();
    Q_INVOKABLE void checkSendStatusWithoutEntry();
    Q_INVOKABLE void prepareSendRetry();
    Q_INVOKABLE void reviewProviderDraftForDiscard();
    Q_INVOKABLE void removeAttachment(const QString &attachmentID);
    Q_INVOKABLE void attachFiles(const QList<QUrl> &urls);
    /// Asks for files to attach with the desktop's file chooser, several at once, and attaches
    /// those chosen; where no portal answers, presents the window's own dialog instead.
    Q_INVOKABLE void chooseAttachments();
    QUrl attachmentFolder() const;
    /// Puts the suggestion of row `row` into the focused address field.
    Q_INVOKABLE void applySuggestion(int row);
    /// The popover was closed by a click outside it or Escape: the field gives up the focus.
    Q_INVOKABLE void dismissSuggestions(int field);

    /// The window's Send: saves, then hands the draft to the presenter's background send.
    std::function<void(const QString &draftID)> startBackgroundSend;

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    void selectedAccountIDChanged();
    void focusedAddressFieldChanged();
    void isImporterPresentedChanged();
    /// The subject changed: the window takes it as its title.
    void titleChanged(const QString &subject);
    /// Asks the window to close itself (there was no close function).
    void dismissRequested();
    void discardReviewChanged();

private:
    void close();
    void refresh();
    void refreshSuggestions();
    void onWorkspaceChanged();
    void onDraftExportRevisionChanged();
    void runGuardedTask(std::function<QCoro::Task<>()> operation);
    void performAfterSaving(std::function<QCoro::Task<>()> operation);
    static QCoro::Task<> discardReviewTask(QPointer<EmailDraftComposer> self, QPointer<EmailComposeWorkspace> workspace,
                                           QString id);
    /// Runs the workspace's status check of the draft's send, then says what the entry holds.
    static QCoro::Task<> checkAndNote(QPointer<EmailDraftComposer> self, QPointer<EmailComposeWorkspace> workspace,
                                      QString id);
    void noteCheckFinding();
    void showDiscardReview(EmailDraftDiscardReview review);
    void noteRefusedSave();
    void scheduleAutosave();
    /// Asks again about what is still empty, or closes the question when nothing is.
    void reviseSendQuestion();
    /// After a sign-in of the same owner, takes the window back and saves what it kept.
    bool reclaimForSameOwner();
    QString *addressText(int field);

    QPointer<EmailComposeWorkspace> m_workspace;
    EmailDraftWorkItem m_draft;
    OwnershipCheck m_validatesOriginalScope;
    std::function<void()> m_onClose;
    EmailComposerFields m_fields;
    QString m_selectedAccountID;
    QString m_lastAccountID;
    /// The owner the window was opened for: edits kept while signed out go only to that owner.
    std::optional<QString> m_owner;
    int m_focusedAddressField = NoField;
    bool m_isImporterPresented = false;
    bool m_choosingAttachments = false;
    bool m_shown = false;
    std::optional<QUuid> m_editorRegistrationID;
    std::optional<EmailDraftDiscardReview> m_discardReview;
    std::optional<QString> m_discardError;
    QPointer<EmailDraftDiscardReviewViewModel> m_discardReviewModel;
    QString m_unsavedNotice;
    QString m_checkFinding;
    bool m_sendRefused = false;
    QString m_sendQuestion;
    bool m_emptyPartsConfirmed = false;
    QTimer m_autosave;
    EmailComposerListModel m_attachments;
    EmailComposerListModel m_sendingAccounts;
    EmailComposerListModel m_suggestions;
    /// Shared with the tasks this composer starts, which may outlive it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace halvic
