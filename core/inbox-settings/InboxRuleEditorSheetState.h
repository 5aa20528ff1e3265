#pragma once

#include "InboxRuleEditorForm.h"
#include "cloud/inbox-records/InboxConfigurationSnapshot.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <optional>

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")

namespace halvic {

class EmailZoomableInboxViewModel;

/// The rule editor of one policy, view or focus: an editable copy of the record as opened, the
/// fields its kind has, when it may save, and its save through the Overview model.
class InboxRuleEditorSheetState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the rules tab or the routing details for a record")
    /// "policy", "view" or "focus".
    Q_PROPERTY(QString kind READ kind CONSTANT)
    Q_PROPERTY(QString targetId READ targetId CONSTANT)
    /// Saving creates a new view rather than changing a record.
    Q_PROPERTY(bool creates READ creates CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString intent READ intent WRITE setIntent NOTIFY formChanged)
    Q_PROPERTY(QString matchingPrompt READ matchingPrompt WRITE setMatchingPrompt NOTIFY formChanged)
    Q_PROPERTY(QString synthesisPrompt READ synthesisPrompt WRITE setSynthesisPrompt NOTIFY formChanged)
    Q_PROPERTY(QString digestPrompt READ digestPrompt WRITE setDigestPrompt NOTIFY formChanged)
    Q_PROPERTY(bool usesAllAccounts READ usesAllAccounts WRITE setUsesAllAccounts NOTIFY formChanged)
    Q_PROPERTY(QStringList policyAccountIds READ policyAccountIds NOTIFY formChanged)
    Q_PROPERTY(QStringList availableAccountIds READ availableAccountIds NOTIFY formChanged)
    Q_PROPERTY(QString actionInstruction READ actionInstruction WRITE setActionInstruction NOTIFY formChanged)
    /// "always", "safe_only" or "never".
    Q_PROPERTY(QString actionApproval READ actionApproval WRITE setActionApproval NOTIFY formChanged)
    Q_PROPERTY(QString actionTargetBotLabel READ actionTargetBotLabel WRITE setActionTargetBotLabel NOTIFY formChanged)
    Q_PROPERTY(bool focusHasAction READ focusHasAction CONSTANT)
    Q_PROPERTY(bool showsActionDetails READ showsActionDetails NOTIFY formChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY formChanged)
    /// Why the last save did not go through and what became of the edits; empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    InboxRuleEditorSheetState(EmailZoomableInboxViewModel *model, InboxRuleEditorTarget target,
                              QObject *parent = nullptr);

    const InboxRuleEditorTarget &target() const { return m_target; }
    const InboxRuleEditorForm &form() const { return m_form; }
    QString kind() const;
    QString targetId() const { return m_target.id(); }
    bool creates() const { return m_target.creates(); }
    /// The key of every creation this editor sends: a retry of the same view is then known to the
    /// cloud as a repeat, not made a second time. Empty when the editor changes a record.
    const QString &createKey() const { return m_createKey; }
    QString name() const { return m_form.name; }
    void setName(const QString &text) { edit(&InboxRuleEditorForm::name, text); }
    QString intent() const { return m_form.intent; }
    void setIntent(const QString &text) { edit(&InboxRuleEditorForm::intent, text); }
    QString matchingPrompt() const { return m_form.matchingPrompt; }
    void setMatchingPrompt(const QString &text) { edit(&InboxRuleEditorForm::matchingPrompt, text); }
    QString synthesisPrompt() const { return m_form.synthesisPrompt; }
    void setSynthesisPrompt(const QString &text) { edit(&InboxRuleEditorForm::synthesisPrompt, text); }
    QString digestPrompt() const { return m_form.digestPrompt; }
    void setDigestPrompt(const QString &text) { edit(&InboxRuleEditorForm::digestPrompt, text); }
    bool usesAllAccounts() const { return m_form.usesAllAccounts; }
    void setUsesAllAccounts(bool value);
    QStringList policyAccountIds() const { return m_form.policyAccountIds; }
    QStringList availableAccountIds() const;
    QString actionInstruction() const { return m_form.actionInstruction; }
    void setActionInstruction(const QString &text) { edit(&InboxRuleEditorForm::actionInstruction, text); }
    QString actionApproval() const { return m_form.actionApproval; }
    void setActionApproval(const QString &text) { edit(&InboxRuleEditorForm::actionApproval, text); }
    QString actionTargetBotLabel() const { return m_form.actionTargetBotLabel; }
    void setActionTargetBotLabel(const QString &text) { edit(&InboxRuleEditorForm::actionTargetBotLabel, text); }
    bool focusHasAction() const { return m_target.focus() && m_target.focus()->action.has_value(); }
    bool showsActionDetails() const { return halvic::showsActionDetails(m_target, m_form); }
    /// The form is complete and no configuration change of the model is running.
    bool canSave() const;
    QString message() const { return m_message; }

    Q_INVOKABLE void setAccountEnabled(const QString &accountId, bool enabled);
    /// Sends the form as it is now, once; `saved` follows when the model took it.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void formChanged();
    void saved();
    void messageChanged();

private:
    void edit(QString InboxRuleEditorForm::*field, const QString &text);
    QCoro::Task<void> runSave(InboxRuleEditorSave request);
    /// Sends a new view: under its key, or, when the content changed since the key was last
    /// used, as a change of the view that attempt made (its reply may have been lost).
    QCoro::Task<bool> saveNewView(InboxViewRecord view, InboxRuleEditorSave request);
    /// The editor's target becomes the configuration's current record, with the user's edits
    /// kept over it; false when the record is gone.
    bool rebaseOn(const InboxConfigurationSnapshot &configuration);
    void setMessage(const QString &text);

    QPointer<EmailZoomableInboxViewModel> m_model;
    InboxRuleEditorTarget m_target;
    InboxRuleEditorForm m_form;
    QString m_createKey;
    /// What was last sent under `m_createKey`.
    std::optional<InboxRuleEditorSave> m_sentUnderCreateKey;
    QString m_message;
};

} // namespace halvic
