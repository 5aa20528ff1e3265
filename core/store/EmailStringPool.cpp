#include "EmailStringPool.h"

namespace halvic {

void EmailStringPool::share(QString &text)
{
    if (text.isEmpty())
        return;
    const auto found = m_strings.constFind(text);
    if (found != m_strings.cend())
        text = *found;
    else
        m_strings.insert(text);
}

void EmailStringPool::share(QStringList &list)
{
    if (list.isEmpty())
        return;
    const auto found = m_lists.constFind(list);
    if (found != m_lists.cend()) {
        list = *found;
        return;
    }
    for (QString &text : list)
        share(text);
    m_lists.insert(list);
}

void EmailStringPool::share(EmailMessageProjection &message)
{
    // The identifier is pooled for the threads that list it; everything else repeats across messages.
    share(message.id);
    share(message.accountId);
    share(message.providerThreadId);
    share(message.sender);
    share(message.recipients);
    share(message.ccRecipients);
    share(message.subject);
    share(message.labels);
    share(message.attachmentHints);
}

void EmailStringPool::share(EmailThreadProjection &thread)
{
    share(thread.accountId);
    share(thread.providerThreadId);
    share(thread.subject);
    share(thread.sender);
    share(thread.participants);
    // Each thread lists its own messages, so only the identifiers repeat, never the whole list.
    for (QString &id : thread.messageIDs)
        share(id);
    share(thread.labels);
}

} // namespace halvic
