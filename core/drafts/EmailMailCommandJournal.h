#pragma once

#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "core/store/EmailOverviewCacheSession.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <utility>

class QThreadPool;

namespace halvic {

class EmailProjectionStore;

/// The one door to the journal's records in the owner database. Every call is one gated store
/// operation run on the journal's own single thread, so journal reads and writes never overlap
/// and the GUI thread never waits for the database. Store refusals reach the caller unchanged.
///
/// The operations are virtual only so that tests can step in between a call and its answer.
class EmailMailCommandJournal
{
public:
    explicit EmailMailCommandJournal(std::shared_ptr<EmailProjectionStore> store);
    virtual ~EmailMailCommandJournal();
    EmailMailCommandJournal(const EmailMailCommandJournal &) = delete;
    EmailMailCommandJournal &operator=(const EmailMailCommandJournal &) = delete;

    const std::shared_ptr<EmailProjectionStore> &store() const { return m_store; }

    virtual QCoro::Task<> save(EmailMailCommandEntry entry, qint64 previousRevision, EmailOverviewCacheSession session);
    virtual QCoro::Task<QList<EmailMailCommandEntry>> entries(qint64 offset, EmailOverviewCacheSession session);
    virtual QCoro::Task<std::optional<EmailMailCommandEntry>> entry(QString id, EmailOverviewCacheSession session);
    virtual QCoro::Task<std::optional<EmailMailCommandEntry>> latestSendEntry(QString draftID,
                                                                              EmailOverviewCacheSession session);
    virtual QCoro::Task<std::pair<EmailMailCommandEntry, EmailWorkspaceSnapshot>>
    applyReceipt(EmailMailCommandEntry entry, EmailOverviewCacheSession session);
    /// The owner and database generation open now; none while no owner database is open.
    virtual QCoro::Task<std::optional<EmailOverviewCacheSession>> activeSession();

private:
    std::shared_ptr<EmailProjectionStore> m_store;
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace halvic
