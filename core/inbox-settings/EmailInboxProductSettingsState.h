#pragma once

#include "foundation/Date.h"
#include "platform/concurrency/Cancellation.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

namespace QCoro {
template<typename T>
class Task;
}

Q_MOC_INCLUDE("core/overview/EmailZoomableInboxViewModel.h")
Q_MOC_INCLUDE("core/inbox-settings/InboxSettingsRowsModel.h")
Q_MOC_INCLUDE("core/workspace/EmailWorkspaceViewModel.h")

namespace halvic {

class EmailWorkspaceViewModel;
class EmailZoomableInboxViewModel;
class InboxSettingsRowsModel;

/// The product settings window: which tabs it offers while the Overview service is available or
/// not, the tab selected, the start-up load of the Overview model, and the local Sync and Mail
/// tabs over the workspace model.
class EmailInboxProductSettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(halvic::EmailZoomableInboxViewModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(halvic::EmailWorkspaceViewModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    /// Raw values of the tabs shown, in order.
    Q_PROPERTY(QStringList visibleTabs READ visibleTabs NOTIFY visibleTabsChanged)
    /// The raw value of the tab selected; it may name a tab that is not shown until the start-up
    /// load has moved it.
    Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QString syncBadgeText READ syncBadgeText NOTIFY workspaceStateChanged)
    Q_PROPERTY(QString syncSummary READ syncSummary NOTIFY workspaceStateChanged)
    /// "success" with accounts all in order, else "warning".
    Q_PROPERTY(QString syncAccent READ syncAccent NOTIFY workspaceStateChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY workspaceStateChanged)
    /// The five newest sync runs {runId, provider, status, started}.
    Q_PROPERTY(halvic::InboxSettingsRowsModel *recentRuns READ recentRuns CONSTANT)
    Q_PROPERTY(qint64 accountCount READ accountCount NOTIFY workspaceStateChanged)
    Q_PROPERTY(qint64 messageCount READ messageCount NOTIFY workspaceStateChanged)
    Q_PROPERTY(qint64 threadCount READ threadCount NOTIFY workspaceStateChanged)
    /// The trial's mailbox: the cache card says nothing is kept, and the sync card that nothing syncs.
    Q_PROPERTY(bool isTrialMailbox READ isTrialMailbox NOTIFY workspaceStateChanged)

public:
    explicit EmailInboxProductSettingsState(QObject *parent = nullptr);
    ~EmailInboxProductSettingsState() override;

    /// The clock of the runs' relative start times; the system clock unless set.
    void setClock(std::function<Date()> clock);
    /// How often the runs' relative start times are worked out again while the window is shown.
    void setDateRefreshInterval(std::chrono::milliseconds interval) { m_dateTick.setInterval(interval); }

    EmailZoomableInboxViewModel *model() const { return m_model; }
    void setModel(EmailZoomableInboxViewModel *model);
    EmailWorkspaceViewModel *workspace() const;
    void setWorkspace(EmailWorkspaceViewModel *workspace);
    QStringList visibleTabs() const;
    QString selectedTab() const { return m_selectedTab; }
    void setSelectedTab(const QString &tab);
    QString syncBadgeText() const;
    QString syncSummary() const;
    QString syncAccent() const;
    bool isSyncing() const;
    InboxSettingsRowsModel *recentRuns() const { return m_recentRuns; }
    qint64 accountCount() const;
    qint64 messageCount() const;
    qint64 threadCount() const;
    bool isTrialMailbox() const;

    /// The window came on screen: refreshes the Overview for every connected account, moves to
    /// Sync when the service is unavailable, then hands the legacy saved filters to the import.
    /// A second call while the first runs starts nothing.
    Q_INVOKABLE void start();
    /// The load of `start()`; the same steps for a caller that awaits them.
    QCoro::Task<void> runStart();
    Q_INVOKABLE void syncNow();
    /// Applies the picked theme, then gives the sign-in views its colours.
    Q_INVOKABLE void chooseTheme(const QString &selection);

Q_SIGNALS:
    void modelChanged();
    void workspaceChanged();
    void visibleTabsChanged();
    void selectedTabChanged();
    void workspaceStateChanged();

private:
    void capabilityChanged();
    void reloadRuns();

    QPointer<EmailZoomableInboxViewModel> m_model;
    QPointer<EmailWorkspaceViewModel> m_workspace;
    QString m_selectedTab = QStringLiteral("zovo");
    InboxSettingsRowsModel *const m_recentRuns;
    std::function<Date()> m_clock;
    bool m_started = false;
    /// Ends the start-up load's part that still waits when the window goes.
    CancellationToken m_cancel;
    QTimer m_dateTick;
};

} // namespace halvic
