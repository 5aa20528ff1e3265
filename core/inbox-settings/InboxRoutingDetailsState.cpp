/*
 * Presents one item's routing details to QML and carries out the actions on the rule behind it.
 * Setting the target or the model, or a configuration change in the model, leads to reload(),
 * which rebuilds the rows and emits changed() so that the computed properties are read again.
 * Those properties cache nothing: each looks up the focus or view in the model when asked, so
 * without a model there is no rule and no rule action. The workspace is needed only for opening
 * the source email.
 */
#include "InboxRoutingDetailsState.h"

#include "InboxRoutingDetails.h"
#include "InboxRuleEditorSheetState.h"
#include "InboxSettingsRowsModel.h"

#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/overview/InboxObligationCardRules.h"
#include "core/overview/InboxWorkSourceNavigation.h"
#include "core/reading/EmailProviderThreadReaderModel.h"
#include "core/reading/EmailProviderThreadSource.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The state travels through QML as its raw string, which setLifecycle turns back into the enum
// with fromRaw.
QVariantMap menuItem(const QString &title, InboxLifecycleState state)
{
    return {{u"title"_s, title}, {u"state"_s, toRaw(state)}};
}

} // namespace

// The rows model is created once and its contents are replaced by reload(), which is why the
// property can be constant. The role names here must match the keys that reload() puts into each
// row.
InboxRoutingDetailsState::InboxRoutingDetailsState(QObject *parent)
    : QObject(parent)
    , m_rows(new InboxSettingsRowsModel({"label", "value"}, this))
{
}

void InboxRoutingDetailsState::setModel(EmailZoomableInboxViewModel *model)
{
    if (m_model == model)
        return;
    // Drops the connection to the previous model, whose configuration changes would otherwise
    // still trigger reloads here.
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (model)
        connect(model, &EmailZoomableInboxViewModel::configurationChanged, this, &InboxRoutingDetailsState::reload);
    // Reloads before announcing the model, so a modelChanged handler already finds rows built from
    // the new one. A null model also reloads, which clears values that came from its rule.
    reload();
    Q_EMIT modelChanged();
}

EmailWorkspaceViewModel *InboxRoutingDetailsState::workspace() const
{
    return m_workspace;
}

void InboxRoutingDetailsState::setWorkspace(EmailWorkspaceViewModel *workspace)
{
    if (m_workspace == workspace)
        return;
    m_workspace = workspace;
    Q_EMIT workspaceChanged();
}

void InboxRoutingDetailsState::setTarget(const InboxWhyTarget &target)
{
    m_target = target;
    reload();
}

// A variant that does not convert to a target is ignored, and the present target and rows stay.
void InboxRoutingDetailsState::setTargetVariant(const QVariant &target)
{
    if (target.canConvert<InboxWhyTarget>())
        setTarget(target.value<InboxWhyTarget>());
}

// Only analyses and work events are looked up by focus; requests and summaries give none. The
// result is a copy, so it does not follow later changes in the model.
std::optional<FocusRecord> InboxRoutingDetailsState::matchingFocus() const
{
    if (!m_model)
        return std::nullopt;
    if (const auto *analysis = m_target.analysisRecord())
        return m_model->focus(*analysis);
    if (const auto *work = m_target.workRecord())
        return m_model->focus(*work);
    return std::nullopt;
}

std::optional<InboxViewRecord> InboxRoutingDetailsState::matchingView() const
{
    if (!m_model)
        return std::nullopt;
    if (const auto *digest = m_target.digestRecord())
        return m_model->view(*digest);
    return std::nullopt;
}

// The kinds are tested in turn, and the last line relies on a target that is none of the first
// three holding a work event.
QString InboxRoutingDetailsState::note() const
{
    if (m_target.obligationRecord())
        return obligationClosingNote();
    if (m_target.digestRecord())
        return digestClosingNote();
    if (const auto *analysis = m_target.analysisRecord())
        return analysisClosingNote(*analysis, matchingFocus(), m_model ? m_model->configuration() : std::nullopt);
    return InboxWorkWhyDetails(*m_target.workRecord(), matchingFocus()).matchingPrompt;
}

QString InboxRoutingDetailsState::ruleKind() const
{
    if (matchingFocus())
        return u"focus"_s;
    return matchingView() ? u"view"_s : u"none"_s;
}

QString InboxRoutingDetailsState::editTitle() const
{
    const QString kind = ruleKind();
    return kind == u"focus"_s ? u"Edit rule"_s : kind == u"view"_s ? u"Edit view"_s : QString();
}

// A view gets four entries, as only it is offered "Activate"; a focus gets three, and an item
// without a rule gets an empty list.
QVariantList InboxRoutingDetailsState::lifecycleItems() const
{
    const QString kind = ruleKind();
    QVariantList items;
    if (kind == u"view"_s)
        items.append(menuItem(u"Activate"_s, InboxLifecycleState::active));
    if (kind != u"none"_s) {
        items.append(menuItem(u"Pause"_s, InboxLifecycleState::paused));
        items.append(menuItem(u"Complete"_s, InboxLifecycleState::completed));
        items.append(menuItem(u"Expire now"_s, InboxLifecycleState::expired));
    }
    return items;
}

// Handing back applies only to a rule that the user manages now.
bool InboxRoutingDetailsState::showsHandBack() const
{
    if (const auto focus = matchingFocus())
        return focus->managedBy == InboxManagedBy::user;
    if (const auto view = matchingView())
        return view->managedBy == InboxManagedBy::user;
    return false;
}

