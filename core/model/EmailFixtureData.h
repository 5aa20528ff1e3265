#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace halvic {

/// Synthetic, deterministic mail: a small sample workspace that stands in before an account is
/// connected, and a large uniform mailbox for performance runs. Nothing here reads the clock.
namespace EmailFixtureData {

inline constexpr char16_t performanceFixtureLaunchArgument[] = u"--halvic-email-ui-performance-fixture";
inline constexpr char16_t performanceFixtureThreadCountArgumentPrefix[] =
    u"--halvic-email-ui-performance-thread-count=";
inline constexpr char16_t performanceFixtureEnvironmentKey[] = u"HALVIC_EMAIL_UI_PERFORMANCE_FIXTURE";
inline constexpr char16_t performanceFixtureThreadCountEnvironmentKey[] = u"HALVIC_EMAIL_UI_PERFORMANCE_THREAD_COUNT";

/// The launch argument, or the environment switch set to "1" behind the override gate.
bool isPerformanceFixtureLaunchEnabled(const QStringList &arguments, const QHash<QString, QString> &environment);
/// 1 to 25000; 1000 when neither the argument nor the gated environment gives a usable count.
qint64 performanceFixtureThreadCount(const QStringList &arguments, const QHash<QString, QString> &environment);

EmailWorkspaceSnapshot largeMailboxSnapshot(qint64 threadCount, Date now);
EmailBackendAccount performanceFixtureConnection(Date now);
/// Groups messages into threads by provider, account and provider thread, newest thread first.
ChunkedList<EmailThreadProjection> assembleThreads(const ChunkedList<EmailMessageProjection> &messages);

EmailWorkspaceSnapshot initialSnapshot(Date now);
ChunkedList<EmailThreadProjection> sampleThreads(Date now);
ChunkedList<EmailMessageProjection> sampleMessages(Date now);
EmailDraftWorkItem sampleDraft(Date now);

} // namespace EmailFixtureData

} // namespace halvic
