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
/// connected, and a large mailbox for performance runs. Nothing here reads the clock.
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
/// A mailbox shaped like a real one, for measurements the uniform one above would flatter: about
/// `messageCount` messages (exactly that many for counts of one or more) from hundreds of senders
/// and domains (people with display names, bare addresses, generic and no-reply senders), free
/// subjects and previews of real lengths, threads of one to dozens of messages, a share of HTML
/// messages (a preview of their own beside a shorter snippet) and of attachments.
EmailWorkspaceSnapshot realisticMailboxSnapshot(qint64 messageCount, Date now);
/// The two accounts the realistic mailbox's mail belongs to, connected.
QList<EmailBackendAccount> realisticMailboxConnections(Date now);
EmailBackendAccount performanceFixtureConnection(Date now);
/// Groups messages into threads by provider, account and provider thread, newest thread first.
ChunkedList<EmailThreadProjection> assembleThreads(const ChunkedList<EmailMessageProjection> &messages);

EmailWorkspaceSnapshot initialSnapshot(Date now);
ChunkedList<EmailThreadProjection> sampleThreads(Date now);
ChunkedList<EmailMessageProjection> sampleMessages(Date now);
EmailDraftWorkItem sampleDraft(Date now);

} // namespace EmailFixtureData

} // namespace halvic
