// A derivation's rows: each shown thread's row built, or taken from the previous result, in
// parallel chunks that share their texts.
#include "EmailAllMailDerivationResult.h"

#include "EmailAllMailDerivationFilter.h"

#include "core/list/EmailListCalendar.h"
#include "core/list/EmailSenderIdentity.h"

#include "concurrency/ParallelChunks.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <numeric>
#include <shared_mutex>
#include <span>
#include <vector>

namespace halvic {

namespace {

using allMailDerivation::MessageLookup;
using allMailDerivation::sameText;

QString lookupKey(MailProvider provider, const QString &accountID)
{
    return toRaw(provider) + u':' + accountID;
}

/// Sender identities parsed once per derivation, by the sender text they were parsed from
/// (trimmed), for every chunk on every thread: a mailbox's hundreds of senders recur in nearly
/// every chunk, and a parse (the name's and domain's rules, the avatar's digest) costs far more
/// than a lookup. The texts are views of the input's own strings, alive through the derivation.
class ListSenderIdentities
{
public:
    const EmailSenderIdentity &identity(QStringView sender)
    {
        {
            std::shared_lock lock(m_mutex);
            const auto found = m_identities.constFind(sender);
            if (found != m_identities.cend())
                return **found;
        }
        // Parsed with no lock held; two chunks meeting a new sender at once may both parse it,
        // and the first one stored is kept.
        auto parsed = std::make_shared<const EmailSenderIdentity>(EmailSenderIdentity::parsing(sender.toString()));
        std::unique_lock lock(m_mutex);
        auto found = m_identities.constFind(sender);
        if (found == m_identities.cend())
            found = m_identities.insert(sender, std::move(parsed));
        return **found;
    }

private:
    std::shared_mutex m_mutex;
    QHash<QStringView, std::shared_ptr<const EmailSenderIdentity>> m_identities;
};

/// What every row of one derivation shares: connections by lookup key, the sender identities
/// of the whole list and the local calendar.
struct RowContext
{
    QHash<QString, EmailBackendAccount> connectionsByLookupKey;
    int previewMaxLength = 240;
    Date referenceDate;
    const QTimeZone *calendar = nullptr;
    ListSenderIdentities *senders = nullptr;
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

/// The senders one chunk met, by text, each the list's identity: the chunk asks the list's
/// shared memo (and its lock) once per sender, not once per row.
class IdentityMemo
{
public:
    /// The identity's position among those seen; `identity(position)` gives it.
    qint32 position(QStringView sender, ListSenderIdentities &list)
    {
        auto found = m_positions.constFind(sender);
        if (found == m_positions.cend()) {
            found = m_positions.insert(sender, qint32(m_identities.size()));
            m_identities.push_back(&list.identity(sender));
        }
        return *found;
    }
    const EmailSenderIdentity &identity(qint32 position) const { return *m_identities.at(std::size_t(position)); }

private:
    QHash<QStringView, qint32> m_positions;
    std::vector<const EmailSenderIdentity *> m_identities;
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
    const qint32 identity = memos.identities.position(senderText, *context.senders);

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

/// One derivation: the shown threads, what their rows share, and the rows built chunk by chunk.
class EmailAllMailDerivationResult::Derivation
{
public:
    Derivation(const EmailAllMailDerivationInput &input, const QTimeZone &calendar,
               const EmailMailboxInteractionIndex *index)
        : m_input(input)
        , m_calendar(calendar)
        , m_index(index)
        , m_lookup(input.messages, index)
        , m_shown(allMailDerivation::filteredList(input, m_lookup))
    {
    }

    EmailAllMailDerivationResult result(const EmailAllMailDerivationResult *previous)
    {
        if (m_shown.pointers().isEmpty())
            return EmailAllMailDerivationResult();
        prepareSharedState();
        if (previous && !previous->isEmpty() && previous->m_index->rowTexts == m_rowTexts
            && previous->m_index->messages.isSharedWith(m_input.messages))
            findReusableRows(*previous);
        buildRows();
        QList<qint32> positions = joinedPositions();
        std::partial_sum(m_rowOffsets.begin(), m_rowOffsets.end(), m_rowOffsets.begin());
        return EmailAllMailDerivationResult(std::move(m_rows), m_shown, std::move(m_slots), m_input.messages,
                                            std::move(positions), std::move(m_rowOffsets), std::move(m_rowTexts));
    }

private:
    // Rows are independent of each other: large lists are built in chunks on the global pool,
    // each chunk with its own calendar and memos, and joined in list order. A chunk's rows share
    // one allocation; their threads are the shown list's own (kept alive through the chunk), and
    // their messages are positions into the input's list.
    static constexpr qsizetype chunkSize = 2048;

