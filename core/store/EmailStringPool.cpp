#include "EmailStringPool.h"

#include <algorithm>
#include <limits>

namespace halvic {

namespace {

/// Positions of `messages` ordered by the text `key` gives. Loads read messages in identifier
/// order, so the common case is one check and no sort.
template<typename Key>
std::vector<qint32> positionsBy(const QList<EmailMessageProjection> &messages, Key key)
{
    std::vector<qint32> positions(size_t(messages.size()));
    for (size_t index = 0; index < positions.size(); ++index)
        positions[index] = qint32(index);
    const auto before = [&](qint32 a, qint32 b) { return key(messages.at(a)) < key(messages.at(b)); };
    if (!std::is_sorted(positions.begin(), positions.end(), before))
        std::sort(positions.begin(), positions.end(), before);
    return positions;
}

/// The message among `positions` (ordered by `key`) whose key is `text`, or none.
template<typename Key>
const EmailMessageProjection *find(const QList<EmailMessageProjection> &messages, const std::vector<qint32> &positions,
                                   const QString &text, Key key)
{
    const auto found =
        std::lower_bound(positions.cbegin(), positions.cend(), text,
                         [&](qint32 at, const QString &wanted) { return key(messages.at(at)) < wanted; });
    if (found == positions.cend() || key(messages.at(*found)) != text)
        return nullptr;
    return &messages.at(*found);
}

/// Replaces `text` with an equal one of `candidates`, if any.
template<typename... Texts>
bool shareWithEqual(QString &text, const Texts &...candidates)
{
    return ((text == candidates ? (text = candidates, true) : false) || ...);
}

} // namespace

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
    // Identifiers are unique to their message: threads find them through the messages instead.
    share(message.accountId);
    share(message.providerThreadId);
    share(message.sender);
    share(message.recipients);
    share(message.ccRecipients);
    share(message.subject);
    share(message.labels);
    share(message.attachmentHints);
    // Many messages preview exactly their snippet.
    if (message.bodyPreview && !message.bodyPreview->isEmpty())
        shareWithEqual(*message.bodyPreview, message.snippet);
}

void EmailStringPool::shareAmong(QList<EmailMessageProjection> &messages)
{
    if (messages.size() > std::numeric_limits<qint32>::max()) {
        m_messages = nullptr;
        return;
    }
    {
        const auto providerID = [](const EmailMessageProjection &m) -> const QString & { return m.providerMessageId; };
        const std::vector<qint32> byProviderID = positionsBy(messages, providerID);
        for (EmailMessageProjection &message : messages) {
            if (!message.inReplyToProviderMessageId || message.inReplyToProviderMessageId->isEmpty())
                continue;
            if (const EmailMessageProjection *answered =
                    find(messages, byProviderID, *message.inReplyToProviderMessageId, providerID))
                message.inReplyToProviderMessageId = answered->providerMessageId;
        }
    }
    m_messages = &messages;
    m_byID = positionsBy(messages, [](const EmailMessageProjection &m) -> const QString & { return m.id; });
}

const EmailMessageProjection *EmailStringPool::messageWithID(const QString &id) const
{
    if (!m_messages)
        return nullptr;
    return find(*m_messages, m_byID, id, [](const EmailMessageProjection &m) -> const QString & { return m.id; });
}

void EmailStringPool::share(EmailThreadProjection &thread)
{
    // A thread repeats texts of its messages (its newest one's subject, sender and snippet);
    // whatever no member holds is pooled like a message's texts.
    bool accountShared = false;
    bool providerThreadShared = false;
    bool subjectShared = false;
    bool senderShared = false;
    bool snippetShared = thread.snippet.isEmpty();
    for (QString &id : thread.messageIDs) {
        const EmailMessageProjection *member = messageWithID(id);
        if (!member)
            continue;
        id = member->id;
        accountShared = accountShared || shareWithEqual(thread.accountId, member->accountId);
        providerThreadShared =
            providerThreadShared || shareWithEqual(thread.providerThreadId, member->providerThreadId);
        subjectShared = subjectShared || shareWithEqual(thread.subject, member->subject);
        senderShared = senderShared || shareWithEqual(thread.sender, member->sender);
        if (!snippetShared) {
            snippetShared = member->bodyPreview ? shareWithEqual(thread.snippet, member->snippet, *member->bodyPreview)
                                                : shareWithEqual(thread.snippet, member->snippet);
        }
    }
    if (!accountShared)
        share(thread.accountId);
    if (!providerThreadShared)
        share(thread.providerThreadId);
    if (!subjectShared)
        share(thread.subject);
    if (!senderShared)
        share(thread.sender);
    share(thread.participants);
    share(thread.labels);
}

} // namespace halvic
