#include "EmailStringPool.h"

#include "concurrency/ParallelChunks.h"

#include <QtCore/QThreadPool>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace halvic {

namespace {

/// Positions of `messages` ordered by the text `key` gives. Loads read messages in identifier
/// order, so the common case is one check and no sort. `unique` tells whether every key is
/// there once, which that same check finds when it finds them ordered.
template<typename Key>
std::vector<qint32> positionsBy(const QList<EmailMessageProjection> &messages, Key key, bool &unique)
{
    std::vector<qint32> positions(size_t(messages.size()));
    for (size_t index = 0; index < positions.size(); ++index)
        positions[index] = qint32(index);
    const auto before = [&](qint32 a, qint32 b) { return key(messages.at(a)) < key(messages.at(b)); };
    unique = std::adjacent_find(positions.begin(), positions.end(), [&](qint32 a, qint32 b) { return !before(a, b); })
        == positions.end();
    if (!unique && !std::is_sorted(positions.begin(), positions.end(), before))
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

/// Where a provider identifier starts looking in the table. Seeded, as the pooled texts are:
/// without a seed Qt always hashes with SipHash, with one through the processor's AES
/// instructions where it has them (about a fifth of the time for an identifier).
size_t providerIDHash(QByteArrayView id)
{
    return qHash(id, QHashSeed::globalSeed());
}

/// What a reply's subject starts with.
constexpr QByteArrayView replyPrefix("Re: ");

/// Replaces `text` with an equal one of `candidates`, if any.
template<typename Text, typename... Texts>
bool shareWithEqual(Text &text, const Texts &...candidates)
{
    return ((text == candidates ? (text = candidates, true) : false) || ...);
}

const void *rawData(const QString &text)
{
    return text.constData();
}

const void *rawData(const EmailUtf8Text &text)
{
    return text.rawData();
}

/// The bytes a text holds, whichever way: equal texts are equal bytes, so a provider identifier
/// is hashed and compared by them.
QByteArrayView heldBytes(const EmailUtf8Text &text)
{
    return QByteArrayView(text.rawData(), text.rawSize());
}

/// Lets a thread's snippet hold the bytes of its member's snippet or preview when equal.
bool shareSnippet(EmailUtf8Text &snippet, const EmailMessageProjection &member)
{
    if (snippet == member.snippet) {
        snippet = member.snippet;
        return true;
    }
    const std::optional<QByteArrayView> preview = member.bodyPreview.utf8();
    if (!preview || !(snippet == *preview))
        return false;
    snippet = member.bodyPreview.toUtf8Text();
    return true;
}

} // namespace

QString EmailTextArena::make(QStringView text)
{
    if (text.isEmpty())
        return QString::fromUtf8("", 0);
    if (text.size() > longestPlaced)
        return text.toString();
    // Each text keeps its terminator: QString readers such as utf16() rely on it.
    const qsizetype units = text.size() + 1;
    if (!m_block.d_ptr() || m_used + units > blockUnits) {
        m_block = QString::DataPointer(QTypedArrayData<char16_t>::allocate(blockUnits), 0);
        m_used = 0;
    }
    char16_t *const at = m_block.data() + m_used;
    std::memcpy(at, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    at[text.size()] = u'\0';
    m_used += units;
    // A copy of the block's pointer counts one more reference to it; it is then narrowed to the
    // text's part.
    QString::DataPointer part = m_block;
    part.setBegin(at);
    part.size = text.size();
    return QString(std::move(part));
}

EmailUtf8Text EmailTextArena::make(QByteArrayView utf8)
{
    static_assert(blockBytes <= EmailUtf8TextShelf::largestCapacity
                  && longestPlaced <= EmailUtf8TextShelf::largestPlaced);
    if (utf8.isEmpty())
        return EmailUtf8Text();
    if (utf8.size() > longestPlaced)
        return EmailUtf8Text::fromUtf8(utf8);
    if (!m_utf8Block.fits(utf8.size()))
        m_utf8Block = EmailUtf8TextShelf(blockBytes);
    return m_utf8Block.place(utf8);
}

QString EmailTextArena::makeAfter(QStringView head, QStringView text)
{
    if (text.isEmpty() || head.isEmpty() || head.size() + text.size() > longestPlaced)
        return make(text);
    const qsizetype units = head.size() + text.size() + 1;
    if (!m_block.d_ptr() || m_used + units > blockUnits) {
        m_block = QString::DataPointer(QTypedArrayData<char16_t>::allocate(blockUnits), 0);
        m_used = 0;
    }
    char16_t *const at = m_block.data() + m_used;
    std::memcpy(at, head.utf16(), size_t(head.size()) * sizeof(char16_t));
    std::memcpy(at + head.size(), text.utf16(), size_t(text.size()) * sizeof(char16_t));
    at[head.size() + text.size()] = u'\0';
    m_used += units;
    QString::DataPointer part = m_block;
    part.setBegin(at + head.size());
    part.size = text.size();
    return QString(std::move(part));
}

QString EmailTextArena::extendedBack(const QString &text, QStringView head)
{
    const QString::DataPointer &data = text.data_ptr();
    // Only units of the text's own allocation are looked at. Whatever they are, the text made
    // over them is taken only when it has the value asked for, and a buffer shared by two texts
    // is never written again (a text changed gets a buffer of its own first).
    if (head.isEmpty() || text.isEmpty() || data.freeSpaceAtBegin() < head.size())
        return QString();
    const char16_t *const begin = data.data() - head.size();
    if (QStringView(begin, head.size()) != head)
        return QString();
    QString::DataPointer whole = data;
    whole.setBegin(const_cast<char16_t *>(begin));
    whole.size = head.size() + text.size();
    return QString(std::move(whole));
}

EmailUtf8Text EmailTextArena::makeAfter(QByteArrayView head, QByteArrayView utf8)
{
    if (utf8.isEmpty() || head.isEmpty() || head.size() + utf8.size() > longestPlaced)
        return make(utf8);
    if (!m_utf8Block.fitsAfter(head.size(), utf8.size()))
        m_utf8Block = EmailUtf8TextShelf(blockBytes);
    return m_utf8Block.placeAfter(head, utf8);
}

EmailUtf8Text EmailTextArena::extendedBack(const EmailUtf8Text &utf8, QByteArrayView head)
{
    return EmailUtf8TextShelf::extendedBack(utf8, head);
}

const QString *EmailStringPool::pooled(QStringView text) const
{
    if (m_shared) {
        if (const QString *held = m_shared->m_strings.find(text))
            return held;
    }
    return m_strings.find(text);
}

const QStringList *EmailStringPool::pooled(const QStringList &list) const
{
    if (m_shared) {
        if (const QStringList *held = m_shared->m_lists.find(list))
            return held;
    }
    return m_lists.find(list);
}

template<typename Key>
const EmailUtf8Text *EmailStringPool::pooledUtf8(const Key &key) const
{
    if (m_shared) {
        if (const EmailUtf8Text *held = m_shared->m_utf8Texts.find(key))
            return held;
    }
    return m_utf8Texts.find(key);
}

EmailUtf8Text EmailStringPool::sharedUtf8Text(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return EmailUtf8Text();
    if (const EmailUtf8Text *held = pooledUtf8(utf8))
        return *held;
    return m_utf8Texts.insert(m_arena.make(utf8));
}

EmailUtf8Text EmailStringPool::sharedUtf8TextAfter(QByteArrayView head, QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return EmailUtf8Text();
    if (const EmailUtf8Text *held = pooledUtf8(utf8))
        return *held;
    return m_utf8Texts.insert(m_arena.makeAfter(head, utf8));
}

QString EmailStringPool::sharedAfter(QStringView head, QStringView text)
{
    if (text.isEmpty())
        return QString::fromUtf8("", 0);
    if (const QString *held = pooled(text))
        return *held;
    return m_strings.insert(m_arena.makeAfter(head, text));
}

EmailUtf8Text EmailStringPool::sharedSubject(QByteArrayView subject)
{
    if (!subject.startsWith(replyPrefix))
        return sharedUtf8TextAfter(replyPrefix, subject);
    if (const EmailUtf8Text *held = pooledUtf8(subject))
        return *held;
    if (EmailUtf8Text whole = replyOverAnswered(subject); !whole.isEmpty())
        return m_utf8Texts.insert(std::move(whole));
    return m_utf8Texts.insert(m_arena.make(subject));
}

EmailUtf8Text EmailStringPool::replyOverAnswered(QByteArrayView reply) const
{
    if (!reply.startsWith(replyPrefix))
        return EmailUtf8Text();
    if (const EmailUtf8Text *answered = pooledUtf8(reply.sliced(replyPrefix.size())))
        return EmailTextArena::extendedBack(*answered, replyPrefix);
    return EmailUtf8Text();
}

EmailUtf8Text EmailStringPool::sharedUtf8(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return m_arena.make(utf8);
    for (const EmailUtf8Text &recent : m_recentUtf8) {
        if (recent == utf8)
            return recent;
    }
    EmailUtf8Text made = m_arena.make(utf8);
    m_recentUtf8[m_nextRecentUtf8] = made;
    m_nextRecentUtf8 = (m_nextRecentUtf8 + 1) % m_recentUtf8.size();
    return made;
}

QString EmailStringPool::heldThreadID(QStringView id)
{
    m_idBuffer.assign(id.utf16(), id.utf16() + id.size());
    return QString();
}

void EmailStringPool::placeThreadID(EmailThreadProjection &thread)
{
    const QStringView id(m_idBuffer.data(), qsizetype(m_idBuffer.size()));
    const QString &conversation = thread.providerThreadId;
    if (!conversation.isEmpty() && id.size() > conversation.size() && id.endsWith(conversation)) {
        QString whole = EmailTextArena::extendedBack(conversation, id.first(id.size() - conversation.size()));
        if (!whole.isNull()) {
            thread.id = std::move(whole);
            return;
        }
    }
    thread.id = m_arena.make(id);
}

void EmailStringPool::share(QString &text)
{
    if (text.isEmpty())
        return;
    if (const QString *held = pooled(text))
        text = *held;
    else
        m_strings.insert(text);
}

void EmailStringPool::share(EmailUtf8Text &text)
{
    if (text.isEmpty())
        return;
    if (const EmailUtf8Text *held = pooledUtf8(text))
        text = *held;
    else
        m_utf8Texts.insert(text);
}

QString EmailStringPool::shared(QStringView text)
{
    if (text.isEmpty())
        return QString::fromUtf8("", 0);
    // Looked up by the caller's buffer, so a text the pool holds costs no allocation; only a new
    // one is copied, beside the others the pool made.
    if (const QString *held = pooled(text))
        return *held;
    return m_strings.insert(m_arena.make(text));
}

QStringList EmailStringPool::sharedList(const QStringList &list)
{
    if (list.isEmpty())
        return QStringList();
    if (const QStringList *held = pooled(list))
        return *held;
    QStringList made;
    made.reserve(list.size());
    for (const QString &text : list)
        made.append(shared(text));
    return m_lists.insert(std::move(made));
}

void EmailStringPool::share(QStringList &list)
{
    if (list.isEmpty())
        return;
    if (const QStringList *held = pooled(list)) {
        list = *held;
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
    m_uniqueIDs = false;
    m_providerIDCount = 0;
    // At most half full for the whole load: the list was reserved for every message.
    size_t slots = 16;
    while (slots < size_t(messages.capacity()) * 2)
        slots *= 2;
    m_byProviderID.assign(slots, 0);
    // A whole load takes every window's new texts and lists in here between two windows, while
    // nothing else runs: growing the sets by doubling would hash each text again at every step.
    // Room for about two new texts a message (a conversation's identifier, and its subject among
    // the UTF-8 texts) and a new list every fourth costs a few hundred kilobytes of empty slots,
    // never the texts themselves.
    m_strings.reserve(messages.capacity());
    m_utf8Texts.reserve(messages.capacity());
    m_lists.reserve(messages.capacity() / 4);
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
    const EmailUtf8Text &id = m_messages->at(position).providerMessageId;
    const size_t mask = m_byProviderID.size() - 1;
    for (size_t slot = providerIDHash(heldBytes(id)) & mask;; slot = (slot + 1) & mask) {
        const qint32 entry = m_byProviderID[slot];
        if (entry == 0) {
            // Published to chunks looking answered messages up on other threads meanwhile.
            std::atomic_ref<qint32>(m_byProviderID[slot]).store(position + 1, std::memory_order_release);
            ++m_providerIDCount;
            return;
        }
        // The first message with an identifier is the one replies share.
        if (m_messages->at(entry - 1).providerMessageId == id)
            return;
    }
}

const EmailMessageProjection *EmailStringPool::messageWithProviderID(QByteArrayView providerMessageID) const
{
    const EmailStringPool &at = index();
    if (!at.m_messages || at.m_byProviderID.empty())
        return nullptr;
    const size_t mask = at.m_byProviderID.size() - 1;
    for (size_t slot = providerIDHash(providerMessageID) & mask;; slot = (slot + 1) & mask) {
        const qint32 entry =
            std::atomic_ref<qint32>(const_cast<qint32 &>(at.m_byProviderID[slot])).load(std::memory_order_acquire);
        if (entry == 0)
            return nullptr;
        // Not `at()`: the list may be growing beyond the messages read so far meanwhile (the
        // size it checks is being written); its elements stay where they are.
        const EmailMessageProjection &message = at.m_messages->constData()[entry - 1];
        if (heldBytes(message.providerMessageId) == providerMessageID)
            return &message;
    }
}

EmailUtf8Text EmailStringPool::answeredID(QByteArrayView providerMessageID) const
{
    if (const EmailMessageProjection *answered = messageWithProviderID(providerMessageID))
        return answered->providerMessageId;
    return EmailUtf8Text::fromUtf8(providerMessageID);
}

void EmailStringPool::shareAnswered(EmailMessageProjection &message) const
{
    EmailCompactText &inReplyTo = message.inReplyToProviderMessageId;
    if (inReplyTo.isEmpty())
        return;
    const EmailMessageProjection *answered =
        messageWithProviderID(QByteArrayView(inReplyTo.rawData(), inReplyTo.rawSize()));
    if (answered && answered->providerMessageId.rawData() != inReplyTo.rawData())
        inReplyTo = EmailCompactText::sharing(answered->providerMessageId);
}

EmailStringPool::Adopted EmailStringPool::adopt(EmailStringPool &chunk)
{
    Adopted adopted;
    // Every text and list the chunk pooled was missing here when it was read, so one found now
    // was pooled by a chunk adopted before: the records of this one take that copy.
    // Inserted at once: an equal text already here is kept, and is then the one found (one hash
    // of each text, on a thread that did not make it).
    for (const QString &text : std::as_const(chunk.m_strings)) {
        const QString &pooled = m_strings.insert(text);
        if (pooled.constData() != text.constData())
            adopted.m_texts.insert(text.constData(), pooled);
    }
    for (const QStringList &list : std::as_const(chunk.m_lists)) {
        QStringList pooled = list;
        if (!adopted.m_texts.isEmpty()) {
            for (qsizetype index = 0; index < list.size(); ++index) {
                const auto replaced = adopted.m_texts.constFind(list.at(index).constData());
                if (replaced != adopted.m_texts.cend())
                    pooled[index] = *replaced;
            }
        }
        const QStringList &kept = m_lists.insert(pooled);
        if (kept.constData() != list.constData())
            adopted.m_lists.insert(list.constData(), kept);
    }
    // A reply's subject decoded in a later chunk than the subject it answers was made alone
    // there; where that one was made after the reply prefix, the reply takes the same bytes. An
    // equal reply pooled already is still the one kept (insert), so only replies cost a second
    // lookup, that of the subject they answer.
    for (const EmailUtf8Text &text : std::as_const(chunk.m_utf8Texts)) {
        EmailUtf8Text kept = text;
        if (const std::optional<QByteArrayView> bytes = text.utf8()) {
            if (EmailUtf8Text whole = replyOverAnswered(*bytes); !whole.isEmpty())
                kept = std::move(whole);
        }
        const EmailUtf8Text &pooled = m_utf8Texts.insert(std::move(kept));
        if (pooled.rawData() != text.rawData())
            adopted.m_utf8Texts.insert(text.rawData(), pooled);
    }
    chunk.m_adoptedTexts = chunk.m_strings.size();
    chunk.m_adoptedLists = chunk.m_lists.size();
    chunk.m_adoptedUtf8Texts = chunk.m_utf8Texts.size();
    adopted.m_heldTexts = std::exchange(chunk.m_strings, {});
    adopted.m_heldUtf8Texts = std::exchange(chunk.m_utf8Texts, {});
    adopted.m_heldLists = std::exchange(chunk.m_lists, {});
    return adopted;
}

void EmailStringPool::reserveAsBefore()
{
    if (m_strings.isEmpty() && m_adoptedTexts > 0)
        m_strings.reserve(m_adoptedTexts);
    if (m_lists.isEmpty() && m_adoptedLists > 0)
        m_lists.reserve(m_adoptedLists);
    if (m_utf8Texts.isEmpty() && m_adoptedUtf8Texts > 0)
        m_utf8Texts.reserve(m_adoptedUtf8Texts);
}

void EmailStringPool::Adopted::repoint(QString &text) const
{
    if (text.isEmpty())
        return;
    const auto replaced = m_texts.constFind(text.constData());
    if (replaced != m_texts.cend())
        text = *replaced;
}

void EmailStringPool::Adopted::repoint(QStringList &list) const
{
    if (list.isEmpty())
        return;
    const auto replaced = m_lists.constFind(list.constData());
    if (replaced != m_lists.cend())
        list = *replaced;
}

void EmailStringPool::Adopted::repoint(EmailUtf8Text &text) const
{
    if (text.isEmpty())
        return;
    const auto replaced = m_utf8Texts.constFind(text.rawData());
    if (replaced != m_utf8Texts.cend())
        text = *replaced;
}

void EmailStringPool::Adopted::repoint(EmailMessageProjection &message) const
{
    // The pooled fields of `share(EmailMessageProjection &)`.
    repoint(message.accountId);
    repoint(message.providerThreadId);
    repoint(message.sender);
    repoint(message.recipients);
    repoint(message.ccRecipients);
    repoint(message.subject);
    repoint(message.labels);
    repoint(message.attachmentHints);
}

void EmailStringPool::Adopted::repoint(EmailThreadProjection &thread) const
{
    // The pooled fields of `share(EmailThreadProjection &)`.
    repoint(thread.accountId);
    repoint(thread.providerThreadId);
    repoint(thread.subject);
    repoint(thread.sender);
    repoint(thread.participants);
    repoint(thread.labels);
}

void EmailStringPool::shareAmong(QList<EmailMessageProjection> &messages)
{
    if (messages.size() > std::numeric_limits<qint32>::max()) {
        m_messages = nullptr;
        std::vector<qint32>().swap(m_byProviderID);
        return;
    }
    if (m_messages != &messages) {
        // Not read through this pool: every message is indexed now.
        readMessagesInto(messages);
        for (qsizetype position = 0; position < messages.size(); ++position)
            messageRead(position);
    }
    // Replies read before the message they answer still hold a copy of its identifier. Each
    // message changes only itself and the index is only read, so the free threads share the work.
    EmailMessageProjection *const list = messages.data();
    const qsizetype count = messages.size();
    const qsizetype chunks =
        std::min<qsizetype>(count, std::max(1, 4 * QThreadPool::globalInstance()->maxThreadCount()));
    runChunksInParallel(chunks, [&](qsizetype chunk) {
        const qsizetype end = count * (chunk + 1) / chunks;
        for (qsizetype position = count * chunk / chunks; position < end; ++position)
            shareAnswered(list[position]);
    });
    // Freed, not just emptied (a vector assigned `{}` keeps its room): threads never look a
    // provider identifier up, and the table would otherwise be held beside them at the load's peak.
    std::vector<qint32>().swap(m_byProviderID);
    m_byID = positionsBy(
        messages, [](const EmailMessageProjection &m) -> const QString & { return m.id; }, m_uniqueIDs);
}

std::vector<qint32> EmailStringPool::takeUniqueIdentifierOrder()
{
    if (!m_uniqueIDs || !m_messages || m_byID.size() != size_t(m_messages->size()))
        return {};
    m_uniqueIDs = false;
    return std::move(m_byID);
}

void EmailStringPool::messagesMoved(const std::vector<qint32> &order)
{
    if (m_byID.empty())
        return;
    if (m_byID.size() != order.size()) {
        // Not an order of the indexed list: members are then looked for nowhere (and threads
        // keep copies of their own) rather than found at another message's place.
        m_byID.clear();
        m_uniqueIDs = false;
        return;
    }
    std::vector<qint32> movedTo(order.size());
    for (size_t position = 0; position < order.size(); ++position)
        movedTo[size_t(order[position])] = qint32(position);
    // Still ordered by identifier: only where each message stands changed.
    for (qint32 &position : m_byID)
        position = movedTo[size_t(position)];
}

const EmailMessageProjection *EmailStringPool::messageWithID(QStringView id) const
{
    const EmailStringPool &at = index();
    if (!at.m_messages)
        return nullptr;
    return find(*at.m_messages, at.m_byID, id, [](const EmailMessageProjection &m) -> const QString & { return m.id; });
}

void EmailStringPool::share(EmailThreadProjection &thread)
{
    // A thread repeats texts of its messages (its newest one's subject, sender and snippet);
    // whatever no member holds is pooled like a message's texts.
    bool accountShared = false;
    bool providerThreadShared = false;
    bool subjectShared = false;
    bool senderShared = false;
    bool labelsShared = false;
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
        if (!labelsShared && !thread.labels.isEmpty() && thread.labels == member->labels) {
            thread.labels = member->labels;
            labelsShared = true;
        }
        snippetShared = snippetShared || shareSnippet(thread.snippet, *member);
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
    if (!labelsShared)
        share(thread.labels);
}

void EmailStringPool::shareDecoded(EmailThreadProjection &thread) const
{
    // Each text counts as shared once it holds a member's buffer: texts read after the members
    // (stored keys are sorted) were found through them already and cost one comparison of
    // pointers here; the others, or all in a row stored in another order, are compared.
    const auto sharesWith = [](auto &text, const auto &held) {
        return rawData(text) == rawData(held) || shareWithEqual(text, held);
    };
    bool snippetShared = thread.snippet.isEmpty();
    bool accountShared = thread.accountId.isEmpty();
    bool providerThreadShared = thread.providerThreadId.isEmpty();
    bool subjectShared = thread.subject.isEmpty();
    bool senderShared = thread.sender.isEmpty();
    bool labelsShared = thread.labels.isEmpty();
    for (const QString &id : std::as_const(thread.messageIDs)) {
        if (snippetShared && accountShared && providerThreadShared && subjectShared && senderShared && labelsShared)
            return;
        const EmailMessageProjection *member = messageWithID(id);
        if (!member)
            continue;
        snippetShared = snippetShared || shareSnippet(thread.snippet, *member);
        accountShared = accountShared || sharesWith(thread.accountId, member->accountId);
        providerThreadShared = providerThreadShared || sharesWith(thread.providerThreadId, member->providerThreadId);
        subjectShared = subjectShared || sharesWith(thread.subject, member->subject);
        senderShared = senderShared || sharesWith(thread.sender, member->sender);
        if (!labelsShared && thread.labels == member->labels) {
            thread.labels = member->labels;
            labelsShared = true;
        }
    }
}

void EmailStringPool::forgetTexts()
{
    m_strings = {};
    m_lists = {};
    m_utf8Texts = {};
    m_recentUtf8 = {};
}

void EmailStringPool::reserveForThreads(qsizetype threadCount)
{
    // A whole load merges each chunk's new texts and lists in here while the next chunks decode,
    // as long as they fit; a merge that must grow a table waits for every other step to end, and
    // the tables grown from nothing made about one merge in a hundred wait so. What a thread
    // finds in none of its members is mostly its participants: a new list about every second
    // thread, a new text about every sixteenth (22,072 and 795 of 45,293 threads of the
    // benchmarks' realistic mailbox of 100,000 messages).
    m_lists.reserve(threadCount / 2);
    m_strings.reserve(threadCount / 16);
}

} // namespace halvic
