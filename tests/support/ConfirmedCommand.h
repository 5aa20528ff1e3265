#pragma once

#include "core/commands/EmailMailCommandEntry.h"

#include <QtCore/QtGlobal>

namespace halvic::test {

/// The entry once the provider confirmed it for its first message, answered at `answeredAt` (epoch
/// milliseconds): the receipt a change applies.
inline EmailMailCommandEntry confirmedEntry(EmailMailCommandEntry e, qint64 answeredAt)
{
    using namespace Qt::StringLiterals;
    MailboxCommandRecord::Source source;
    source.emailId = e.messages.first().id;
    source.accountId = e.messages.first().accountId;
    source.providerMessageId = e.messages.first().providerMessageId.toString();
    source.status = u"confirmed"_s;
    source.projection = u"applied"_s;
    MailboxCommandRecord record;
    record.schemaVersion = 1;
    record.id = u"cmd-"_s + e.id;
    record.operationId = e.id;
    record.action = e.action;
    record.revision = 1;
    record.status = u"confirmed"_s;
    record.createdAt = answeredAt;
    record.updatedAt = answeredAt;
    record.sources = {source};
    e.revision = 2;
    e.mailbox = record;
    return e;
}

} // namespace halvic::test
