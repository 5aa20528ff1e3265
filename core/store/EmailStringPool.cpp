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
                                   QStringView text, Key key)
{
    const auto found = std::lower_bound(positions.cbegin(), positions.cend(), text, [&](qint32 at, QStringView wanted) {
        return QStringView(key(messages.at(at))) < wanted;
    });
    if (found == positions.cend() || QStringView(key(messages.at(*found))) != text)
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

QString EmailStringPool::shared(QStringView text)
{
    if (text.isEmpty())
        return QString::fromUtf8("", 0);
    // Looked up through a string over the caller's buffer, so a text the pool holds costs no
    // allocation; only a new one is copied (exactly its size).
    const auto found =
        m_strings.constFind(QString::fromRawData(reinterpret_cast<const QChar *>(text.data()), text.size()));
    if (found != m_strings.cend())
        return *found;
    return *m_strings.insert(text.toString());
}

QStringList EmailStringPool::sharedList(const QStringList &list)
{
    if (list.isEmpty())
        return QStringList();
    const auto found = m_lists.constFind(list);
    if (found != m_lists.cend())
        return *found;
    QStringList made;
    made.reserve(list.size());
    for (const QString &text : list)
        made.append(shared(text));
    return *m_lists.insert(made);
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
    if (!message.bodyPreview.isEmpty())
        message.bodyPreview.shareWith(message.snippet);
}

void EmailStringPool::readMessagesInto(const QList<EmailMessageProjection> &messages)
{
    m_messages = &messages;
    m_byID.clear();
    m_providerIDCount = 0;
    // At most half full for the whole load: the list was reserved for every message.
    size_t slots = 16;
    while (slots < size_t(messages.capacity()) * 2)
        slots *= 2;
    m_byProviderID.assign(slots, 0);
}

void EmailStringPool::messageRead(qsizetype position)
{
    if (!m_messages || position >= std::numeric_limits<qint32>::max() - 1)
        return;
    if (size_t(m_providerIDCount + 1) * 2 > m_byProviderID.size()) {
        // More messages than the list was reserved for: twice the room, everything placed again.
        std::vector<qint32> previous(m_byProviderID.size() * 2, 0);
        previous.swap(m_byProviderID);
        m_providerIDCount = 0;
        for (qint32 entry : previous) {
            if (entry != 0)
                addProviderID(entry - 1);
        }
    }
    addProviderID(qint32(position));
}

void EmailStringPool::addProviderID(qint32 position)
{
    const QString &id = m_messages->at(position).providerMessageId;
    const size_t mask = m_byProviderID.size() - 1;
    for (size_t slot = qHash(id) & mask;; slot = (slot + 1) & mask) {
        const qint32 entry = m_byProviderID[slot];
        if (entry == 0) {
            m_byProviderID[slot] = position + 1;
            ++m_providerIDCount;
            return;
        }
        // The first message with an identifier is the one replies share.
        if (m_messages->at(entry - 1).providerMessageId == id)
            return;
    }
}

const EmailMessageProjection *EmailStringPool::messageWithProviderID(QStringView providerMessageID) const
{
    if (!m_messages || m_byProviderID.empty())
        return nullptr;
    const size_t mask = m_byProviderID.size() - 1;
    for (size_t slot = qHash(providerMessageID) & mask;; slot = (slot + 1) & mask) {
        const qint32 entry = m_byProviderID[slot];
        if (entry == 0)
            return nullptr;
        const EmailMessageProjection &message = m_messages->at(entry - 1);
        if (QStringView(message.providerMessageId) == providerMessageID)
            return &message;
    }
}

QString EmailStringPool::answeredID(QStringView providerMessageID) const
{
    if (const EmailMessageProjection *answered = messageWithProviderID(providerMessageID))
        return answered->providerMessageId;
    return providerMessageID.toString();
}

void EmailStringPool::shareAmong(QList<EmailMessageProjection> &messages)
{
    if (messages.size() > std::numeric_limits<qint32>::max()) {
        m_messages = nullptr;
        m_byProviderID = {};
        return;
    }
    if (m_messages != &messages) {
        // Not read through this pool: every message is indexed now.
        readMessagesInto(messages);
        for (qsizetype position = 0; position < messages.size(); ++position)
            messageRead(position);
    }
    // Replies read before the message they answer still hold a copy of its identifier.
    for (EmailMessageProjection &message : messages) {
        if (!message.inReplyToProviderMessageId || message.inReplyToProviderMessageId->isEmpty())
            continue;
        if (const EmailMessageProjection *answered = messageWithProviderID(*message.inReplyToProviderMessageId))
            message.inReplyToProviderMessageId = answered->providerMessageId;
    }
    m_byProviderID = {};
    m_byID = positionsBy(messages, [](const EmailMessageProjection &m) -> const QString & { return m.id; });
}

const EmailMessageProjection *EmailStringPool::messageWithID(QStringView id) const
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
            const QString *preview = member->bodyPreview.utf16Text();
            snippetShared = preview ? shareWithEqual(thread.snippet, member->snippet, *preview)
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

QString EmailStringPool::memberID(QStringView id) const
{
    if (const EmailMessageProjection *member = messageWithID(id))
        return member->id;
    return id.toString();
}

void EmailStringPool::shareDecoded(EmailThreadProjection &thread) const
{
    if (thread.snippet.isEmpty())
        return;
    for (const QString &id : std::as_const(thread.messageIDs)) {
        const EmailMessageProjection *member = messageWithID(id);
        if (member
            && (member->bodyPreview.utf16Text()
                    ? shareWithEqual(thread.snippet, member->snippet, *member->bodyPreview.utf16Text())
                    : shareWithEqual(thread.snippet, member->snippet)))
            return;
    }
}

} // namespace halvic
