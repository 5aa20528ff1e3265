/*
 * Moves a policy, view or focus through the rule editor: from() copies the target's record into a
 * form, canSave() checks the form, and ruleEditorSave() turns it into the change to send. The
 * target's kind decides at each step which fields count. The target itself is not altered, so the
 * save still carries the record as it was when the editor opened. ruleEditorSave() does not
 * validate, so canSave() has to be asked first.
 */
#include "InboxRuleEditorForm.h"

#include "core/overview/InboxFocusApprovalTag.h"
#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

bool isBlank(const QString &text)
{
    return !trimmedNonEmpty(text).has_value();
}

// Used both when filling the form and when saving, so the two sides work with the same form of the
// tag.
QString approvalTag(const QString &approval)
{
    return normalizedApprovalTag(approval);
}

// Sorting comes first because std::unique removes only neighbouring repeats: b, a, b becomes a, b,
// b and then a, b.
QStringList sortedUnique(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

// The fields not set here keep the record's defaults, so canSave() judges only what the user then
// types into the form.
InboxRuleEditorTarget InboxRuleEditorTarget::newView(const QString &externalKey, qint64 displayOrder)
{
    InboxViewRecord view;
    view.externalKey = externalKey;
    view.managedBy = InboxManagedBy::user;
    view.displayOrder = displayOrder;
    InboxRuleEditorTarget target(std::move(view));
    target.m_creates = true;
    return target;
}

QString InboxRuleEditorTarget::id() const
{
    // Must come before the view test: a view being created also answers view(), but its id has not
    // been set, so the external key identifies it.
    if (m_creates)
        return u"new-view:"_s + view()->externalKey;
    if (const auto *record = policy())
        return u"policy:"_s + record->id;
    if (const auto *record = view())
        return u"view:"_s + record->id;
    return u"focus:"_s + focus()->id;
}

InboxRuleEditorForm InboxRuleEditorForm::from(const InboxRuleEditorTarget &target)
{
    InboxRuleEditorForm form;
    if (const auto *policy = target.policy()) {
        form.matchingPrompt = policy->triagePrompt;
        form.digestPrompt = policy->digestPrompt;
        // An empty account list on the policy means every account, so it becomes the switch rather
        // than an empty selection.
        form.usesAllAccounts = policy->accountIds.isEmpty();
        form.policyAccountIds = sortedUnique(policy->accountIds);
    } else if (const auto *view = target.view()) {
        form.name = view->name;
        form.matchingPrompt = view->matchingPrompt;
        form.synthesisPrompt = view->synthesisPrompt;
    } else if (const auto *focus = target.focus()) {
        form.name = focus->name;
        form.intent = focus->intent;
        form.matchingPrompt = focus->matchingPrompt;
        // Without an action the form keeps its defaults, an empty instruction and "always" as the
        // approval.
        if (focus->action) {
            form.actionInstruction = focus->action->instruction;
            form.actionApproval = approvalTag(focus->action->approvalBoundary);
        }
        // The action's own bot label wins over the focus's, which serves as the starting value
        // when the action or its label is absent.
        const std::optional<QString> actionLabel = focus->action ? focus->action->targetBotLabel : std::nullopt;
        form.actionTargetBotLabel = actionLabel.value_or(focus->targetBotLabel.value_or(QString()));
    }
    return form;
}

void InboxRuleEditorForm::setAccountEnabled(const QString &accountId, bool enabled)
{
    // Removing first makes enabling an account twice harmless. Removal keeps the order, so sorting
    // is needed only after adding.
    policyAccountIds.removeAll(accountId);
    if (enabled)
        policyAccountIds = sortedUnique(policyAccountIds << accountId);
}

QStringList availableAccountIds(const QStringList &selectedAccountIds, const InboxRuleEditorForm &form)
{
    return sortedUnique(selectedAccountIds + form.policyAccountIds);
}

bool showsActionDetails(const InboxRuleEditorTarget &target, const InboxRuleEditorForm &form)
{
    // A focus that already has an action keeps these fields visible even while its instruction is
    // being cleared.
    if (const auto *focus = target.focus(); focus && focus->action)
        return true;
    return !isBlank(form.actionInstruction);
}

bool canSave(const InboxRuleEditorTarget &target, const InboxRuleEditorForm &form)
{
    using Kind = InboxRuleEditorTarget::Kind;
    const Kind kind = target.kind();
    if (isBlank(form.matchingPrompt))
        return false;
    if (kind != Kind::policy && isBlank(form.name))
        return false;
    if (kind == Kind::focus && isBlank(form.intent))
        return false;
    if (kind == Kind::policy && isBlank(form.digestPrompt))
        return false;
    // A limited policy needs at least one account, because an empty list would be sent as every
    // account.
    if (kind == Kind::policy && !form.usesAllAccounts && form.policyAccountIds.isEmpty())
        return false;
    if (kind == Kind::view && isBlank(form.synthesisPrompt))
        return false;
    // The bot label is required only with an instruction, since a blank instruction means there is
    // no action to assign.
    if (kind == Kind::focus && !isBlank(form.actionInstruction) && isBlank(form.actionTargetBotLabel))
        return false;
    return true;
}

InboxRuleEditorSave ruleEditorSave(const InboxRuleEditorTarget &target, const InboxRuleEditorForm &form)
{
    InboxRuleEditorSave save{target, {}, {}, form.matchingPrompt, {}, {}, {}, std::nullopt, false};
    switch (target.kind()) {
    case InboxRuleEditorTarget::Kind::policy:
        save.digestPrompt = form.digestPrompt;
        // With all accounts switched on the list stays empty, even if the form still remembers
        // single accounts chosen earlier.
        if (!form.usesAllAccounts)
            save.accountIds = sortedUnique(form.policyAccountIds);
        break;
    case InboxRuleEditorTarget::Kind::view:
        save.name = form.name;
        save.synthesisPrompt = form.synthesisPrompt;
        break;
    case InboxRuleEditorTarget::Kind::focus:
        save.name = form.name;
        save.intent = form.intent;
        if (isBlank(form.actionInstruction)) {
            // Asks for removal only if the focus had an action when the editor opened. Otherwise
            // action and clearAction both stay unset, and the two are never set together.
            save.clearAction = target.focus()->action.has_value();
        } else {
            save.action =
                InboxFocusActionRecord{trimmedOrEmpty(form.actionInstruction), approvalTag(form.actionApproval),
                                       trimmedOrEmpty(form.actionTargetBotLabel)};
        }
        break;
    }
    return save;
}

} // namespace halvic
