/*
 * Builds the holder of the draft service and its write queue; its members are const, so they are
 * set only in the initialiser list.
 */
#include "EmailDraftCoordinator.h"

#include <utility>

namespace halvic {

EmailDraftCoordinator::EmailDraftCoordinator(EmailDraftService service,
                                             std::shared_ptr<EmailDraftPersistenceQueue> persistenceQueue,
                                             bool persistsAsynchronously)
    : m_service(service)
    , m_persistenceQueue(std::move(persistenceQueue))
    , m_persistsAsynchronously(persistsAsynchronously)
{
    // The queue is required, but this is checked only in builds with assertions enabled.
    Q_ASSERT(m_persistenceQueue);
}

} // namespace halvic
