#pragma once

// Shared by the model's operations, which are spread over several source files.

#include "EmailMailCommandsViewModel.h"
#include "concurrency/Cancellation.h"
#include "core/store/EmailStorageHelpers.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>

namespace halvic {

/// An entry's place in `busyIds` for as long as one operation works on it. Kept in the
/// coroutine frame, so the id leaves the set on every way out: return, throw or early stop.
class BusyClaim
{
public:
    BusyClaim(EmailMailCommandsViewModel *model, QString id)
        : m_model(model)
        , m_id(std::move(id))
    {
        m_model->insertBusy(m_id);
    }
    ~BusyClaim()
    {
        if (m_model)
            m_model->removeBusy(m_id);
    }
    BusyClaim(const BusyClaim &) = delete;
    BusyClaim &operator=(const BusyClaim &) = delete;

private:
    QPointer<EmailMailCommandsViewModel> m_model;
    QString m_id;
};

/// The session check of an operation that may have outlived its model.
inline QCoro::Task<bool> sessionHolds(QPointer<EmailMailCommandsViewModel> model, EmailOverviewCacheSession session)
{
    if (!model)
        co_return false;
    co_return co_await model->isCurrentSession(std::move(session));
}

} // namespace halvic
