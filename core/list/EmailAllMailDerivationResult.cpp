#include "EmailAllMailDerivationResult.h"

#include "core/list/EmailIdentifierPositions.h"
#include "core/list/EmailListCalendar.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/model/EmailAccountAccent.h"
#include "core/model/EmailMessageLabelRules.h"
#include "core/session/MailAccountColorCode.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/text/EmailPlainText.h"

#include "concurrency/ParallelChunks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <numeric>
#include <type_traits>
#include <span>
#include <vector>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// Equal texts; one shared text is equal to itself without reading it (threads of one account
/// often share their account's identifier).
bool sameText(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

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

QString lookupKey(MailProvider provider, const QString &accountID)
{
    return toRaw(provider) + u':' + accountID;
}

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
    if (!utf8 || !std::all_of(utf8->cbegin(), utf8->cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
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

/// What every row of one derivation shares: connections by lookup key, memoised sender
/// identities (senders repeat across threads) and the local calendar.
struct RowContext
{
    QHash<QString, EmailBackendAccount> connectionsByLookupKey;
    int previewMaxLength = 240;
    Date referenceDate;
    const QTimeZone *calendar = nullptr;
};

/// The section and date texts of one calendar day seen from one day: the same for every row of
/// that day, so a derivation forms them once per day instead of once per row.
class DayTexts
{
public:
    struct Texts
    {
        QString sectionID;
        QString sectionTitle;
        QString dateLabel;
    };

    const Texts &texts(const EmailListCalendar::Day &day, const EmailListCalendar::Day &today)
    {
        // Today's rows are labelled with their time of day, so their labels are never shared.
        if (!day.valid || !today.valid || day.number == today.number) {
            m_single = make(day, today);
            return m_single;
        }
        // Rows come newest first: most rows are of the day before them.
        if (m_last && m_lastDay == day.number)
            return *m_last;
        auto found = m_byDay.constFind(day.number);
        if (found == m_byDay.cend())
            found = m_byDay.insert(day.number, make(day, today));
        m_lastDay = day.number;
        m_last = &*found;
        return *found;
    }

private:
    static Texts make(const EmailListCalendar::Day &day, const EmailListCalendar::Day &today)
    {
        Texts texts;
        std::tie(texts.sectionID, texts.sectionTitle) = EmailListCalendar::section(day, today);
        texts.dateLabel = EmailListCalendar::dateLabel(day, today);
        return texts;
    }

    QHash<qint64, Texts> m_byDay;
    Texts m_single;
    qint64 m_lastDay = 0;
    /// The entry found last; set anew on each insertion, which may move the entries.
    const Texts *m_last = nullptr;
};

/// The account texts of a row, which depend on the thread's provider and account only: formed
/// once per run of threads of one account instead of once per row (each took a lookup key, a
/// copy of the account and a normalised colour code).
class AccountTexts
{
public:
    struct Texts
    {
        QString accountLabel;
        QString providerLabel;
        QString accountColorCode;
    };

    const Texts &texts(const EmailThreadProjection &thread, const RowContext &context)
    {
        if (m_valid && thread.provider == m_provider && sameText(thread.accountId, m_accountID))
            return m_texts;
        const auto connection = context.connectionsByLookupKey.constFind(lookupKey(thread.provider, thread.accountId));
        const std::optional<EmailBackendAccount> account = connection == context.connectionsByLookupKey.cend()
            ? std::nullopt
            : std::optional<EmailBackendAccount>(*connection);
        m_texts.accountLabel = EmailAllMailDerivationResult::accountLabel(thread, account);
        m_texts.providerLabel = EmailAllMailDerivationResult::providerLabel(thread.provider);
        m_texts.accountColorCode =
            EmailAllMailDerivationResult::effectiveColorCode(account, thread.provider, thread.accountId);
        m_provider = thread.provider;
        m_accountID = thread.accountId;
        m_valid = true;
        ++m_generation;
        return m_texts;
    }

    /// Changes whenever `texts` forms the texts of another account.
    qint32 generation() const { return m_generation; }

private:
    qint32 m_generation = 0;
    bool m_valid = false;
    MailProvider m_provider = MailProvider::imap;
    QString m_accountID;
    Texts m_texts;
};

/// Sender identities by the sender text they were parsed from (trimmed): senders repeat across
/// threads. The texts are views of the input's own strings, alive through the derivation.
class IdentityMemo
{
public:
    /// The identity's position among those seen; `identity(position)` gives it.
    qint32 position(QStringView sender)
    {
        auto found = m_positions.constFind(sender);
        if (found == m_positions.cend()) {
            found = m_positions.insert(sender, qint32(m_identities.size()));
            m_identities.push_back(EmailSenderIdentity::parsing(sender.toString()));
        }
        return *found;
    }
    const EmailSenderIdentity &identity(qint32 position) const { return m_identities.at(std::size_t(position)); }

private:
    QHash<QStringView, qint32> m_positions;
    std::vector<EmailSenderIdentity> m_identities;
};

/// The shared texts of a row, one value per combination of section, account and sender met in a
/// chunk of rows (a few dozen for thousands of rows).
class SharedTextsMemo
{
public:
    const std::shared_ptr<const EmailThreadRowSharedTexts> &texts(const DayTexts::Texts &day,
                                                                  const AccountTexts &accounts,
                                                                  const AccountTexts::Texts &account,
                                                                  const IdentityMemo &identities, qint32 identity)
    {
        // Consecutive rows mostly share all three (a section's identifier is one shared text
        // for all its rows, so it is seldom read).
        if (m_last && m_lastKey.account == accounts.generation() && m_lastKey.identity == identity
            && sameText(m_lastKey.section, day.sectionID))
            return *m_last;
        const Key key{day.sectionID, accounts.generation(), identity};
        auto found = m_texts.constFind(key);
        if (found == m_texts.cend()) {
            const EmailSenderIdentity &sender = identities.identity(identity);
            auto texts = std::make_shared<EmailThreadRowSharedTexts>();
            texts->sectionID = day.sectionID;
            texts->sectionTitle = day.sectionTitle;
            texts->accountLabel = account.accountLabel;
            texts->providerLabel = account.providerLabel;
            texts->accountColorCode = account.accountColorCode;
            texts->senderDisplayName = sender.displayName;
            texts->senderEmail = sender.emailAddress;
            texts->senderDomain = sender.domain;
            texts->senderDomainBrand = sender.domainBrand;
            texts->senderInitials = sender.initials;
            texts->avatarKey = sender.avatarKey;
            found = m_texts.insert(key, std::move(texts));
        }
        m_lastKey = key;
        m_last = &*found;
        return *found;
    }

private:
    struct Key
    {
        /// The section's identifier, which also decides its title.
        QString section;
        qint32 account = 0;
        qint32 identity = 0;
        bool operator==(const Key &) const = default;
        friend size_t qHash(const Key &key, size_t seed)
        {
            return qHashMulti(seed, key.section, key.account, key.identity);
        }
    };
    QHash<Key, std::shared_ptr<const EmailThreadRowSharedTexts>> m_texts;
    Key m_lastKey;
    /// The entry found last; set anew on each insertion, which may move the entries.
    const std::shared_ptr<const EmailThreadRowSharedTexts> *m_last = nullptr;
};

/// Per chunk of rows: everything the rows of the chunk share.
struct ChunkMemos
{
    DayTexts days;
    AccountTexts accounts;
    IdentityMemo identities;
    SharedTextsMemo shared;
};

/// The row of `shownThread`, whose messages are `positions` into `messages`. Every field is given
/// (none takes its default, an empty value shared by the whole process whose counter the threads
/// building rows would all count on).
EmailThreadRowFields buildRow(EmailRowThread shownThread, std::span<const qint32> positions,
                              const ChunkedList<EmailMessageProjection> &messages, const RowContext &context,
                              EmailListCalendar &calendar, const EmailListCalendar::Day &today, ChunkMemos &memos)
{
    const EmailThreadProjection &thread = *shownThread;
    const EmailMessageProjection *latest = nullptr;
    for (const qint32 position : positions) {
        const EmailMessageProjection &message = messages.at(position);
        if (!latest || message.receivedAt > latest->receivedAt)
            latest = &message;
    }

    // The preview, else the snippet, else the thread's: each converted only when it is read.
    EmailUtf8Text preview;
    if (latest && latest->bodyPreview)
        preview = EmailAllMailDerivationResult::rowPreview(latest->bodyPreview.toUtf8Text(), context.previewMaxLength);
    if (preview.isEmpty() && latest)
        preview = EmailAllMailDerivationResult::rowPreview(latest->snippet, context.previewMaxLength);
    if (preview.isEmpty())
        preview = EmailAllMailDerivationResult::rowPreview(thread.snippet, context.previewMaxLength);

    QStringView senderText = latest ? QStringView(latest->sender).trimmed() : QStringView();
    if (senderText.isEmpty())
        senderText = thread.sender;
    const qint32 identity = memos.identities.position(senderText);

    const DayTexts::Texts &day = memos.days.texts(calendar.day(thread.newestMessageAt), today);
    const AccountTexts::Texts &account = memos.accounts.texts(thread, context);
    return EmailThreadRowFields{
        .thread = std::move(shownThread),
        .preview = std::move(preview),
        .dateLabel = day.dateLabel,
        .texts = memos.shared.texts(day, memos.accounts, account, memos.identities, identity),
    };
}

/// Asks the memory for what a later row will read: the rows' threads, messages and texts lie all
/// over the mailbox, and each row waits for them in turn otherwise. Stage 1: the thread and its
/// first message; stage 2 (rows nearer, whose thread and message have arrived meanwhile): the
/// message's sender and preview texts.
void prefetchRow(qsizetype row, int stage, const EmailSharedThreadList &shown,
                 const EmailMailboxInteractionIndex *gathered, const ChunkedList<EmailMessageProjection> &messages)
{
#if defined(__GNUC__)
    if (row >= shown.size())
        return;
    const EmailThreadProjection *thread = shown.pointers().at(row);
    if (stage == 1) {
        // The fields a row reads.
        __builtin_prefetch(&thread->accountId);
        __builtin_prefetch(&thread->sender);
        __builtin_prefetch(&thread->snippet);
        __builtin_prefetch(&thread->newestMessageAt);
    }
    if (!gathered)
        return;
    const qsizetype position = shown.sharedPosition(row);
    if (position < 0)
        return;
    const std::span<const qint32> members = gathered->messagePositionsOfThread(position);
    if (members.empty())
        return;
    const EmailMessageProjection &message = messages.at(members.front());
    if (stage == 1) {
        __builtin_prefetch(&message.sender);
        __builtin_prefetch(&message.snippet);
        __builtin_prefetch(&message.bodyPreview);
        __builtin_prefetch(&message.receivedAt);
    } else {
        __builtin_prefetch(message.sender.constData());
        if (const auto *text = static_cast<const char *>(message.bodyPreview.rawBlock())) {
            // The text's size lies with its bytes, which have not arrived: the lines where a
            // preview starts, what the scan reads first.
            for (qsizetype offset = 0; offset < 256; offset += 64)
                __builtin_prefetch(text + offset);
        }
    }
#else
    Q_UNUSED(row);
    Q_UNUSED(stage);
    Q_UNUSED(shown);
    Q_UNUSED(gathered);
    Q_UNUSED(messages);
#endif
}

} // namespace

EmailAllMailDerivationResult::EmailAllMailDerivationResult()
    : m_index(std::make_shared<const Index>())
{
}

EmailAllMailDerivationResult::EmailAllMailDerivationResult(
    QList<EmailThreadRowModel> rows, QHash<QString, ChunkedList<EmailMessageProjection>> messagesByThreadID)
{
    ChunkedList<EmailMessageProjection> messages;
    QList<qint32> positions;
    QList<qint32> rowOffsets(rows.size() + 1, 0);
    ChunkedList<EmailThreadProjection> threads;
    threads.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        threads.append(*rows.at(i)->thread);
        for (const EmailMessageProjection &message : messagesByThreadID.value(rows.at(i).id())) {
            positions.append(qint32(messages.size()));
            messages.append(message);
        }
        rowOffsets[i + 1] = qint32(positions.size());
    }
    EmailSharedThreadList shared = EmailSharedThreadList::holding(std::move(threads));
    RowSlots slots = slotsOf(shared);
    *this = EmailAllMailDerivationResult(std::move(rows), std::move(shared), std::move(slots), std::move(messages),
                                         std::move(positions), std::move(rowOffsets));
}

EmailAllMailDerivationResult::RowSlots EmailAllMailDerivationResult::slotsOf(const EmailSharedThreadList &threads)
{
    return RowSlots::of(threads);
}

EmailAllMailDerivationResult::RowSlots EmailAllMailDerivationResult::RowSlots::of(const EmailSharedThreadList &threads)
{
    RowSlots table;
    if (threads.isEmpty())
        return table;
    // At most two thirds full: a probe rarely goes past its second entry.
    size_t capacity = 16;
    while (capacity < size_t(threads.size()) + size_t(threads.size()) / 2)
        capacity *= 2;
    table.m_mask = capacity - 1;
    table.m_seed = QHashSeed::globalSeed();
    table.m_entries.resize(capacity);
    for (qint32 i = 0; i < qint32(threads.size()); ++i) {
        const QStringView id(threads.at(i).id);
        const size_t hash = qHash(id, table.m_seed);
        const quint32 check = checkOf(hash);
        for (size_t at = hash & table.m_mask;; at = (at + 1) & table.m_mask) {
            Entry &entry = table.m_entries[at];
            if (entry.slot.first < 0) {
                entry = {check, {i, i}};
                break;
            }
            // A later row with the same identifier holds the thread's messages.
            if (entry.check == check && threads.at(entry.slot.first).id == id) {
                entry.slot.last = i;
                break;
            }
        }
    }
    return table;
}

const EmailAllMailDerivationResult::Slot *
EmailAllMailDerivationResult::RowSlots::find(QStringView id, const EmailSharedThreadList &threads) const
{
    if (m_entries.empty())
        return nullptr;
    const size_t hash = qHash(id, m_seed);
    const quint32 check = checkOf(hash);
    for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
        const Entry &entry = m_entries[at];
        if (entry.slot.first < 0)
            return nullptr;
        if (entry.check == check && threads.at(entry.slot.first).id == id)
            return &entry.slot;
    }
}

