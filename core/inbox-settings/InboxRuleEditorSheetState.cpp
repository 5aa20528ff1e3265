#include "InboxRuleEditorSheetState.h"

#include "core/overview/EmailZoomableInboxViewModel.h"
#include "foundation/Uuid.h"

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

InboxRuleEditorSheetState::InboxRuleEditorSheetState(EmailZoomableInboxViewModel *model, InboxRuleEditorTarget target,
                                                     QObject *parent)
    : QObject(parent),
      m_model(model),
      m_target(std::move(target)),
      m_form(InboxRuleEditorForm::from(m_target)),
      m_createKey(m_target.creates() ? newUuidString() : QString())
{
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
    const InboxRuleEditorForm before = m_form;
    m_form.setAccountEnabled(accountId, enabled);
    if (!(before == m_form))
        Q_EMIT formChanged();
}

void InboxRuleEditorSheetState::save()
{
    if (!m_model || !halvic::canSave(m_target, m_form))
        return;
    const InboxRuleEditorSave request = ruleEditorSave(m_target, m_form);
    const QPointer<InboxRuleEditorSheetState> self(this);
    const auto finish = [self](bool accepted) {
        if (self && accepted)
            Q_EMIT self->saved();
    };
    if (const InboxPolicyRecord *policy = m_target.policy()) {
        // The policy as opened, so a change made elsewhere since is met with a conflict rather
        // than overwritten.
        QCoro::connect(m_model->updatePolicy(*policy, request.matchingPrompt, request.digestPrompt, request.accountIds,
                                             CancellationToken()),
                       m_model.data(), finish);
    } else if (const InboxViewRecord *view = m_target.view(); view && m_target.creates()) {
        QCoro::connect(m_model->createView(view->externalKey, request.name, request.matchingPrompt,
                                           request.synthesisPrompt, view->displayOrder, m_createKey,
                                           CancellationToken()),
                       m_model.data(), finish);
    } else if (view) {
        QCoro::connect(m_model->updateView(*view, request.name, request.matchingPrompt, request.synthesisPrompt,
                                           CancellationToken()),
                       m_model.data(), finish);
    } else if (const FocusRecord *focus = m_target.focus()) {
        QCoro::connect(m_model->updateFocus(*focus, request.name, request.intent, request.matchingPrompt, request.action,
                                            CancellationToken()),
                       m_model.data(), finish);
    }
}

void InboxRuleEditorSheetState::edit(QString InboxRuleEditorForm::*field, const QString &text)
{
    if (m_form.*field == text)
        return;
    m_form.*field = text;
    Q_EMIT formChanged();
}

} // namespace halvic