    void prepareSharedState()
    {
        // Built here, before the chunks read it from several threads at once.
        m_lookup.prepare();
        // An index over the input's own lists already holds each thread's messages by position: the
        // rows of the input's threads take them from it, and only threads rebuilt for pending
        // actions look their messages up.
        m_gathered = m_index && m_index->holds(m_input.threads, m_input.messages) ? m_index : nullptr;

        for (const EmailBackendAccount &connection : m_input.connections)
            m_context.connectionsByLookupKey.insert(lookupKey(connection.provider, connection.id), connection);
        m_context.previewMaxLength = m_input.previewMaxLength;
        m_context.referenceDate = m_input.referenceDate;
        m_context.calendar = &m_calendar;
        m_context.senders = &m_senders;
        m_rowTexts = RowTextsKey{m_input.connections, m_input.previewMaxLength, m_calendar};
        EmailListCalendar local(m_calendar);
        const EmailListCalendar::Day today = local.day(m_input.referenceDate);
        m_rowTexts.todayValid = today.valid;
        m_rowTexts.today = today.valid ? today.number : 0;
    }

    // The previous result's rows by the position of their thread in the input's list, where
    // they may stand for this derivation's rows: a row's thread is the very element of this
    // list (the previous result keeps the list alive, so the same address is the same element),
    // its messages are found in the very same message list, and the other texts' inputs are
    // equal. Rows of threads rebuilt for pending actions, and rows a patch changed, own their
    // thread and are never taken.
    void findReusableRows(const EmailAllMailDerivationResult &previous)
    {
        m_reusable = QList<const EmailThreadRowModel *>(m_input.threads.size(), nullptr);
        // A previous row's thread stood at a position of the list it was derived from (rows a
        // patch removed are skipped); it is the input's element when the input holds that very
        // address there, its chunk still shared.
        const EmailSharedThreadList &previousThreads = previous.m_index->threads;
        const QList<qsizetype> &removed = previous.m_removedPositions;
        qsizetype nextRemoved = 0;
        qsizetype derived = 0;
        for (const EmailThreadRowModel &row : previous.m_rows) {
            for (; nextRemoved < removed.size() && removed.at(nextRemoved) <= derived; ++nextRemoved) {
                if (removed.at(nextRemoved) == derived)
                    ++derived;
            }
            const qsizetype position = derived < previousThreads.size() ? previousThreads.sharedPosition(derived) : -1;
            ++derived;
            if (position >= 0 && position < m_input.threads.size() && &m_input.threads.at(position) == &*row->thread)
                m_reusable[position] = &row;
        }
    }

    void buildRows()
    {
        const qsizetype shownCount = m_shown.pointers().size();
        m_chunkCount = (shownCount + chunkSize - 1) / chunkSize;
        // Every slot is assigned by the chunk that holds it.
        m_rows = QList<EmailThreadRowModel>(shownCount, EmailThreadRowModel(EmailThreadRowModel::Unfilled()));
        m_rowOffsets = QList<qint32>(shownCount + 1, 0);
        m_chunkPositions = QList<QList<qint32>>(m_chunkCount);
        // Chunk -1 is the lookup table of the rows, built beside the rows: it needs only the shown
        // threads, and it is the largest single piece of work.
        if (m_chunkCount == 1) {
            buildChunk(-1);
            buildChunk(0);
        } else {
            runChunksInParallel(m_chunkCount + 1, [this](qsizetype chunk) { buildChunk(chunk - 1); });
        }
    }

