#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailMessageProjection.h"
#include "core/session/EmailBackendSyncActivity.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <functional>

namespace halvic {

/// The five deliveries through which the hydration coordinator hands accounts, messages and
/// activity to the workspace. The coordinator awaits each call before it goes on and never runs
/// two at once from one operation. A handler is made for one cloud session: it holds its
/// receiver weakly and does nothing once that receiver or session is gone.
///
/// Only `replaceMessages` may throw (its failure ends the pass and is reported); the others
/// must swallow their own failures. A handler left empty is skipped.
struct EmailBackendHydrationHandlers
{
    /// Every connected account, after each listing and each colour change.
    std::function<QCoro::Task<>(QList<EmailBackendAccount>)> accountsChanged;
    /// The first page of a cold start: the local messages become exactly these (may be empty).
    std::function<QCoro::Task<>(ChunkedList<EmailMessageProjection>)> replaceMessages;
    /// Later pages, backfill, changes and realtime fetches; never empty.
    std::function<QCoro::Task<>(ChunkedList<EmailMessageProjection>)> upsertMessages;
    /// Identifiers the cloud reports removed, missing or no longer active; never empty.
    std::function<QCoro::Task<>(QStringList)> removeMessages;
    /// Every progress, health and failure report.
    std::function<QCoro::Task<>(EmailBackendSyncActivity)> activityChanged;
};

} // namespace halvic
