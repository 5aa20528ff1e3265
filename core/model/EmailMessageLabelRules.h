#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/MailMessageAction.h"

namespace halvic {

/// `message` with `action` applied to its unread and flagged state and its labels, as the client
/// shows it before (or without) the cloud's answer. Every other field is copied unchanged.
EmailMessageProjection applying(const EmailMessageProjection &message, MailMessageAction action);

/// `message` with the mailbox membership labels that `earlier` had, used when an archive or
/// trash (`action`) fails or is undone. Other labels stay as `message` has them.
EmailMessageProjection removingInboxLabels(const EmailMessageProjection &message,
                                           const EmailMessageProjection &earlier, MailMessageAction action);

} // namespace halvic