EmailAllMailDerivationResult::EmailAllMailDerivationResult(QList<EmailThreadRowModel> rows,
                                                           EmailSharedThreadList threads,
                                                           RowSlots slots,
                                                           ChunkedList<EmailMessageProjection> messages,
                                                           QList<qint32> positions, QList<qint32> rowOffsets,
                                                           std::optional<RowTextsKey> rowTexts)
    : m_rows(std::move(rows))
    , m_sections(sections(m_rows))
{
    auto index = std::make_shared<Index>();
    index->slots = std::move(slots);
    index->threads = std::move(threads);
    index->messages = std::move(messages);
    index->positions = std::move(positions);
    index->rowOffsets = std::move(rowOffsets);
    index->rowTexts = std::move(rowTexts);
    m_index = std::move(index);
}

QString EmailAllMailDerivationResult::effectiveColorCode(const std::optional<EmailBackendAccount> &account,
                                                         MailProvider provider, const QString &accountID)
{
    if (account) {
        if (const auto stored = MailAccountColorCode::normalized(account->colorCode))
            return *stored;
    }
    return EmailAccountAccent::defaultCode(provider, accountID);
}

const EmailAllMailDerivationResult &EmailAllMailDerivationResult::empty()
{
    static const EmailAllMailDerivationResult shared;
    return shared;
}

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