// A work event qualifies only if a source location can be derived from it. Summaries never show
// the action.
bool InboxRoutingDetailsState::showsOpenSource() const
{
    if (m_target.obligationRecord() || m_target.analysisRecord())
        return true;
    if (const auto *work = m_target.workRecord())
        return InboxWorkSourceNavigation::forEvent(*work).has_value();
    return false;
}

// Only for a request can the action be shown yet disabled; for other items it is enabled exactly
// when shown.
bool InboxRoutingDetailsState::openSourceEnabled() const
{
    if (const auto *obligation = m_target.obligationRecord())
        return InboxObligationCard::canOpenSource(*obligation);
    return showsOpenSource();
}

// The editor target takes a copy of the record as it is at this moment, so later configuration
// changes do not alter what the editor started from. The new state belongs to the given parent.
InboxRuleEditorSheetState *InboxRoutingDetailsState::editRule(QObject *parent)
{
    if (const auto focus = matchingFocus())
        return new InboxRuleEditorSheetState(m_model, InboxRuleEditorTarget(*focus), parent);
    if (const auto view = matchingView())
        return new InboxRuleEditorSheetState(m_model, InboxRuleEditorTarget(*view), parent);
    return nullptr;
}

void InboxRoutingDetailsState::setLifecycle(const QString &raw)
{
    // Raw text that is not a known state stops here, and so does the enum's own unknown value, so
    // neither is sent to the model.
    const auto state = fromRaw<InboxLifecycleState>(raw);
    if (!m_model || !state || state == InboxLifecycleState::unknown)
        return;
    // The call runs asynchronously and its bool result is dropped. Nothing is updated here: the
    // details change when the model next emits configurationChanged.
    if (const auto focus = matchingFocus())
        QCoro::connect(m_model->setFocusLifecycle(*focus, *state, CancellationToken()), m_model.data(), [](bool) {});
    else if (const auto view = matchingView())
        QCoro::connect(m_model->setViewLifecycle(*view, *state, CancellationToken()), m_model.data(), [](bool) {});
}

void InboxRoutingDetailsState::handBack()
{
    // Checks again at call time, since the rule may have changed after the button was drawn.
    // Passing also implies a model, because the lookups find nothing without one, so m_model can
    // be used below.
    if (!showsHandBack())
        return;
    if (const auto focus = matchingFocus())
        QCoro::connect(m_model->returnFocusManagementToZovo(*focus, CancellationToken()), m_model.data(), [](bool) {});
    else if (const auto view = matchingView())
        QCoro::connect(m_model->returnViewManagementToZovo(*view, CancellationToken()), m_model.data(), [](bool) {});
}

EmailProviderThreadReaderModel *InboxRoutingDetailsState::makeSourceReader(QObject *parent)
{
    // Needs the workspace for its cloud client, and applies the same test that enables the button.
    if (!m_workspace || !openSourceEnabled())
        return nullptr;
    std::optional<EmailProviderThreadSource> source;
    if (const auto *obligation = m_target.obligationRecord()) {
        source =
            EmailProviderThreadSource::email(obligation->emailId, obligation->accountId, obligation->providerMessageId);
    } else if (const auto *analysis = m_target.analysisRecord()) {
        source = EmailProviderThreadSource::email(analysis->emailId, analysis->accountId, analysis->providerMessageId);
    } else if (const auto *work = m_target.workRecord()) {
        if (const auto navigation = InboxWorkSourceNavigation::forEvent(*work))
            source = EmailProviderThreadSource::email(navigation->emailID, navigation->accountID,
                                                      navigation->providerMessageID);
    }
    if (!source)
        return nullptr;
    // The callbacks hold a weak pointer instead of this object or a raw workspace pointer, because
    // the reader belongs to the caller's parent and may outlive both. Once the workspace is gone,
    // the label falls back to the account id and the colour to "blue".
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    return new EmailProviderThreadReaderModel(
        *source, m_workspace->cloudClient(),
        [workspace](const QString &accountID) { return workspace ? workspace->accountLabel(accountID) : accountID; },
        [workspace](const QString &accountID) {
            return workspace ? workspace->accountColorCode(accountID) : QStringLiteral("blue");
        },
        parent);
}

// Builds rows for the one kind the target holds; if it holds none, the list is emptied.
void InboxRoutingDetailsState::reload()
{
    QList<InboxDetailRow> details;
    if (const auto *obligation = m_target.obligationRecord())
        details = obligationDetailRows(*obligation, InboxObligationCard::sourceStatusText(*obligation));
    else if (const auto *analysis = m_target.analysisRecord())
        details = analysisDetailRows(*analysis, matchingFocus());
    else if (const auto *digest = m_target.digestRecord())
        details = digestDetailRows(*digest, matchingView());
    else if (const auto *work = m_target.workRecord())
        details = workDetailRows(InboxWorkWhyDetails(*work, matchingFocus()));
    QList<QVariantMap> rows;
    for (const InboxDetailRow &row : std::as_const(details))
        rows.append({{u"label"_s, row.label}, {u"value"_s, row.value}});
    m_rows->setRows(rows);
    // Emitted after the rows are replaced, so a handler sees rows and properties that belong
    // together. It is the single notify signal for the target and the values computed from it.
    Q_EMIT changed();
}

} // namespace halvic
