#pragma once

#include "EmailDraftPersistenceQueue.h"
#include "EmailDraftService.h"

#include <memory>

namespace halvic {

/// What the workspace model holds of drafts: the draft service, the queue on which every draft
/// write runs, and whether those writes run asynchronously there. Immutable once made, so one
/// coordinator may be shared between threads.
class EmailDraftCoordinator
{
public:
    EmailDraftCoordinator(EmailDraftService service, std::shared_ptr<EmailDraftPersistenceQueue> persistenceQueue,
                          bool persistsAsynchronously);

    const EmailDraftService &service() const { return m_service; }
    const std::shared_ptr<EmailDraftPersistenceQueue> &persistenceQueue() const { return m_persistenceQueue; }
    bool persistsAsynchronously() const { return m_persistsAsynchronously; }

private:
    const EmailDraftService m_service;
    const std::shared_ptr<EmailDraftPersistenceQueue> m_persistenceQueue;
    const bool m_persistsAsynchronously;
};

} // namespace halvic
