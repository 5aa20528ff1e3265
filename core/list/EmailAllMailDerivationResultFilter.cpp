// Which threads a derivation shows: pending actions applied, then the account, folder, mailbox,
// hidden archive and search filters, newest first.
#include "EmailAllMailDerivationResult.h"

#include "EmailAllMailDerivationFilter.h"

#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailProjectionBuilder.h"

#include "concurrency/ParallelChunks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

using allMailDerivation::MessageLookup;
using allMailDerivation::sameText;

/// Account keys of consecutive threads of one account, formed once per run of that account.
class AccountKeyMemo
{
public:
    const QString &key(MailProvider provider, const QString &accountID)
    {
        if (!m_valid || provider != m_provider || !sameText(accountID, m_accountID)) {
            m_provider = provider;
            m_accountID = accountID;
            m_key = EmailAllMailDerivationResult::accountKey(provider, accountID);
            m_valid = true;
        }
        return m_key;
    }

private:
    bool m_valid = false;
    MailProvider m_provider = MailProvider::imap;
    QString m_accountID;
    QString m_key;
};

bool hasExactLabel(const QStringList &labels, QStringView label)
{
    // Lengths first: most labels differ in length, and then their texts need not be read.
    return std::any_of(labels.cbegin(), labels.cend(),
                       [&](const QString &l) { return l.size() == label.size() && QStringView(l) == label; });
}

bool keptWhenHidden(const EmailThreadProjection &thread, const EmailAllMailDerivationInput &input)
{
    if (input.selectedFolderID || input.mailboxFilter == EmailMailboxFilter::trash)
        return true;
    if (input.mailboxFilter == EmailMailboxFilter::combinedInbox)
        return false;
    return EmailMessageProjection::containsSentLabel(EmailMessageProjection::normalizedLabelSet(thread.labels));
}

/// Whether `text` lower-cased contains `query` (lower-cased already). ASCII text is compared
/// as it stands, since lower-casing maps its letters one to one; other text is lower-cased
/// first, as lower-casing may change its length.
template<typename Unit>
bool asciiContainsLowered(const Unit *begin, qsizetype size, QStringView query)
{
    const qsizetype last = size - query.size();
    const auto lower = [](Unit c) {
        const auto unit = char16_t(std::make_unsigned_t<Unit>(c));
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
    };
    for (qsizetype start = 0; start <= last; ++start) {
        qsizetype k = 0;
        while (k < query.size() && lower(begin[start + k]) == query[k].unicode())
            ++k;
        if (k == query.size())
            return true;
    }
    return false;
}

bool containsLowered(const QString &text, QStringView query)
{
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = begin + text.size();
    if (!std::all_of(begin, end, [](char16_t c) { return c < 0x80; }))
        return text.toLower().contains(query);
    return asciiContainsLowered(begin, text.size(), query);
}

