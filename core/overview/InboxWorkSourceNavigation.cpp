/*
 * Reduces a work event to the ids that locate its source mail, trimming each one. The message id
 * and provider message id are required, the thread and account ids optional.
 */
#include "InboxWorkSourceNavigation.h"

#include "core/store/EmailStorageHelpers.h"

namespace halvic {

namespace {

std::optional<QString> firstTrimmed(const QStringList &ids)
{
    // The empty check guards `first()`, which requires a non-empty list.
    return ids.isEmpty() ? std::nullopt : trimmedNonEmpty(ids.first());
}

std::optional<QString> trimmedOptional(const std::optional<QString> &text)
{
    return text ? trimmedNonEmpty(*text) : std::nullopt;
}

} // namespace

std::optional<InboxWorkSourceNavigation> InboxWorkSourceNavigation::forEvent(const InboxWorkEventRecord &event)
{
    std::optional<QString> emailID = firstTrimmed(event.messageIds);
    std::optional<QString> providerMessageID = firstTrimmed(event.providerMessageIds);
    if (!emailID || !providerMessageID)
        return std::nullopt;
    // A blank thread or account id becomes none without discarding the source.
    return InboxWorkSourceNavigation{std::move(*emailID), std::move(*providerMessageID),
                                     trimmedOptional(event.providerThreadId), trimmedOptional(event.accountId)};
}

} // namespace halvic
