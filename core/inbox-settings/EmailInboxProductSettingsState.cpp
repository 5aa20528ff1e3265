/*
 * Holds the state behind the settings window: the tabs on offer, the selected tab, the sync
 * figures and a short list of recent sync runs. The inbox model's capability decides which tabs
 * are visible, while the workspace supplies the sync figures and runs. Signals from both are
 * passed on as this object's own, so bound properties are read again. start() launches the
 * one-time load, which needs the inbox model to be set beforehand.
 */
#include "EmailInboxProductSettingsState.h"

#include "InboxSettingsRowsModel.h"
#include "InboxSettingsText.h"

#include "app-core/theme/HalvicThemeManager.h"
#include "core/overview/EmailZoomableInboxViewModel.h"
#include "core/overview/InboxOverviewDateText.h"
#include "core/session/EmailCloudSignInTheme.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QCoro/QCoroTask>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// True for the three tabs that visibleTabs() drops when the capability is disabled. Text that
// matches no tab gives false.
bool isCloudTab(const QString &tab)
{
    const auto value = fromRaw<EmailInboxSettingsTab>(tab);
    return value == EmailInboxSettingsTab::zovo || value == EmailInboxSettingsTab::rules
        || value == EmailInboxSettingsTab::activity;
}

} // namespace

EmailInboxProductSettingsState::EmailInboxProductSettingsState(QObject *parent)
    : QObject(parent)
    , m_recentRuns(new InboxSettingsRowsModel({"runId", "provider", "status", "started"}, this))
    , m_clock([] { return Date::now(); })
{
    // The run rows hold finished date text, so they must be rebuilt on a timer to keep their
    // relative times current.
    m_dateTick.setInterval(std::chrono::seconds(30));
    connect(&m_dateTick, &QTimer::timeout, this, &EmailInboxProductSettingsState::reloadRuns);
    m_dateTick.start();
}

EmailInboxProductSettingsState::~EmailInboxProductSettingsState()
{
    // runStart() hands this token to both of its model calls, so a load still waiting is told to
    // stop when this object goes.
    m_cancel.cancel();
}

void EmailInboxProductSettingsState::setClock(std::function<Date()> clock)
{
    m_clock = std::move(clock);
    reloadRuns();
}

void EmailInboxProductSettingsState::setModel(EmailZoomableInboxViewModel *model)
{
    if (m_model == model)
        return;
    // Drops every connection from the old model, so that its capability can no longer move the
    // selected tab.
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    if (model)
        connect(model, &EmailZoomableInboxViewModel::capabilityChanged, this,
                &EmailInboxProductSettingsState::capabilityChanged);
    Q_EMIT modelChanged();
    // The tab list depends on the model's capability, so it may differ as soon as the model does.
    // The selected tab is left as it is here.
    Q_EMIT visibleTabsChanged();
}

EmailWorkspaceViewModel *EmailInboxProductSettingsState::workspace() const
{
    return m_workspace;
}

void EmailInboxProductSettingsState::setWorkspace(EmailWorkspaceViewModel *workspace)
{
    if (m_workspace == workspace)
        return;
    if (m_workspace)
        m_workspace->disconnect(this);
    m_workspace = workspace;
    if (workspace) {
        using WorkspaceSignal = void (EmailWorkspaceViewModel::*)();
        // These three signals share one target because the sync and storage properties all notify
        // through workspaceStateChanged. The explicit member pointer type lets them sit in one
        // list.
        for (WorkspaceSignal signal : std::initializer_list<WorkspaceSignal>{
                 &EmailWorkspaceViewModel::cachedConnectionsChanged, &EmailWorkspaceViewModel::isSyncingChanged,
                 &EmailWorkspaceViewModel::localStorageReportChanged})
            connect(workspace, signal, this, &EmailInboxProductSettingsState::workspaceStateChanged);
        // The runs come from the snapshot and live in their own row model, so they are rebuilt
        // instead of being announced through workspaceStateChanged.
        connect(workspace, &EmailWorkspaceViewModel::snapshotChanged, this,
                &EmailInboxProductSettingsState::reloadRuns);
    }
    reloadRuns();
    Q_EMIT workspaceChanged();
    Q_EMIT workspaceStateChanged();
}

QStringList EmailInboxProductSettingsState::visibleTabs() const
{
    QStringList tabs;
    // Only a model that reports disabled hides the cloud tabs. With no model, or any other
    // capability, all six are listed; when disabled, sync, mail and appearance remain, in that
    // order.
    const bool cloud = !(m_model && m_model->capability() == EmailInboxCapabilityState::disabled);
    for (const auto tab :
         {EmailInboxSettingsTab::zovo, EmailInboxSettingsTab::rules, EmailInboxSettingsTab::activity,
          EmailInboxSettingsTab::sync, EmailInboxSettingsTab::mail, EmailInboxSettingsTab::appearance}) {
        if (cloud || !isCloudTab(toRaw(tab)))
            tabs.append(toRaw(tab));
    }
    return tabs;
}

