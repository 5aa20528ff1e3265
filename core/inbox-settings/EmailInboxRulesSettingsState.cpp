/*
 * Turns the view model's configuration into two lists of cards and sends card actions back to that
 * model. reload() copies the views and focuses into m_views and m_focuses and builds the rows from
 * those copies, so a row number means the same record in both. The policy is not copied: its
 * getters and actions read it from the model at each call. Lifecycle and return actions drop their
 * result, and the cards follow when the model signals configurationChanged and reload() runs
 * again.
 */
#include "EmailInboxRulesSettingsState.h"

#include "InboxRuleEditorSheetState.h"
#include "InboxSettingsRowsModel.h"
#include "InboxSettingsText.h"

#include "core/overview/EmailZoomableInboxViewModel.h"
#include "foundation/Uuid.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Both row models are built with these roles, and card() fills exactly these keys, so a key added
// or renamed here must change there too.
const QByteArrayList cardRoles = {"recordId", "name", "detail", "owner", "chipText", "chipColor", "isUserManaged"};

// Serves views and focuses alike, as both records have the id, name, managedBy, revision and
// lifecycle used here. The detail is passed in because the two take it from different fields.
template<typename Record>
QVariantMap card(const Record &record, const QString &detail)
{
    return {{u"recordId"_s, record.id},
            {u"name"_s, record.name},
            {u"detail"_s, detail},
            {u"owner"_s, ownerCaption(record.managedBy, record.revision)},
            {u"chipText"_s, lifecycleChipText(record.lifecycle.state)},
            {u"chipColor"_s, lifecycleColor(record.lifecycle.state)},
            {u"isUserManaged"_s, record.managedBy == InboxManagedBy::user}};
}

// Text that parses to unknown gives no value, so the lifecycle setters can refuse it with one test
// of the optional and never send unknown to the model.
std::optional<InboxLifecycleState> lifecycleState(const QString &raw)
{
    const auto state = fromRaw<InboxLifecycleState>(raw);
    return state == InboxLifecycleState::unknown ? std::nullopt : state;
}

} // namespace

// The row models are made once as children and only their contents are replaced later, which is
// what allows views and focuses to be CONSTANT properties.
EmailInboxRulesSettingsState::EmailInboxRulesSettingsState(QObject *parent)
    : QObject(parent)
    , m_viewRows(new InboxSettingsRowsModel(cardRoles, this))
    , m_focusRows(new InboxSettingsRowsModel(cardRoles, this))
{
}

void EmailInboxRulesSettingsState::setModel(EmailZoomableInboxViewModel *model)
{
    if (m_model == model)
        return;
    // Without this the previous model would go on triggering reload() here after it was replaced.
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (model) {
        // Only a new configuration rebuilds the rows. Loading state and migration message are read
        // from the model by their getters, so signalling changed is enough for them.
        connect(model, &EmailZoomableInboxViewModel::configurationChanged, this, &EmailInboxRulesSettingsState::reload);
        connect(model, &EmailZoomableInboxViewModel::isLoadingChanged, this, &EmailInboxRulesSettingsState::changed);
        connect(model, &EmailZoomableInboxViewModel::legacyRuleMigrationMessageChanged, this,
                &EmailInboxRulesSettingsState::changed);
    }
    // Runs before modelChanged so that its handlers already find the new model's rows; with a null
    // model it empties both lists.
    reload();
    Q_EMIT modelChanged();
}

QString EmailInboxRulesSettingsState::displayState() const
{
    // Tested before isLoading(), so a configuration that is present stays "configured" while the
    // model loads again.
    if (m_model && m_model->configuration())
        return u"configured"_s;
    return m_model && m_model->isLoading() ? u"loading"_s : u"unavailable"_s;
}

QString EmailInboxRulesSettingsState::migrationMessage() const
{
    return m_model ? m_model->legacyRuleMigrationMessage().value_or(QString()) : QString();
}

QString EmailInboxRulesSettingsState::policyOwner() const
{
    if (!m_model || !m_model->configuration())
        return {};
    const InboxPolicyRecord &policy = m_model->configuration()->policy;
    return ownerCaption(policy.managedBy, policy.revision);
}

QString EmailInboxRulesSettingsState::policyPrompt() const
{
    return m_model && m_model->configuration() ? m_model->configuration()->policy.triagePrompt : QString();
}

bool EmailInboxRulesSettingsState::policyIsUserManaged() const
{
    return m_model && m_model->configuration() && m_model->configuration()->policy.managedBy == InboxManagedBy::user;
}

InboxRuleEditorSheetState *EmailInboxRulesSettingsState::editPolicy(QObject *parent)
{
    if (!m_model || !m_model->configuration())
        return nullptr;
    return new InboxRuleEditorSheetState(m_model, InboxRuleEditorTarget(m_model->configuration()->policy), parent);
}