    void buildChunk(qsizetype chunk)
    {
        if (chunk < 0) {
            m_slots = slotsOf(m_shown);
            return;
        }
        const QList<const EmailThreadProjection *> &threads = m_shown.pointers();
        const ChunkedList<EmailMessageProjection> &messages = m_input.messages;
        EmailListCalendar localCalendar(*m_context.calendar);
        const EmailListCalendar::Day today = localCalendar.day(m_context.referenceDate);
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
            std::make_shared<const std::shared_ptr<const EmailSharedThreadList::Storage>>(m_shown.storage());
        auto block = std::make_shared<std::vector<EmailThreadRowFields>>();
        block->reserve(std::size_t(end - begin));
        QList<qint32> &positions = m_chunkPositions[chunk];
        positions.reserve(2 * (end - begin));
        for (qsizetype i = begin; i < end; ++i) {
            prefetchRow(i + 8, 1, m_shown, m_gathered, messages);
            prefetchRow(i + 4, 2, m_shown, m_gathered, messages);
            const EmailThreadProjection &thread = *threads.at(i);
            // The shown list's storage shares the input's threads: a position there is one in the input.
            const qsizetype inputPosition = m_shown.sharedPosition(i);
            const bool ofInput = inputPosition >= 0;
            const std::span<const qint32> members = memberPositions(thread, inputPosition, found);
            if (const EmailThreadRowModel *taken =
                    ofInput && !m_reusable.isEmpty() ? m_reusable.at(inputPosition) : nullptr) {
                m_rows[i] = *taken;
            } else {
                built.append(i);
                block->push_back(buildRow(EmailRowThread(std::shared_ptr<const EmailThreadProjection>(keeper, &thread)),
                                          members, messages, m_context, localCalendar, today, memos));
            }
            appendOldestFirst(positions, members);
            // Counts first; they become offsets once every chunk is done.
            m_rowOffsets[i + 1] = qint32(members.size());
        }
        for (qsizetype k = 0; k < built.size(); ++k)
            m_rows[built.at(k)] =
                EmailThreadRowModel(std::shared_ptr<const EmailThreadRowFields>(block, &block->at(std::size_t(k))));
    }

    /// The positions of a shown thread's messages: the index's own where it holds the thread,
    /// else looked up by identifier into `found`.
    std::span<const qint32> memberPositions(const EmailThreadProjection &thread, qsizetype inputPosition,
                                            std::vector<qint32> &found) const
    {
        if (m_gathered && inputPosition >= 0)
            return m_gathered->messagePositionsOfThread(inputPosition);
        found.clear();
        for (const QString &id : thread.messageIDs) {
            if (const auto position = m_lookup.position(id))
                found.push_back(qint32(*position));
        }
        return found;
    }

    /// The row's messages, oldest first (stable).
    void appendOldestFirst(QList<qint32> &positions, std::span<const qint32> members) const
    {
        const ChunkedList<EmailMessageProjection> &messages = m_input.messages;
        const qsizetype first = positions.size();
        positions.resize(first + qsizetype(members.size()));
        std::copy(members.begin(), members.end(), positions.begin() + first);
        if (members.size() > 1) {
            std::stable_sort(positions.begin() + first, positions.end(), [&messages](qint32 a, qint32 b) {
                return messages.at(a).receivedAt < messages.at(b).receivedAt;
            });
        }
    }

    QList<qint32> joinedPositions()
    {
        if (m_chunkCount == 1)
            return std::move(m_chunkPositions[0]);
        QList<qint32> positions;
        qsizetype total = 0;
        for (const QList<qint32> &chunk : std::as_const(m_chunkPositions))
            total += chunk.size();
        positions.reserve(total);
        for (const QList<qint32> &chunk : std::as_const(m_chunkPositions))
            positions.append(chunk);
        return positions;
    }

    const EmailAllMailDerivationInput &m_input;
    const QTimeZone &m_calendar;
    const EmailMailboxInteractionIndex *const m_index;
    const MessageLookup m_lookup;
    const EmailSharedThreadList m_shown;
    const EmailMailboxInteractionIndex *m_gathered = nullptr;
    ListSenderIdentities m_senders;
    RowContext m_context;
    RowTextsKey m_rowTexts;
    QList<const EmailThreadRowModel *> m_reusable;
    qsizetype m_chunkCount = 0;
    QList<EmailThreadRowModel> m_rows;
    QList<qint32> m_rowOffsets;
    QList<QList<qint32>> m_chunkPositions;
    RowSlots m_slots;
};

EmailAllMailDerivationResult EmailAllMailDerivationResult::deriving(const EmailAllMailDerivationInput &input,
                                                                    const QTimeZone &calendar,
                                                                    const EmailMailboxInteractionIndex *index,
                                                                    const EmailAllMailDerivationResult *previous)
{
    return Derivation(input, calendar, index).result(previous);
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

} // namespace halvic