namespace {

/// The input's messages by identifier: the interaction index's table when the index was built
/// over the very same list, else a table of positions built on first use.
class MessageLookup
{
public:
    MessageLookup(const ChunkedList<EmailMessageProjection> &messages, const EmailMailboxInteractionIndex *index)
        : m_messages(messages)
    {
        // Copies of one list share their elements, so the same elements mean the same list.
        if (index && index->messages().size() == messages.size() && index->messages().isSharedWith(messages))
            m_index = index;
    }

    /// Builds the table now when one is needed; until then lookups are not safe from several threads.
    void prepare() const
    {
        if (m_index || m_built)
            return;
        m_positions = EmailIdentifierPositions::build(m_messages);
        m_built = true;
    }

    std::optional<qsizetype> position(QStringView id) const
    {
        if (m_index)
            return m_index->messagePosition(id);
        prepare();
        return m_positions.position(id, m_messages);
    }

    const EmailMessageProjection *message(QStringView id) const
    {
        const auto found = position(id);
        return found ? &m_messages.at(*found) : nullptr;
    }

private:
    const ChunkedList<EmailMessageProjection> &m_messages;
    const EmailMailboxInteractionIndex *m_index = nullptr;
    mutable EmailIdentifierPositions m_positions;
    mutable bool m_built = false;
};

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

EmailSharedThreadList filteredList(const EmailAllMailDerivationInput &input, const MessageLookup &messages)
{
    const EmailSharedThreadList overlaid = overlaidThreads(input.localActionOverlayEntries, input.threads, messages);
    return filteredPointers(input, overlaid);
}

} // namespace