InboxRuleEditorSheetState *EmailInboxRulesSettingsState::editView(int row, QObject *parent)
{
    if (row < 0 || row >= m_views.size())
        return nullptr;
    // Takes the record from the sorted copy that the cards were built from, not from the model's
    // own list, whose order may differ.
    return new InboxRuleEditorSheetState(m_model, InboxRuleEditorTarget(m_views.at(row)), parent);
}

InboxRuleEditorSheetState *EmailInboxRulesSettingsState::editFocus(int row, QObject *parent)
{
    if (row < 0 || row >= m_focuses.size())
        return nullptr;
    return new InboxRuleEditorSheetState(m_model, InboxRuleEditorTarget(m_focuses.at(row)), parent);
}

InboxRuleEditorSheetState *EmailInboxRulesSettingsState::newView(QObject *parent)
{
    if (!m_model || !m_model->configuration())
        return nullptr;
    qint64 displayOrder = 0;
    // m_views is sorted, so its last entry has the highest order: 10, 20, 20 gives 21, and an
    // empty list gives 0. At the largest qint64 the value is reused, since adding one would
    // overflow.
    if (!m_views.isEmpty()) {
        const qint64 last = m_views.last().displayOrder;
        displayOrder = last == std::numeric_limits<qint64>::max() ? last : last + 1;
    }
    return new InboxRuleEditorSheetState(
        m_model, InboxRuleEditorTarget::newView(u"view-"_s + newUuidString().toLower(), displayOrder), parent);
}

void EmailInboxRulesSettingsState::setViewLifecycle(int row, const QString &state)
{
    const auto lifecycle = lifecycleState(state);
    // An unrecognised state, a row out of range or an absent model makes this a silent no-op.
    if (m_model && lifecycle && row >= 0 && row < m_views.size())
        QCoro::connect(m_model->setViewLifecycle(m_views.at(row), *lifecycle, CancellationToken()), m_model.data(),
                       [](bool) {});
}

void EmailInboxRulesSettingsState::setFocusLifecycle(int row, const QString &state)
{
    const auto lifecycle = lifecycleState(state);
    if (m_model && lifecycle && row >= 0 && row < m_focuses.size())
        QCoro::connect(m_model->setFocusLifecycle(m_focuses.at(row), *lifecycle, CancellationToken()), m_model.data(),
                       [](bool) {});
}

void EmailInboxRulesSettingsState::returnPolicyToZovo()
{
    if (m_model && m_model->configuration())
        QCoro::connect(m_model->returnPolicyManagementToZovo(m_model->configuration()->policy, CancellationToken()),
                       m_model.data(), [](bool) {});
}

void EmailInboxRulesSettingsState::returnViewToZovo(int row)
{
    if (m_model && row >= 0 && row < m_views.size())
        QCoro::connect(m_model->returnViewManagementToZovo(m_views.at(row), CancellationToken()), m_model.data(),
                       [](bool) {});
}

void EmailInboxRulesSettingsState::returnFocusToZovo(int row)
{
    if (m_model && row >= 0 && row < m_focuses.size())
        QCoro::connect(m_model->returnFocusManagementToZovo(m_focuses.at(row), CancellationToken()), m_model.data(),
                       [](bool) {});
}

void EmailInboxRulesSettingsState::reload()
{
    // The conditional yields a temporary optional, and binding it to a const reference keeps it
    // alive until the end of reload().
    const auto &configuration = m_model ? m_model->configuration() : std::nullopt;
    m_views = configuration ? configuration->views : QList<InboxViewRecord>();
    // Must come before the cards are built, and newView() relies on it too. Stable, so orders A
    // 20, B 10, C 20 give B, A, C.
    std::stable_sort(m_views.begin(), m_views.end(), [](const InboxViewRecord &a, const InboxViewRecord &b) {
        return a.displayOrder < b.displayOrder;
    });
    m_focuses = configuration ? configuration->focuses : QList<FocusRecord>();

    QList<QVariantMap> viewCards;
    for (const InboxViewRecord &view : std::as_const(m_views))
        viewCards.append(card(view, view.matchingPrompt));
    QList<QVariantMap> focusCards;
    // A focus shows its intent and falls back to the matching prompt when the intent is empty.
    for (const FocusRecord &focus : std::as_const(m_focuses))
        focusCards.append(card(focus, focus.intent.isEmpty() ? focus.matchingPrompt : focus.intent));
    // Both row models are filled before changed is emitted, so its handlers see rows and getters
    // from the same configuration.
    m_viewRows->setRows(viewCards);
    m_focusRows->setRows(focusCards);
    Q_EMIT changed();
}

} // namespace halvic