/// The same for a text held as UTF-8, whose ASCII bytes are its units: converted only when it
/// is not ASCII, so a search does not convert the whole mailbox per keystroke.
bool containsLowered(const EmailUtf8Text &text, QStringView query)
{
    const std::optional<QByteArrayView> utf8 = text.utf8();
    if (!utf8
        || !std::all_of(utf8->cbegin(), utf8->cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.toString().toLower().contains(query);
    return asciiContainsLowered(utf8->data(), utf8->size(), query);
}

bool matchesSearch(const EmailThreadProjection &thread, const QString &query)
{
    // A query without a space lies within one of the texts, which the joined text separates by
    // spaces: each text is searched where it is, and no text is built per thread.
    if (!query.contains(u' ')) {
        const auto any = [&query](const QStringList &texts) {
            return std::any_of(texts.cbegin(), texts.cend(),
                               [&query](const QString &text) { return containsLowered(text, query); });
        };
        return containsLowered(thread.subject, query) || containsLowered(thread.sender, query)
            || any(thread.participants) || containsLowered(thread.snippet, query) || any(thread.labels);
    }
    const QString text = thread.subject.toString() + u' ' + thread.sender + u' ' + thread.participants.join(u' ') + u' '
        + thread.snippet.toString() + u' ' + thread.labels.join(u' ');
    return text.toLower().contains(query);
}

/// Every thread of the input in its order, with the pending actions applied: pointers into the
/// input's own list, and into a short list of rebuilt threads for the threads an action touches.
EmailSharedThreadList overlaidThreads(const QList<EmailLocalActionOverlayEntry> &entries,
                                      const ChunkedList<EmailThreadProjection> &threads, const MessageLookup &messages)
{
    auto storage = std::make_shared<EmailSharedThreadList::Storage>();
    storage->shared = threads;
    QHash<QString, MailMessageAction> actionByMessage;
    QSet<QString> affected;
    for (const EmailLocalActionOverlayEntry &entry : entries) {
        for (const EmailLocalActionTarget &target : entry.targets) {
            affected.insert(target.threadID);
            for (const EmailMessageProjection &message : target.messages)
                actionByMessage.insert(message.id, entry.action);
        }
    }

    // Positions of the rebuilt threads in the input, ascending, beside the threads.
    QList<qsizetype> replaced;
    if (!actionByMessage.isEmpty()) {
        for (qsizetype i = 0; i < threads.size(); ++i) {
            const EmailThreadProjection &thread = threads.at(i);
            if (!affected.contains(thread.id))
                continue;
            ChunkedList<EmailMessageProjection> members;
            for (const QString &id : thread.messageIDs) {
                const EmailMessageProjection *found = messages.message(id);
                if (!found)
                    continue;
                const auto action = actionByMessage.constFind(id);
                members.append(action == actionByMessage.cend() ? *found : halvic::applying(*found, *action));
            }
            const ChunkedList<EmailThreadProjection> rebuilt = EmailProjectionBuilder::threads(members);
            if (rebuilt.isEmpty())
                continue;
            replaced.append(i);
            storage->rebuilt.append(rebuilt.first());
        }
    }

    QList<const EmailThreadProjection *> order;
    QList<qint32> positions;
    order.reserve(threads.size());
    positions.reserve(threads.size());
    qsizetype next = 0;
    qsizetype i = 0;
    for (const EmailThreadProjection &thread : std::as_const(storage->shared)) {
        if (next < replaced.size() && replaced.at(next) == i) {
            order.append(&storage->rebuilt.at(next++));
            positions.append(-1);
        } else {
            order.append(&thread);
            positions.append(qint32(i));
        }
        ++i;
    }
    return EmailSharedThreadList(std::move(storage), std::move(order), std::move(positions));
}

} // namespace

QString EmailAllMailDerivationResult::accountKey(MailProvider provider, const QString &accountID)
{
    const QString prefix = toRaw(provider) + u':';
    QStringView rest(accountID);
    while (rest.startsWith(prefix))
        rest = rest.sliced(prefix.size());
    return prefix + rest;
}

QSet<QString> EmailAllMailDerivationResult::accountKeys(const QSet<QString> &selectedAccountIDs,
                                                        const QList<EmailBackendAccount> &connections)
{
    QSet<QString> keys;
    if (selectedAccountIDs.isEmpty())
        return keys;
    for (const EmailBackendAccount &connection : connections) {
        const QString key = accountKey(connection.provider, connection.id);
        bool selected = selectedAccountIDs.contains(connection.id);
        for (auto it = selectedAccountIDs.cbegin(); !selected && it != selectedAccountIDs.cend(); ++it)
            selected = accountKey(connection.provider, *it) == key;
        if (selected)
            keys.insert(key);
    }
    return keys;
}

ChunkedList<EmailThreadProjection>
EmailAllMailDerivationResult::applyingLocalActionOverlays(const QList<EmailLocalActionOverlayEntry> &entries,
                                                          const ChunkedList<EmailThreadProjection> &threads,
                                                          const ChunkedList<EmailMessageProjection> &messages)
{
    if (entries.isEmpty())
        return threads;
    const EmailSharedThreadList overlaid = overlaidThreads(entries, threads, MessageLookup(messages, nullptr));
    if (overlaid.storage()->rebuilt.isEmpty())
        return threads;
    return overlaid.toList();
}

namespace {

/// The filters after the connection filter, for one thread: account, folder or mailbox, hidden
/// archive and search.
class ThreadFilter
{
public:
    explicit ThreadFilter(const EmailAllMailDerivationInput &input)
        : m_input(input)
        , m_query(input.searchText.trimmed().toLower())
        , m_selectedKeys(EmailAllMailDerivationResult::accountKeys(input.selectedAccountFilterIDs, input.connections))
        , m_folderLabel(input.selectedFolderID ? u"folder:"_s + *input.selectedFolderID : QString())
    {
    }

    /// `keys` memoises account keys; one per thread of work.
    bool passes(const EmailThreadProjection &thread, AccountKeyMemo &keys) const
    {
        static const QString trash = u"trash"_s;
        if (!m_input.selectedAccountFilterIDs.isEmpty() && !m_input.selectedAccountFilterIDs.contains(thread.accountId)
            && !m_selectedKeys.contains(keys.key(thread.provider, thread.accountId)))
            return false;
        if (m_input.selectedFolderID) {
            if (!hasExactLabel(thread.labels, m_folderLabel)
                || (!m_input.selectedFolderIsTrash && hasExactLabel(thread.labels, trash)))
                return false;
        } else {
            switch (m_input.mailboxFilter) {
            case EmailMailboxFilter::combinedInbox:
                if (!thread.isInboxThread)
                    return false;
                break;
            case EmailMailboxFilter::all:
                if (hasExactLabel(thread.labels, trash))
                    return false;
                break;
            case EmailMailboxFilter::trash:
                if (!hasExactLabel(thread.labels, trash))
                    return false;
                break;
            }
        }
        if (!m_input.hiddenArchivedThreadIDs.isEmpty() && m_input.hiddenArchivedThreadIDs.contains(thread.id)
            && !keptWhenHidden(thread, m_input))
            return false;
        return m_query.isEmpty() || matchesSearch(thread, m_query);
    }

private:
    const EmailAllMailDerivationInput &m_input;
    const QString m_query;
    const QSet<QString> m_selectedKeys;
    const QString m_folderLabel;
};

/// The shown threads of `all` in list order, as pointers into it: the filter and the sort
/// never copy a thread. Large lists are filtered in parallel chunks (the filter reads every
/// thread's labels and, for a search, its texts), and ordered by keys gathered beside them
/// rather than through the pointers.
EmailSharedThreadList filteredPointers(const EmailAllMailDerivationInput &input, const EmailSharedThreadList &all)
{
    const QList<const EmailThreadProjection *> &overlaid = all.pointers();
    QSet<QString> connectionKeys;
    for (const EmailBackendAccount &connection : input.connections)
        connectionKeys.insert(EmailAllMailDerivationResult::accountKey(connection.provider, connection.id));
    const ThreadFilter filter(input);

    struct Kept
    {
        double date;
        qint32 position;
    };
    constexpr qsizetype chunkSize = 8192;
    const qsizetype chunkCount = std::max<qsizetype>(1, (overlaid.size() + chunkSize - 1) / chunkSize);
    QList<std::vector<Kept>> chunks(chunkCount);
    std::atomic<qsizetype> connected{0};
    // With `connectionFilter`, a thread must also belong to a connection; the threads that do are
    // counted, as none of them doing so turns that filter off.
    const auto filterChunks = [&](bool connectionFilter) {
        runChunksInParallel(chunkCount, [&](qsizetype chunk) {
            AccountKeyMemo keys;
            std::vector<Kept> &kept = chunks[chunk];
            kept.clear();
            const qsizetype begin = chunk * chunkSize;
            const qsizetype end = std::min(overlaid.size(), begin + chunkSize);
            kept.reserve(std::size_t(end - begin));
            qsizetype matched = 0;
            for (qsizetype i = begin; i < end; ++i) {
                const EmailThreadProjection &thread = *overlaid.at(i);
                if (connectionFilter) {
                    if (!connectionKeys.contains(keys.key(thread.provider, thread.accountId)))
                        continue;
                    ++matched;
                }
                if (filter.passes(thread, keys))
                    kept.push_back({thread.newestMessageAt.secondsSinceReferenceDate(), qint32(i)});
            }
            connected += matched;
        });
    };
    filterChunks(!connectionKeys.isEmpty());
    if (!connectionKeys.isEmpty() && connected == 0 && !overlaid.isEmpty()) {
        const QByteArray line = "[AllMailDerivation] account-key shape mismatch: 0 of "
            + QByteArray::number(overlaid.size()) + " threads matched " + QByteArray::number(connectionKeys.size())
            + " connections \xE2\x80\x94 failing open\n";
        std::fputs(line.constData(), stdout);
        std::fflush(stdout);
        filterChunks(false);
    }

    std::vector<Kept> kept;
    if (chunkCount == 1) {
        kept = std::move(chunks[0]);
    } else {
        std::size_t total = 0;
        for (const std::vector<Kept> &chunk : std::as_const(chunks))
            total += chunk.size();
        kept.reserve(total);
        for (const std::vector<Kept> &chunk : std::as_const(chunks))
            kept.insert(kept.end(), chunk.cbegin(), chunk.cend());
    }
    // Newest first, equal dates in list order (a stable sort); stored threads mostly come in this
    // order already, which one pass finds.
    const auto newer = [](const Kept &a, const Kept &b) { return a.date > b.date; };
    if (!std::is_sorted(kept.begin(), kept.end(), newer))
        std::stable_sort(kept.begin(), kept.end(), newer);
    QList<const EmailThreadProjection *> shown;
    QList<qint32> positions;
    shown.resize(qsizetype(kept.size()));
    positions.resize(qsizetype(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        shown[qsizetype(i)] = overlaid.at(kept[i].position);
        positions[qsizetype(i)] = all.sharedPositions().at(kept[i].position);
    }
    return EmailSharedThreadList(all.storage(), std::move(shown), std::move(positions));
}

} // namespace

EmailSharedThreadList allMailDerivation::filteredList(const EmailAllMailDerivationInput &input,
                                                      const MessageLookup &messages)
{
    const EmailSharedThreadList overlaid = overlaidThreads(input.localActionOverlayEntries, input.threads, messages);
    return filteredPointers(input, overlaid);
}

ChunkedList<EmailThreadProjection>
EmailAllMailDerivationResult::filteredThreads(const EmailAllMailDerivationInput &input)
{
    return filteredThreadList(input).toList();
}

EmailSharedThreadList EmailAllMailDerivationResult::filteredThreadList(const EmailAllMailDerivationInput &input,
                                                                       const EmailMailboxInteractionIndex *index)
{
    return allMailDerivation::filteredList(input, MessageLookup(input.messages, index));
}

} // namespace halvic