ChunkedList<EmailThreadProjection>
EmailAllMailDerivationResult::filteredThreads(const EmailAllMailDerivationInput &input)
{
    return filteredThreadList(input).toList();
}

EmailSharedThreadList EmailAllMailDerivationResult::filteredThreadList(const EmailAllMailDerivationInput &input,
                                                                       const EmailMailboxInteractionIndex *index)
{
    return filteredList(input, MessageLookup(input.messages, index));
}

EmailAllMailDerivationResult EmailAllMailDerivationResult::derive(const EmailAllMailDerivationInput &input)
{
    return deriving(input, QTimeZone::systemTimeZone(), nullptr, nullptr);
}

EmailAllMailDerivationResult EmailAllMailDerivationResult::derive(const EmailAllMailDerivationInput &input,
                                                                  const QTimeZone &calendar)
{
    return deriving(input, calendar, nullptr, nullptr);
}

EmailAllMailDerivationResult EmailAllMailDerivationResult::derive(const EmailAllMailDerivationInput &input,
                                                                  const QTimeZone &calendar,
                                                                  const EmailMailboxInteractionIndex &index)
{
    return deriving(input, calendar, &index, nullptr);
}

EmailAllMailDerivationResult EmailAllMailDerivationResult::derive(const EmailAllMailDerivationInput &input,
                                                                  const QTimeZone &calendar,
                                                                  const EmailMailboxInteractionIndex &index,
                                                                  const EmailAllMailDerivationResult &previous)
{
    return deriving(input, calendar, &index, &previous);
}