void EmailInboxProductSettingsState::setSelectedTab(const QString &tab)
{
    // Unknown names are dropped silently and the old selection stays. A known tab is accepted even
    // if visibleTabs() does not list it at the moment.
    if (!fromRaw<EmailInboxSettingsTab>(tab) || m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged();
}

// The trial's mailbox has a made-up account behind it: the sync card says what the connections
// panel beside it says, that no mail account is connected, instead of calling that account synced.
QString EmailInboxProductSettingsState::syncBadgeText() const
{
    if (isTrialMailbox())
        return u"No Accounts"_s;
    return m_workspace ? m_workspace->providerSyncBadgeText() : QString();
}

QString EmailInboxProductSettingsState::syncSummary() const
{
    if (isTrialMailbox())
        return u"This is the trial mailbox: nothing syncs. Sign in to connect your mail accounts."_s;
    return m_workspace ? m_workspace->syncSummary() : QString();
}

QString EmailInboxProductSettingsState::syncAccent() const
{
    if (isTrialMailbox())
        return InboxStateColor::warning;
    // Success needs a workspace, at least one cached connection and no provider issues. An empty
    // connection list therefore gives warning, even with no issue reported.
    const bool healthy =
        m_workspace && !m_workspace->cachedConnections().isEmpty() && !m_workspace->hasProviderSyncIssues();
    return healthy ? InboxStateColor::success : InboxStateColor::warning;
}

bool EmailInboxProductSettingsState::isSyncing() const
{
    return m_workspace && m_workspace->isSyncing();
}

qint64 EmailInboxProductSettingsState::accountCount() const
{
    return m_workspace ? m_workspace->localStorageReport().accountCount : 0;
}

qint64 EmailInboxProductSettingsState::messageCount() const
{
    return m_workspace ? m_workspace->localStorageReport().messageCount : 0;
}

qint64 EmailInboxProductSettingsState::threadCount() const
{
    return m_workspace ? m_workspace->localStorageReport().threadCount : 0;
}

bool EmailInboxProductSettingsState::isTrialMailbox() const
{
    return m_workspace && m_workspace->isTrialMailbox();
}

void EmailInboxProductSettingsState::start()
{
    if (m_started)
        return;
    // The flag is never reset, so the load starts at most once per object. Set the model and the
    // workspace before the first call.
    m_started = true;
    QCoro::connect(runStart(), this, [] {});
}

QCoro::Task<void> EmailInboxProductSettingsState::runStart()
{
    // The awaits below can outlast this object, the model or the workspace. Guarded pointers and a
    // token held in the coroutine itself avoid reading members after that.
    const QPointer<EmailInboxProductSettingsState> self(this);
    const QPointer<EmailZoomableInboxViewModel> model = m_model;
    const QPointer<EmailWorkspaceViewModel> workspace = m_workspace;
    const CancellationToken cancel = m_cancel;
    if (!model)
        co_return;
    QStringList accountIds;
    if (workspace) {
        for (const EmailBackendAccount &account : workspace->cachedConnections())
            accountIds.append(account.id);
    }
    // The account ids are gathered before this wait, so connections added during it are not part
    // of this refresh.
    co_await model->refreshOverview(accountIds, QStringList(), cancel);
    // Either object may have been destroyed during the wait, so both are checked before they are
    // used again.
    if (!self || !model)
        co_return;
    // This moves to Sync from whichever tab is selected, whereas capabilityChanged() leaves a
    // local tab alone.
    if (model->capability() == EmailInboxCapabilityState::disabled)
        self->setSelectedTab(toRaw(EmailInboxSettingsTab::sync));
    // The rules are read only after the refresh. If the workspace has gone by then, the model is
    // handed an empty list.
    const QList<EmailFeedGroupRule> rules = workspace ? workspace->customFeedRules() : QList<EmailFeedGroupRule>();
    co_await model->migrateLegacySavedFilters(rules, cancel);
}

void EmailInboxProductSettingsState::syncNow()
{
    // The task is tied to the workspace and not to this object, so its completion does not depend
    // on this window's state.
    if (m_workspace)
        QCoro::connect(m_workspace->syncNow(HalvicAppIdentity::emailMac), m_workspace.data(), [] {});
}

void EmailInboxProductSettingsState::chooseTheme(const QString &selection)
{
    HalvicThemeManager &themes = HalvicThemeManager::shared();
    // The selection must come first, because the palette read on the next line is that of the
    // current theme.
    themes.selectById(selection);
    EmailCloudSignInTheme::shared().setColors(EmailCloudSignInThemeColors::from(themes.palette()));
}

void EmailInboxProductSettingsState::capabilityChanged()
{
    // Moves away from a tab that is about to disappear before the shorter list is announced. With
    // rules selected the selection becomes sync, while mail or appearance stays.
    if (m_model && m_model->capability() == EmailInboxCapabilityState::disabled && isCloudTab(m_selectedTab))
        setSelectedTab(toRaw(EmailInboxSettingsTab::sync));
    Q_EMIT visibleTabsChanged();
}

void EmailInboxProductSettingsState::reloadRuns()
{
    // Sorting works on a local list, so the workspace's snapshot keeps its own order.
    QList<EmailSyncRun> runs = m_workspace ? m_workspace->snapshot().syncRuns : QList<EmailSyncRun>();
    // Newest first; the stable sort leaves runs with equal start times in snapshot order, so they
    // do not swap places between ticks.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const EmailSyncRun &a, const EmailSyncRun &b) { return a.startedAt > b.startedAt; });
    const Date now = m_clock();
    QList<QVariantMap> rows;
    // mid() stops at the end of the list: 8 runs give the 5 newest, 3 runs give all 3, and none
    // gives an empty list.
    for (const EmailSyncRun &run : runs.mid(0, 5)) {
        rows.append({{u"runId"_s, run.id},
                     {u"provider"_s, shortName(run.provider)},
                     {u"status"_s, label(run.status)},
                     {u"started"_s,
                      InboxOverviewDateText::relative(run.startedAt, now, QLocale(), QTimeZone::systemTimeZone())}});
    }
    m_recentRuns->setRows(rows);
}

} // namespace halvic
