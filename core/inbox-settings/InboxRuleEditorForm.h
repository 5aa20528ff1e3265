#pragma once

#include "cloud/inbox-records/FocusRecord.h"
#include "cloud/inbox-records/InboxPolicyRecord.h"
#include "cloud/inbox-records/InboxViewRecord.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <variant>

namespace halvic {

/// The policy, view or focus that the rule editor edits, as it was when the editor opened, or
/// the view it creates.
class InboxRuleEditorTarget
{
public:
    enum class Kind { policy, view, focus };

    InboxRuleEditorTarget(InboxPolicyRecord policy)
        : m_record(std::move(policy))
    {
    }
    InboxRuleEditorTarget(InboxViewRecord view)
        : m_record(std::move(view))
    {
    }
    InboxRuleEditorTarget(FocusRecord focus)
        : m_record(std::move(focus))
    {
    }

    /// A view the cloud does not hold yet, to be created under `externalKey`, managed by the user.
    static InboxRuleEditorTarget newView(const QString &externalKey, qint64 displayOrder);

    Kind kind() const { return static_cast<Kind>(m_record.index()); }
    /// Whether saving creates the view rather than changing one.
    bool creates() const { return m_creates; }
    /// "policy:", "view:" or "focus:" followed by the record's id; "new-view:" followed by the
    /// external key of a view being created.
    QString id() const;

    const InboxPolicyRecord *policy() const { return std::get_if<InboxPolicyRecord>(&m_record); }
    const InboxViewRecord *view() const { return std::get_if<InboxViewRecord>(&m_record); }
    const FocusRecord *focus() const { return std::get_if<FocusRecord>(&m_record); }

    bool operator==(const InboxRuleEditorTarget &) const = default;

private:
    std::variant<InboxPolicyRecord, InboxViewRecord, FocusRecord> m_record;
    bool m_creates = false;
};

/// The rule editor's editable copy of its target. Fields the target's kind does not have stay
/// empty and are neither checked nor sent.
struct InboxRuleEditorForm
{
    QString name;
    QString intent;
    QString matchingPrompt;
    QString synthesisPrompt;
    QString digestPrompt;
    bool usesAllAccounts = true;
    QStringList policyAccountIds; ///< kept sorted, without repeats
    QString actionInstruction;
    QString actionApproval = QStringLiteral("always");
    QString actionTargetBotLabel;

    static InboxRuleEditorForm from(const InboxRuleEditorTarget &target);

    /// Switches one account of a limited policy on or off.
    void setAccountEnabled(const QString &accountId, bool enabled);

    bool operator==(const InboxRuleEditorForm &) const = default;
};

/// The accounts offered when a policy is limited: the Overview's scope and the policy's own
/// accounts, sorted, each once.
QStringList availableAccountIds(const QStringList &selectedAccountIds, const InboxRuleEditorForm &form);

/// Whether the approval and bot label fields of a focus's on-match action are shown.
bool showsActionDetails(const InboxRuleEditorTarget &target, const InboxRuleEditorForm &form);

/// Whether the form is complete enough to save.
bool canSave(const InboxRuleEditorTarget &target, const InboxRuleEditorForm &form);

/// The one change a save sends, chosen by the target's kind. Texts go as typed; only the
/// action's instruction and bot label are trimmed.
struct InboxRuleEditorSave
{
    InboxRuleEditorTarget target;
    QString name;
    QString intent;
    QString matchingPrompt;
    QString synthesisPrompt;
    QString digestPrompt;
    QStringList accountIds; ///< empty: every connected account
    std::optional<InboxFocusActionRecord> action;
    bool clearAction = false;

    bool operator==(const InboxRuleEditorSave &) const = default;
};

InboxRuleEditorSave ruleEditorSave(const InboxRuleEditorTarget &target, const InboxRuleEditorForm &form);

} // namespace halvic
