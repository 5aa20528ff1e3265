#pragma once

#include "EmailModelRootWorkspace.h"
#include "foundation/Date.h"

namespace halvic {

/// The root view's workspace for performance runs and trying the app without an account: the
/// workspace model shows the synthetic mailbox of `threadCount` threads where a signed-in
/// owner's mail would load, and never reaches the cloud.
class EmailFixtureRootWorkspace : public EmailModelRootWorkspace
{
    Q_OBJECT
public:
    EmailFixtureRootWorkspace(EmailWorkspaceViewModel *model, HalvicAppIdentity identity, qint64 threadCount, Date now,
                              QObject *parent = nullptr);

    QCoro::Task<void> loadForInitialDisplay() override;
    bool hasCloudClient() const override { return false; }
    QCoro::Task<void> syncNow() override;

private:
    qint64 m_threadCount;
    Date m_now;
};

} // namespace halvic
