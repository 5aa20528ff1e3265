#include "EmailWorkspaceViewModel.h"

#include "core/store/EmailContentStore.h"
#include "core/store/EmailFeedRuleStore.h"
#include "core/store/EmailProjectionStore.h"

#include "EmailWorkspaceAdoption.h"
#include "EmailWorkspaceSession.h"
#include "calendar/EdsCalendarStore.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDir>
#include <QtCore/QUrl>

namespace halvic {

void EmailWorkspaceViewModel::showPerformanceFixture(const EmailWorkspaceSnapshot &snapshot,
                                                     const EmailBackendAccount &connection)
{
    // A load already under way must not replace the fixture when it finishes.
    m_session->dropPendingLoad();
    m_session->invalidateLoads();
    // Mail actions run on the actor's copy: it must hold the same mail as the screen.
    m_adoption->startActorAdoption(snapshot);
    EmailInitialLoadResult result;
    result.snapshot = snapshot;
    result.connections = {connection};
    applyInitialLoad(result);
}

std::unique_ptr<EmailWorkspaceViewModel>
EmailWorkspaceViewModel::performanceFixture(UserDefaults &defaults, const QString &folder, QObject *parent)
{
    const QDir root(folder);
    Dependencies dependencies(defaults);
    // No owner database: whatever the synthetic mailbox writes stays inside `folder`.
    dependencies.store =
        std::make_shared<EmailProjectionStore>(&defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt, nullptr, std::nullopt);
    dependencies.contentStore = std::make_shared<EmailContentStore>(
        QUrl::fromLocalFile(root.filePath(QStringLiteral("content"))), HalvicAppIdentity::emailMac,
        QStringLiteral("personal-inbox"), std::nullopt, false);
    dependencies.ruleStore =
        std::make_shared<EmailFeedRuleStore>(&defaults, EmailFeedRuleStore::customRulesKey, std::nullopt);
    dependencies.cloudSessionIsAuthorized = false;
    // A throwaway mailbox has no storage to measure or maintain.
    dependencies.runsStartupMaintenance = false;
    dependencies.isTrialMailbox = true;
    // The desktop's calendars have nothing to do with the mail account: the trial shows them too.
    // Nothing is opened until the calendar is.
    dependencies.calendarStore = std::make_shared<EdsCalendarStore>();
    return std::make_unique<EmailWorkspaceViewModel>(std::move(dependencies), parent);
}

} // namespace halvic
