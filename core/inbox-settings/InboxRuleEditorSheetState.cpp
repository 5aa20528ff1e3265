/*
 * Keeps an editable form over one inbox rule and sends it through the inbox view model in
 * coroutines. The setters change `m_form` and announce only real changes; `save()` turns target
 * and form into one request, and `runSave()` picks the model call that fits the target. When the
 * model reports a newer revision, the settings are refreshed and `rebaseOn()` puts the user's
 * edits over the current record, ready for another save. New views go through `saveNewView()`,
 * which ties a creation key to the content sent under it. Editor and model may both be destroyed
 * while a call is pending, so each is checked after a wait before its members are used.
 */
#include "InboxRuleEditorSheetState.h"

#include "core/overview/EmailZoomableInboxViewModel.h"
#include "foundation/Uuid.h"

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

// Members are initialised in the order of their declaration, so `m_target` must stay declared
// before `m_form` and `m_createKey`: both read the member, as the parameter has been moved from by
// then.
InboxRuleEditorSheetState::InboxRuleEditorSheetState(EmailZoomableInboxViewModel *model, InboxRuleEditorTarget target,
                                                     QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_target(std::move(target))
    , m_form(InboxRuleEditorForm::from(m_target))
    , m_createKey(m_target.creates() ? newUuidString() : QString())
{
    // `canSave` and `availableAccountIds` also depend on the model, so its changes are passed on
    // as `formChanged`, their notify signal. Without a model the form can still be edited, but
    // `save()` returns at once.
    if (model) {
        connect(model, &EmailZoomableInboxViewModel::isMutatingChanged, this, &InboxRuleEditorSheetState::formChanged);
        connect(model, &EmailZoomableInboxViewModel::selectedAccountIdsChanged, this,
                &InboxRuleEditorSheetState::formChanged);
    }
}

QString InboxRuleEditorSheetState::kind() const
{
    switch (m_target.kind()) {
    case InboxRuleEditorTarget::Kind::policy: return u"policy"_s;
    case InboxRuleEditorTarget::Kind::view: return u"view"_s;
    case InboxRuleEditorTarget::Kind::focus: break;
    }
    return u"focus"_s;
}

void InboxRuleEditorSheetState::setUsesAllAccounts(bool value)
{
    if (m_form.usesAllAccounts == value)
        return;
    m_form.usesAllAccounts = value;
    Q_EMIT formChanged();
}

QStringList InboxRuleEditorSheetState::availableAccountIds() const
{
    return halvic::availableAccountIds(m_model ? m_model->selectedAccountIds() : QStringList(), m_form);
}

bool InboxRuleEditorSheetState::canSave() const
{
    return halvic::canSave(m_target, m_form) && !(m_model && m_model->isMutating());
}

void InboxRuleEditorSheetState::setAccountEnabled(const QString &accountId, bool enabled)
{
    // The form decides what a toggle does to its account fields, so the whole form is compared
    // with a copy to learn whether anything changed.
    const InboxRuleEditorForm before = m_form;
    m_form.setAccountEnabled(accountId, enabled);
    if (!(before == m_form))
        Q_EMIT formChanged();
}

void InboxRuleEditorSheetState::save()
{
    if (!m_model || !halvic::canSave(m_target, m_form))
        return;
    // The context object only guards the callback. The coroutine itself runs on if the editor is
    // destroyed, which is why `runSave()` keeps its own guarded pointers.
    QCoro::connect(runSave(ruleEditorSave(m_target, m_form)), this, [] {});
}

QCoro::Task<void> InboxRuleEditorSheetState::runSave(InboxRuleEditorSave request)
{
    // These locals live in the coroutine frame. After a wait `this` may be gone, and then even
    // reading `m_model` would be invalid.
    const QPointer<InboxRuleEditorSheetState> self(this);
    const QPointer<EmailZoomableInboxViewModel> model = m_model;
    // The record as opened (or as last rebased), so that a change made elsewhere since is met
    // with a conflict rather than overwritten.
    const InboxRuleEditorTarget target = m_target;
    bool accepted = false;
    // The record pointers taken in this chain point into the local `target`, not into `m_target`,
    // so they stay valid across the waits.
    if (const InboxPolicyRecord *policy = target.policy()) {
        const bool saved = co_await model->updatePolicy(*policy, request.matchingPrompt, request.digestPrompt,
                                                        request.accountIds, CancellationToken());
        accepted = saved;
    } else if (const InboxViewRecord *view = target.view(); view && target.creates()) {
        const bool saved = co_await saveNewView(*view, request);
        accepted = saved;
    } else if (view) {
        const bool saved = co_await model->updateView(*view, request.name, request.matchingPrompt,
                                                      request.synthesisPrompt, CancellationToken());
        accepted = saved;
    } else if (const FocusRecord *focus = target.focus()) {
        const bool saved = co_await model->updateFocus(*focus, request.name, request.intent, request.matchingPrompt,
                                                       request.action, CancellationToken());
        accepted = saved;
    }
    if (!self || !model)
        co_return;
    if (accepted) {
        // The message is cleared before `saved()` because a receiver may close the editor; no
        // member is touched after the signal.
        setMessage(QString());
        Q_EMIT saved();
        co_return;
    }
    // A new view has no stored record to rebase on, and a failure without a newer revision gives
    // no reason to reload. The edits stay in the form either way.
    if (target.creates() || !model->lastChangeMetNewerRevision())
        co_return;
    // Changed elsewhere: the current configuration comes in under the user's edits, so the next
    // save carries its revision.
    co_await model->refreshSettings(CancellationToken());
    if (!self || !model || !model->configuration())
        co_return;
    // The save is not repeated by itself: the user first sees the edits over the current version.
    if (rebaseOn(*model->configuration()))
        setMessage(
            u"This was changed elsewhere. Your edits are kept on the current version: review them and save again."_s);
    else
        setMessage(u"This was changed elsewhere and is no longer there."_s);
}

// `view` and `request` are taken by value so that the frame owns them through each wait.
QCoro::Task<bool> InboxRuleEditorSheetState::saveNewView(InboxViewRecord view, InboxRuleEditorSave request)
{
    const QPointer<InboxRuleEditorSheetState> self(this);
    const QPointer<EmailZoomableInboxViewModel> model = m_model;
    std::optional<InboxViewRecord> made;
    // A first attempt, or a retry with the same content, skips this block and uses the present
    // key. Example: "A" is sent under key K1 and the reply is lost. Sending "A" again reuses K1.
    // If the name is now "B", the settings are refreshed: a view found there is updated to "B",
    // otherwise "B" is created under a new key K2.
    if (m_sentUnderCreateKey && !(*m_sentUnderCreateKey == request)) {
        // The key stands for what was sent under it. That attempt may have made the view though
        // its reply was lost: the current configuration says whether to change that view or to
        // make one under a new key.
        co_await model->refreshSettings(CancellationToken());
        if (!self || !model)
            co_return false;
        if (model->configuration()) {
            for (const InboxViewRecord &listed : model->configuration()->views) {
                // The lost reply would have carried the record, so the view is recognised by the
                // external key that the creation sent.
                if (listed.externalKey == view.externalKey)
                    made = listed;
            }
        }
        if (!made) {
            m_createKey = newUuidString();
            m_sentUnderCreateKey.reset();
        }
    }
    if (made) {
        const bool changed = co_await model->updateView(*made, request.name, request.matchingPrompt,
                                                        request.synthesisPrompt, CancellationToken());
        co_return changed;
    }
    // Recorded before the wait, so that an attempt whose reply never arrives is still remembered.
    m_sentUnderCreateKey = request;
    // A copy in the frame, so the argument does not refer to a member of an editor that may be
    // destroyed during the call.
    const QString key = m_createKey;
    const bool created =
        co_await model->createView(view.externalKey, request.name, request.matchingPrompt, request.synthesisPrompt,
                                   view.displayOrder, key, CancellationToken());
    co_return created;
}

// A three-way merge of the record as opened, the user's form and the current record. If the record
// is gone, it returns before changing target or form.
bool InboxRuleEditorSheetState::rebaseOn(const InboxConfigurationSnapshot &configuration)
{
    std::optional<InboxRuleEditorTarget> current;
    if (m_target.policy()) {
        current = InboxRuleEditorTarget(configuration.policy);
    } else if (const InboxViewRecord *view = m_target.view()) {
        for (const InboxViewRecord &listed : configuration.views) {
            if (listed.id == view->id)
                current = InboxRuleEditorTarget(listed);
        }
    } else if (const FocusRecord *focus = m_target.focus()) {
        for (const FocusRecord &listed : configuration.focuses) {
            if (listed.id == focus->id)
                current = InboxRuleEditorTarget(listed);
        }
    }
    if (!current)
        return false;
    // What the user changed since the editor opened stays; the rest follows the current record.
    const InboxRuleEditorForm opened = InboxRuleEditorForm::from(m_target);
    InboxRuleEditorForm rebased = InboxRuleEditorForm::from(*current);
    // Example: opened as "Bills", now stored as "Invoices". An untouched name becomes "Invoices",
    // while a typed "Taxes" stays "Taxes". A text field added to the form must be listed here too,
    // or a rebase drops the user's edit of it.
    for (QString InboxRuleEditorForm::*field :
         {&InboxRuleEditorForm::name, &InboxRuleEditorForm::intent, &InboxRuleEditorForm::matchingPrompt,
          &InboxRuleEditorForm::synthesisPrompt, &InboxRuleEditorForm::digestPrompt,
          &InboxRuleEditorForm::actionInstruction, &InboxRuleEditorForm::actionApproval,
          &InboxRuleEditorForm::actionTargetBotLabel}) {
        if (m_form.*field != opened.*field)
            rebased.*field = m_form.*field;
    }
    // Flag and list move as a pair: an edit to either keeps both, so the flag of one version is
    // never combined with the list of the other.
    if (m_form.usesAllAccounts != opened.usesAllAccounts || m_form.policyAccountIds != opened.policyAccountIds) {
        rebased.usesAllAccounts = m_form.usesAllAccounts;
        rebased.policyAccountIds = m_form.policyAccountIds;
    }
    // Replaced only after `opened` was derived from the old target. The next save and the next
    // rebase both start from this record.
    m_target = *current;
    m_form = rebased;
    Q_EMIT formChanged();
    return true;
}

void InboxRuleEditorSheetState::setMessage(const QString &text)
{
    if (m_message == text)
        return;
    m_message = text;
    Q_EMIT messageChanged();
}

// The member pointer lets the text setters share one comparison, so writing back an equal text
// sends no signal.
void InboxRuleEditorSheetState::edit(QString InboxRuleEditorForm::*field, const QString &text)
{
    if (m_form.*field == text)
        return;
    m_form.*field = text;
    Q_EMIT formChanged();
}

} // namespace halvic
