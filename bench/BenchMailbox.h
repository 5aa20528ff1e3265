#pragma once

#include "core/model/EmailFixtureData.h"
#include "tests/support/RealisticMailbox.h"

#include <QtCore/QByteArray>

#include <algorithm>

namespace halvic::bench {

/// Which synthetic mailbox the benchmarks measure: mail shaped like a real mailbox (hundreds of
/// senders, free subjects and previews, threads of varied sizes), unless the environment asks for
/// the uniform fixture (a dozen senders, eight subject templates) with HALVIC_BENCH_MAILBOX=uniform.
inline bool usesUniformMailbox()
{
    return qgetenv("HALVIC_BENCH_MAILBOX") == "uniform";
}

inline const char *mailboxShapeName()
{
    return usesUniformMailbox() ? "uniform" : "realistic";
}

/// The newest `count` messages of the chosen mailbox, newest first.
inline ChunkedList<EmailMessageProjection> mailboxMessages(qint64 count, Date now)
{
    ChunkedList<EmailMessageProjection> messages = usesUniformMailbox()
        ? EmailFixtureData::largeMailboxSnapshot(count, now).messages
        : EmailFixtureData::realisticMailboxSnapshot(count, now).messages;
    messages.stableSort([](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
    return messages.first(std::min<qsizetype>(count, messages.size()));
}

/// The accounts of the chosen mailbox, connected.
inline QList<EmailBackendAccount> mailboxConnections(Date now)
{
    return usesUniformMailbox() ? QList<EmailBackendAccount>{EmailFixtureData::performanceFixtureConnection(now)}
                                : EmailFixtureData::realisticMailboxConnections(now);
}

/// The chosen mailbox with `count` messages, its threads assembled from them.
inline EmailWorkspaceSnapshot mailboxSnapshot(qint64 count, Date now)
{
    if (!usesUniformMailbox())
        return EmailFixtureData::realisticMailboxSnapshot(count, now);
    ChunkedList<EmailMessageProjection> messages = mailboxMessages(count, now);
    ChunkedList<EmailThreadProjection> threads = EmailFixtureData::assembleThreads(messages);
    return EmailWorkspaceSnapshot::make(std::move(messages), std::move(threads), {}, {}, now);
}

} // namespace halvic::bench
