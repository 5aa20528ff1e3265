#include "EmailFixtureRootWorkspace.h"

#include "MailUiLogging.h"
#include "core/model/EmailFixtureData.h"
#include "core/workspace/EmailWorkspaceViewModel.h"

#include <qcoro/qcorotask.h>

namespace halvic {

EmailFixtureRootWorkspace::EmailFixtureRootWorkspace(EmailWorkspaceViewModel *model, HalvicAppIdentity identity,
                                                     qint64 threadCount, Date now, QObject *parent)
    : EmailModelRootWorkspace(model, std::move(identity), parent)
    , m_threadCount(threadCount)
    , m_now(now)
{
}

QCoro::Task<void> EmailFixtureRootWorkspace::loadForInitialDisplay()
{
    if (EmailWorkspaceViewModel *workspace = model())
        workspace->showPerformanceFixture(EmailFixtureData::largeMailboxSnapshot(m_threadCount, m_now),
                                          EmailFixtureData::performanceFixtureConnection(m_now));
    co_return;
}

QCoro::Task<void> EmailFixtureRootWorkspace::syncNow()
{
    // The synthetic mailbox has no cloud behind it.
    qCInfo(lcMailUi, "The synthetic mailbox does not sync.");
    co_return;
}

} // namespace halvic
