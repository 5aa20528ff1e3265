#pragma once

#include "core/model/EmailBackendAccount.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "foundation/Date.h"

#include <QtCore/QList>

namespace halvic::EmailFixtureData {

/// A mailbox shaped like a real one, for measurements the uniform one would flatter: about
/// `messageCount` messages (exactly that many for counts of one or more) from hundreds of senders
/// and domains (people with display names, bare addresses, generic and no-reply senders), free
/// subjects and previews of real lengths, threads of one to dozens of messages, a share of HTML
/// messages (a preview of their own beside a shorter snippet) and of attachments. Deterministic:
/// the same count and time give the same mailbox.
EmailWorkspaceSnapshot realisticMailboxSnapshot(qint64 messageCount, Date now);
/// The two accounts the realistic mailbox's mail belongs to, connected.
QList<EmailBackendAccount> realisticMailboxConnections(Date now);

} // namespace halvic::EmailFixtureData
