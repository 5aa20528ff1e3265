#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/MailMessageAction.h"

namespace halvic {

/// `message` with `action` applied to its unread and flagged state and its labels, as the client
/// shows it before (or without) the cloud's answer. Every other field is copied unchanged.
EmailMessageProjection applying(const EmailMessageProjection &message, MailMessageAction action);

/// `message` marked as junk, as a confirmed junk answer leaves it: the client's own "inbox" marker
/// gives way to "junk", exactly as trash gives way to "trash"; provider folder labels stay, and the
/// junk marker alone keeps the message out of the inbox.
EmailMessageProjection applyingJunk(const EmailMessageProjection &message);

/// `message` with the mailbox membership labels that `earlier` had, used when an archive or
/// trash (`action`) fails or is undone. Other labels stay as `message` has them.
EmailMessageProjection removingInboxLabels(const EmailMessageProjection &message, const EmailMessageProjection &earlier,
                                           MailMessageAction action);

} // namespace halvic