EmailAllMailDerivationResult EmailAllMailDerivationResult::deriving(const EmailAllMailDerivationInput &input,
                                                                    const QTimeZone &calendar,
                                                                    const EmailMailboxInteractionIndex *index,
                                                                    const EmailAllMailDerivationResult *previous)
{
    const MessageLookup lookup(input.messages, index);
    const EmailSharedThreadList shown = filteredList(input, lookup);
    const QList<const EmailThreadProjection *> &threads = shown.pointers();
    if (threads.isEmpty())
        return EmailAllMailDerivationResult();
    // Built here, before the chunks read it from several threads at once.
    lookup.prepare();
    // An index over the input's own lists already holds each thread's messages by position: the
    // rows of the input's threads take them from it, and only threads rebuilt for pending
    // actions look their messages up.
    const EmailMailboxInteractionIndex *gathered =
        index && index->holds(input.threads, input.messages) ? index : nullptr;

    RowContext context;
    for (const EmailBackendAccount &connection : input.connections)
        context.connectionsByLookupKey.insert(lookupKey(connection.provider, connection.id), connection);
    context.previewMaxLength = input.previewMaxLength;
    context.referenceDate = input.referenceDate;
    context.calendar = &calendar;
    RowTextsKey rowTexts{input.connections, input.previewMaxLength, calendar};
    {
        EmailListCalendar local(calendar);
        const EmailListCalendar::Day today = local.day(input.referenceDate);
        rowTexts.todayValid = today.valid;
        rowTexts.today = today.valid ? today.number : 0;
    }

    // The previous result's rows by the position of their thread in the input's list, where
    // they may stand for this derivation's rows: a row's thread is the very element of this
    // list (the previous result keeps the list alive, so the same address is the same element),
    // its messages are found in the very same message list, and the other texts' inputs are
    // equal. Rows of threads rebuilt for pending actions, and rows a patch changed, own their
    // thread and are never taken.
    QList<const EmailThreadRowModel *> reusable;
    if (previous && !previous->isEmpty() && previous->m_index->rowTexts == rowTexts
        && previous->m_index->messages.isSharedWith(input.messages)) {
        reusable = QList<const EmailThreadRowModel *>(input.threads.size(), nullptr);
        // A previous row's thread stood at a position of the list it was derived from (rows a
        // patch removed are skipped); it is the input's element when the input holds that very
        // address there, its chunk still shared.
        const EmailSharedThreadList &previousThreads = previous->m_index->threads;
        const QList<qsizetype> &removed = previous->m_removedPositions;
        qsizetype nextRemoved = 0;
        qsizetype derived = 0;
        for (const EmailThreadRowModel &row : previous->m_rows) {
            for (; nextRemoved < removed.size() && removed.at(nextRemoved) <= derived; ++nextRemoved) {
                if (removed.at(nextRemoved) == derived)
                    ++derived;
            }
            const qsizetype position = derived < previousThreads.size() ? previousThreads.sharedPosition(derived) : -1;
            ++derived;
            if (position >= 0 && position < input.threads.size() && &input.threads.at(position) == &*row->thread)
                reusable[position] = &row;
        }
    }

    // Rows are independent of each other: large lists are built in chunks on the global pool,
    // each chunk with its own calendar and memos, and joined in list order. A chunk's rows share
    // one allocation; their threads are the shown list's own (kept alive through the chunk), and
    // their messages are positions into the input's list.
    constexpr qsizetype chunkSize = 2048;
    const qsizetype chunkCount = (threads.size() + chunkSize - 1) / chunkSize;
    // Every slot is assigned below, by the chunk that holds it.
    QList<EmailThreadRowModel> rows(threads.size(), EmailThreadRowModel(EmailThreadRowModel::Unfilled()));
    QList<qint32> rowOffsets(threads.size() + 1, 0);
    QList<QList<qint32>> chunkPositions(chunkCount);
    const ChunkedList<EmailMessageProjection> &messages = input.messages;
    RowSlots slots;
    // Item -1 is the lookup table of the rows, built beside the rows: it needs only the shown
    // threads, and it is the largest single piece of work.
    auto buildChunk = [&](qsizetype chunk) {
        if (chunk < 0) {
            slots = slotsOf(shown);
            return;
        }
        EmailListCalendar localCalendar(*context.calendar);
        const EmailListCalendar::Day today = localCalendar.day(context.referenceDate);
        ChunkMemos memos;
        // The messages of a thread that the index does not hold, found by identifier.
        std::vector<qint32> found;
        // The rows of this chunk built here, rather than taken from the previous result.
        QList<qsizetype> built;
        const qsizetype begin = chunk * chunkSize;
        const qsizetype end = std::min(threads.size(), begin + chunkSize);
        // One owner per chunk, so the rows of parallel chunks never count references on one
        // shared counter.
        const auto keeper =
            std::make_shared<const std::shared_ptr<const EmailSharedThreadList::Storage>>(shown.storage());
        auto block = std::make_shared<std::vector<EmailThreadRowFields>>();
        block->reserve(std::size_t(end - begin));
        QList<qint32> &positions = chunkPositions[chunk];
        positions.reserve(2 * (end - begin));
        for (qsizetype i = begin; i < end; ++i) {
            prefetchRow(i + 8, 1, shown, gathered, messages);
            prefetchRow(i + 4, 2, shown, gathered, messages);
            const EmailThreadProjection &thread = *threads.at(i);
            // The shown list's storage shares the input's threads: a position there is one in the input.
            const qsizetype inputPosition = shown.sharedPosition(i);
            const bool ofInput = inputPosition >= 0;
            std::span<const qint32> members;
            if (gathered && ofInput) {
                members = gathered->messagePositionsOfThread(inputPosition);
            } else {
                found.clear();
                for (const QString &id : thread.messageIDs) {
                    if (const auto position = lookup.position(id))
                        found.push_back(qint32(*position));
                }
                members = found;
            }
            if (const EmailThreadRowModel *taken =
                    ofInput && !reusable.isEmpty() ? reusable.at(inputPosition) : nullptr) {
                rows[i] = *taken;
            } else {
                built.append(i);
                block->push_back(buildRow(EmailRowThread(std::shared_ptr<const EmailThreadProjection>(keeper, &thread)),
                                          members, messages, context, localCalendar, today, memos));
            }
            // The row's messages, oldest first (stable).
            const qsizetype first = positions.size();
            positions.resize(first + qsizetype(members.size()));
            std::copy(members.begin(), members.end(), positions.begin() + first);
            if (members.size() > 1) {
                std::stable_sort(positions.begin() + first, positions.end(), [&messages](qint32 a, qint32 b) {
                    return messages.at(a).receivedAt < messages.at(b).receivedAt;
                });
            }
            // Counts first; they become offsets once every chunk is done.
            rowOffsets[i + 1] = qint32(members.size());
        }
        for (qsizetype k = 0; k < built.size(); ++k)
            rows[built.at(k)] =
                EmailThreadRowModel(std::shared_ptr<const EmailThreadRowFields>(block, &block->at(std::size_t(k))));
    };
    // Chunk -1 builds the lookup table beside the rows.
    if (chunkCount == 1) {
        buildChunk(-1);
        buildChunk(0);
    } else {
        runChunksInParallel(chunkCount + 1, [&buildChunk](qsizetype chunk) { buildChunk(chunk - 1); });
    }

    QList<qint32> positions;
    if (chunkCount == 1) {
        positions = std::move(chunkPositions[0]);
    } else {
        qsizetype total = 0;
        for (const QList<qint32> &chunk : std::as_const(chunkPositions))
            total += chunk.size();
        positions.reserve(total);
        for (const QList<qint32> &chunk : std::as_const(chunkPositions))
            positions.append(chunk);
    }
    std::partial_sum(rowOffsets.begin(), rowOffsets.end(), rowOffsets.begin());
    return EmailAllMailDerivationResult(std::move(rows), shown, std::move(slots), messages, std::move(positions),
                                        std::move(rowOffsets), std::move(rowTexts));
}

} // namespace halvic
