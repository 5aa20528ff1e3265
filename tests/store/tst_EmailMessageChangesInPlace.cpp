#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "core/store/EmailSnapshotPositions.h"
#include "keychain/InMemoryKeychain.h"
#include "tests/support/ConfirmedCommand.h"
#include "tests/support/EmailSQLiteStoreAccess.h"
#include "tests/support/RawDatabase.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

constexpr double baseTime = 800000000.0;

// A small mailbox with what makes grouping hard: reply chains, the user's own sent replies,
// sent messages joined through the provider thread identifier, provider identifiers stored
// twice, equal receipt times and two providers and accounts.
ChunkedList<EmailMessageProjection> randomMailbox(QRandomGenerator &random, int count)
{
    ChunkedList<EmailMessageProjection> messages;
    for (int index = 0; index < count; ++index) {
        EmailMessageProjection m;
        m.id = u"m%1"_s.arg(index, 3, 10, QLatin1Char('0'));
        m.provider = random.bounded(4) == 0 ? MailProvider::outlook : MailProvider::gmail;
        m.accountId = random.bounded(3) == 0 ? u"acct-b"_s : u"acct-a"_s;
        m.providerMessageId = random.bounded(15) == 0 && index > 0
            ? messages.at(random.bounded(index)).providerMessageId
            : EmailUtf8Text(u"<pm-%1@example.com>"_s.arg(index));
        m.providerThreadId = u"pt-%1"_s.arg(random.bounded(count / 3 + 1));
        if (index > 0 && random.bounded(2) == 0) {
            const EmailMessageProjection &parent = messages.at(random.bounded(index));
            m.inReplyToProviderMessageId = EmailCompactText::sharing(parent.providerMessageId);
            m.provider = parent.provider;
            m.accountId = parent.accountId;
        }
        const bool sent = random.bounded(4) == 0;
        if (sent && index > 0 && random.bounded(2) == 0)
            m.providerThreadId = messages.at(random.bounded(index)).id;
        m.sender = sent ? u"me@example.com"_s : u"Sender %1 <s%1@example.com>"_s.arg(random.bounded(5));
        m.recipients = {u"r%1@example.com"_s.arg(random.bounded(4))};
        m.subject = u"Subject %1"_s.arg(random.bounded(10));
        m.snippet = u"Snippet %1"_s.arg(index);
        m.receivedAt = Date(baseTime + double(random.bounded(count)) * 60.0);
        m.isUnread = random.bounded(2) == 0;
        m.isFlagged = random.bounded(5) == 0;
        m.labels = sent ? QStringList{u"SENT"_s} : QStringList{u"INBOX"_s};
        if (sent && random.bounded(3) == 0)
            m.labels.append(u"sent-mode:forward"_s);
        m.hasAttachments = random.bounded(4) == 0;
        messages.append(m);
    }
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
    return messages;
}

MailMessageAction randomAction(QRandomGenerator &random)
{
    static const MailMessageAction actions[] = {MailMessageAction::markRead, MailMessageAction::markUnread,
                                                MailMessageAction::flag,     MailMessageAction::unflag,
                                                MailMessageAction::archive,  MailMessageAction::unarchive,
                                                MailMessageAction::trash,    MailMessageAction::untrash};
    return actions[random.bounded(8)];
}

/// A copy of a stored message as a sync page brings it: often only its state changes, sometimes
/// what grouping or order depends on.
EmailMessageProjection refreshed(QRandomGenerator &random, EmailMessageProjection message)
{
    switch (random.bounded(8)) {
    case 0: message.receivedAt = message.receivedAt.addingSeconds(double(random.bounded(5)) * 60.0 - 120.0); break;
    case 1: message.providerMessageId = u"<moved-%1@example.com>"_s.arg(random.bounded(1000)); break;
    case 2: message.labels = {u"SENT"_s}; break;
    default:
        message.isUnread = !message.isUnread;
        message.subject = u"Refreshed %1"_s.arg(random.bounded(100));
        message.labels.append(u"Label_%1"_s.arg(random.bounded(3)));
        break;
    }
    return message;
}

/// A message the mailbox has not seen, as a sync page brings it: a reply to a stored or an
/// earlier new message, a sent message joined through its provider thread identifier, a stored
/// provider thread, or a thread of its own; at a time that may equal stored ones. Now and then it
/// is one only a whole rebuild places right: a provider identifier already stored, or an
/// identifier that a stored sent message names as its thread.
EmailMessageProjection arriving(QRandomGenerator &random, const ChunkedList<EmailMessageProjection> &known, int serial)
{
    EmailMessageProjection m;
    m.id = u"n%1"_s.arg(serial);
    m.provider = random.bounded(4) == 0 ? MailProvider::outlook : MailProvider::gmail;
    m.accountId = random.bounded(3) == 0 ? u"acct-b"_s : u"acct-a"_s;
    m.providerMessageId = u"<new-%1@example.com>"_s.arg(serial);
    m.providerThreadId = u"pt-new-%1"_s.arg(serial);
    const EmailMessageProjection &other = known.at(random.bounded(int(known.size())));
    const bool sent = random.bounded(4) == 0;
    switch (random.bounded(10)) {
    case 0:
    case 1:
    case 2:
        m.inReplyToProviderMessageId = EmailCompactText::sharing(other.providerMessageId);
        m.provider = other.provider;
        m.accountId = other.accountId;
        break;
    case 3:
        m.providerThreadId = other.id;
        m.provider = other.provider;
        m.accountId = other.accountId;
        break;
    case 4:
    case 5: m.providerThreadId = other.providerThreadId; break;
    case 6:
        if (random.bounded(3) == 0)
            m.providerMessageId = other.providerMessageId;
        else if (random.bounded(2) == 0)
            m.id = u"pt-%1"_s.arg(random.bounded(20));
        break;
    default: break;
    }
    m.sender = sent ? u"me@example.com"_s : u"Sender %1 <s%1@example.com>"_s.arg(random.bounded(5));
    m.recipients = {u"r%1@example.com"_s.arg(random.bounded(4))};
    m.subject = u"New %1"_s.arg(serial);
    m.snippet = u"Snippet n%1"_s.arg(serial);
    m.receivedAt = random.bounded(3) == 0 ? other.receivedAt : Date(baseTime + double(random.bounded(120)) * 60.0);
    m.isUnread = true;
    m.labels = sent ? QStringList{u"SENT"_s} : QStringList{u"INBOX"_s};
    return m;
}

/// The whole merge: stored order, replaced in place, new ones appended, sorted newest first.
ChunkedList<EmailMessageProjection> merged(const ChunkedList<EmailMessageProjection> &storedList,
                                           const ChunkedList<EmailMessageProjection> &page)
{
    QList<EmailMessageProjection> stored = storedList.toList();
    for (const EmailMessageProjection &message : page) {
        const auto found =
            std::find_if(stored.rbegin(), stored.rend(), [&](const auto &m) { return m.id == message.id; });
        if (found != stored.rend())
            *found = message;
        else
            stored.append(message);
    }
    std::stable_sort(stored.begin(), stored.end(),
                     [](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
    return stored;
}

/// Positions of `messages` ordered by identifier, as a load reads them.
std::vector<qint32> identifierOrder(const ChunkedList<EmailMessageProjection> &messages)
{
    std::vector<qint32> order(size_t(messages.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qint32 a, qint32 b) { return messages.at(a).id < messages.at(b).id; });
    return order;
}

ChunkedList<EmailMessageProjection> byID(ChunkedList<EmailMessageProjection> messages)
{
    std::sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    return messages;
}

ChunkedList<EmailThreadProjection> byID(ChunkedList<EmailThreadProjection> threads)
{
    std::sort(threads.begin(), threads.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    return threads;
}

/// A journal entry archiving `message`, as the user's request stored it.
EmailMailCommandEntry archiveRequest(const EmailMessageProjection &message)
{
    EmailMailCommandEntry e;
    e.id = u"op-1"_s;
    e.owner = u"owner"_s;
    e.action = u"archive"_s;
    e.createdAt = Date(baseTime + 30.0);
    e.updatedAt = e.createdAt;
    e.messages = {message};
    return e;
}

/// A store file in a folder of its own, holding a random mailbox and its threads as one process
/// saved them, for another to load.
struct StoredMailbox
{
    StoredMailbox(quint32 seed, int count)
    {
        QRandomGenerator random(seed);
        messages = randomMailbox(random, count);
        threads = EmailProjectionBuilder::threads(messages);
        if (dir.isValid()) {
            EmailSQLiteStore(url, u"owner"_s, keys)
                .saveSnapshot(EmailWorkspaceSnapshot::make(messages, threads, {}, {}, Date(baseTime)), false);
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<EmailKeychainLocalKeys> keys =
        std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    QString path = dir.filePath(u"mail.sqlite"_s);
    QUrl url = QUrl::fromLocalFile(path);
    ChunkedList<EmailMessageProjection> messages;
    ChunkedList<EmailThreadProjection> threads;
};

} // namespace

class TstEmailMessageChangesInPlace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rebuildingChangedThreadsMatchesAWholeRebuild();
    void positionsIndexOnlyWhatTheyDescribeExactly_data();
    void positionsIndexOnlyWhatTheyDescribeExactly();
    void changesRegroupingMessagesNeedAWholeRebuild_data();
    void changesRegroupingMessagesNeedAWholeRebuild();
    void mergedPagesMatchAWholeRebuild();
    void storedChangesMatchAWholeRebuildAfterEachStep();
    void aChangeCopiesTheMailboxOnlyForAHolder();
    void theReadyingAfterALoadReadiesTheFirstChange_data();
    void theReadyingAfterALoadReadiesTheFirstChange();
    void aChangeCopiesOnlyTheChunksItWritesInto_data();
    void aChangeCopiesOnlyTheChunksItWritesInto();
    void aChangeBeforeTheReadyingLeavesTheSharedCopyAndIsKept_data();
    void aChangeBeforeTheReadyingLeavesTheSharedCopyAndIsKept();
    void aLoadFindsTheThreadListingEachMessage_data();
    void aLoadFindsTheThreadListingEachMessage();
    void theLogIsSettledBesideTheLoad_data();
    void theLogIsSettledBesideTheLoad();
};

void TstEmailMessageChangesInPlace::rebuildingChangedThreadsMatchesAWholeRebuild()
{
    int rebuiltInPlace = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        QRandomGenerator random(seed);
        const ChunkedList<EmailMessageProjection> before = randomMailbox(random, 20 + int(random.bounded(60)));
        const ChunkedList<EmailThreadProjection> stored = EmailProjectionBuilder::threads(before);
        ChunkedList<EmailMessageProjection> after = before;
        QList<qsizetype> changed;
        for (int step = 0, steps = 1 + int(random.bounded(4)); step < steps; ++step) {
            const qsizetype position = random.bounded(int(after.size()));
            after[position] = applying(after.at(position), randomAction(random));
            if (!changed.contains(position))
                changed.append(position);
        }
        // Looked up by the positions found once, the same threads come out as by walking the lists.
        const EmailSnapshotPositions positions = EmailSnapshotPositions::of(before, stored);
        QVERIFY(positions.isUsable());
        QList<EmailProjectionBuilder::MessageChange> changes;
        for (qsizetype position : std::as_const(changed))
            changes.append({position, after.at(position)});
        QCOMPARE(EmailProjectionBuilder::rebuiltThreads(stored, before, changes, &positions),
                 EmailProjectionBuilder::rebuiltThreads(stored, before, changes));
        // So do the messages found by the order a load reads them in, the threads walked for.
        const EmailSnapshotPositions loadOrder = EmailSnapshotPositions::ofIdentifierOrder(identifierOrder(before));
        QVERIFY(!loadOrder.threadsKnown());
        QCOMPARE(EmailProjectionBuilder::rebuiltThreads(stored, before, changes, &loadOrder),
                 EmailProjectionBuilder::rebuiltThreads(stored, before, changes));
        ChunkedList<EmailThreadProjection> threads = stored;
        const std::optional<QList<qsizetype>> rebuilt =
            EmailProjectionBuilder::rebuildChanged(threads, before, after, changed);
        // Actions keep every message in its thread, so only a thread that cannot be built alone
        // (a reply cycle leading out of it, which this mailbox can hold) refuses, untouched.
        if (!rebuilt) {
            QCOMPARE(threads, stored);
            continue;
        }
        QVERIFY2(threads == EmailProjectionBuilder::threads(after), qPrintable(u"seed %1"_s.arg(seed)));
        QVERIFY(rebuilt->size() <= changed.size());
        for (qsizetype index = 0; index < threads.size(); ++index) {
            if (!rebuilt->contains(index))
                QCOMPARE(threads.at(index), stored.at(index));
        }
        ++rebuiltInPlace;
    }
    QVERIFY2(rebuiltInPlace >= 270, qPrintable(u"only %1 of 300 changes were rebuilt in place"_s.arg(rebuiltInPlace)));
}

void TstEmailMessageChangesInPlace::positionsIndexOnlyWhatTheyDescribeExactly_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<QStringList>>("threads");
    QTest::addColumn<bool>("usable");
    const QStringList three{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("each message once") << three << QList<QStringList>{{u"c"_s, u"a"_s}, {u"b"_s}} << true;
    QTest::newRow("a thread lists an unknown message")
        << three << QList<QStringList>{{u"a"_s, u"x"_s}, {u"b"_s, u"c"_s}} << true;
    QTest::newRow("an identifier stored twice")
        << QStringList{u"a"_s, u"b"_s, u"a"_s} << QList<QStringList>{{u"a"_s}, {u"b"_s}} << false;
    QTest::newRow("a message in two threads")
        << three << QList<QStringList>{{u"a"_s, u"b"_s}, {u"b"_s, u"c"_s}} << false;
    QTest::newRow("a message twice in one thread")
        << three << QList<QStringList>{{u"a"_s, u"a"_s}, {u"b"_s, u"c"_s}} << false;
}

void TstEmailMessageChangesInPlace::positionsIndexOnlyWhatTheyDescribeExactly()
{
    QFETCH(QStringList, messages);
    QFETCH(QList<QStringList>, threads);
    QFETCH(bool, usable);
    ChunkedList<EmailMessageProjection> stored;
    for (const QString &id : std::as_const(messages)) {
        EmailMessageProjection message;
        message.id = id;
        stored.append(message);
    }
    ChunkedList<EmailThreadProjection> listed;
    for (const QStringList &ids : std::as_const(threads)) {
        EmailThreadProjection thread;
        thread.messageIDs = ids;
        listed.append(thread);
    }
    const EmailSnapshotPositions positions = EmailSnapshotPositions::of(stored, listed);
    QCOMPARE(positions.isUsable(), usable);
    if (!usable)
        return;
    // Ascending, each once, unknown identifiers left out: what a walk of the list finds.
    const QStringList asked{u"c"_s, u"x"_s, u"ab"_s, u"a"_s, u"c"_s};
    QCOMPARE(positions.messagePositions(asked, stored), EmailProjectionBuilder::positionsOf(stored, asked));
    // Found by the order a load reads the messages in, in a list whose order differs from it.
    const QList<EmailMessageProjection> all = stored.toList();
    const ChunkedList<EmailMessageProjection> reversed(all.crbegin(), all.crend());
    const EmailSnapshotPositions loadOrder = EmailSnapshotPositions::ofIdentifierOrder(identifierOrder(reversed));
    QCOMPARE(loadOrder.messagePositions(asked, reversed), EmailProjectionBuilder::positionsOf(reversed, asked));
    QCOMPARE(positions.threadListing(u"a"_s), std::optional<qsizetype>(0));
    QCOMPARE(positions.threadListing(u"b"_s), std::optional<qsizetype>(1));
    QCOMPARE(positions.threadListing(u"nowhere"_s), std::nullopt);
}

void TstEmailMessageChangesInPlace::changesRegroupingMessagesNeedAWholeRebuild_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("receipt time") << 0;
    QTest::newRow("provider identifier") << 1;
    QTest::newRow("reply target") << 2;
    QTest::newRow("sent marker") << 3;
    QTest::newRow("account") << 4;
}

void TstEmailMessageChangesInPlace::changesRegroupingMessagesNeedAWholeRebuild()
{
    QFETCH(int, change);
    QRandomGenerator random(7);
    const ChunkedList<EmailMessageProjection> before = randomMailbox(random, 40);
    const ChunkedList<EmailThreadProjection> stored = EmailProjectionBuilder::threads(before);
    ChunkedList<EmailMessageProjection> after = before;
    EmailMessageProjection &message = after[5];
    switch (change) {
    case 0: message.receivedAt = message.receivedAt.addingSeconds(1); break;
    case 1: message.providerMessageId = message.providerMessageId.toString() + u"x"_s; break;
    case 2: message.inReplyToProviderMessageId = u"<elsewhere@example.com>"_s; break;
    case 3: message.labels = message.isSentMessage() ? QStringList{u"INBOX"_s} : QStringList{u"SENT"_s}; break;
    default: message.accountId += u"x"_s; break;
    }
    ChunkedList<EmailThreadProjection> threads = stored;
    QCOMPARE(EmailProjectionBuilder::rebuildChanged(threads, before, after, {5}), std::nullopt);
    QCOMPARE(threads, stored);

    // Threads that were not built from these messages are never patched either.
    ChunkedList<EmailThreadProjection> foreign = stored;
    const qsizetype holder = std::find_if(foreign.cbegin(), foreign.cend(),
                                          [&](const auto &t) { return t.messageIDs.contains(before.at(6).id); })
        - foreign.cbegin();
    foreign[holder].subject = u"not from its messages"_s;
    ChunkedList<EmailMessageProjection> read = before;
    read[6] = applying(read.at(6), MailMessageAction::markRead);
    QCOMPARE(EmailProjectionBuilder::rebuildChanged(foreign, before, read, {6}), std::nullopt);
}

void TstEmailMessageChangesInPlace::mergedPagesMatchAWholeRebuild()
{
    int mergedInPlace = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        const QString context = u"seed %1"_s.arg(seed);
        QRandomGenerator random(seed);
        const ChunkedList<EmailMessageProjection> before = randomMailbox(random, 20 + int(random.bounded(60)));
        const ChunkedList<EmailThreadProjection> stored = EmailProjectionBuilder::threads(before);
        ChunkedList<EmailMessageProjection> page;
        QStringList pageIDs;
        for (int count = int(random.bounded(4)); count > 0; --count) {
            const EmailMessageProjection &message = before.at(random.bounded(int(before.size())));
            if (pageIDs.contains(message.id))
                continue;
            page.append(applying(message, randomAction(random)));
            pageIDs.append(message.id);
        }
        for (int count = 1 + int(random.bounded(4)); count > 0; --count) {
            ChunkedList<EmailMessageProjection> known = before;
            known.append(page);
            const EmailMessageProjection message = arriving(random, known, int(seed) * 10 + count);
            if (pageIDs.contains(message.id)
                || std::any_of(before.cbegin(), before.cend(), [&](const auto &m) { return m.id == message.id; }))
                continue;
            page.append(message);
            pageIDs.append(message.id);
        }
        const ChunkedList<EmailMessageProjection> after = merged(before, page);
        QHash<QString, qsizetype> beforeAt;
        QHash<QString, qsizetype> afterAt;
        for (qsizetype index = 0; index < before.size(); ++index)
            beforeAt.insert(before.at(index).id, index);
        for (qsizetype index = 0; index < after.size(); ++index)
            afterAt.insert(after.at(index).id, index);
        QList<std::pair<qsizetype, qsizetype>> changed;
        QList<qsizetype> added;
        for (const EmailMessageProjection &message : std::as_const(page)) {
            if (beforeAt.contains(message.id))
                changed.append({beforeAt.value(message.id), afterAt.value(message.id)});
            else
                added.append(afterAt.value(message.id));
        }
        std::sort(added.begin(), added.end());

        ChunkedList<EmailThreadProjection> written;
        const std::optional<ChunkedList<EmailThreadProjection>> threads =
            EmailProjectionBuilder::rebuildMerged(stored, before, after, changed, added, &written);
        if (!threads) {
            QVERIFY2(written.isEmpty(), qPrintable(context));
            continue;
        }
        QVERIFY2(*threads == EmailProjectionBuilder::threads(after), qPrintable(context));
        // What is written is exactly what a whole save would find changed.
        ChunkedList<EmailThreadProjection> differing;
        for (const EmailThreadProjection &thread : *threads) {
            if (!stored.contains(thread))
                differing.append(thread);
        }
        QVERIFY2(byID(written) == byID(differing), qPrintable(context));
        ++mergedInPlace;
    }
    // Reply cycles in the random mailboxes and the additions built to regroup stored messages
    // take the whole rebuild; every other page goes in place.
    QVERIFY2(mergedInPlace >= 150, qPrintable(u"only %1 of 300 pages were merged in place"_s.arg(mergedInPlace)));
}

void TstEmailMessageChangesInPlace::storedChangesMatchAWholeRebuildAfterEachStep()
{
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(u"defaults.json"_s));
        auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
        EmailProjectionStore store(&defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                                   QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), u"owner"_s, keys, std::nullopt);
        QRandomGenerator random(seed);
        ChunkedList<EmailMessageProjection> expected = randomMailbox(random, 60);
        store.saveSnapshot(
            EmailWorkspaceSnapshot::make(expected, EmailProjectionBuilder::threads(expected), {}, {}, Date(baseTime)),
            false, false);
        int nextID = 1000;
        for (int step = 0; step < 25; ++step) {
            const QString context = u"seed %1 step %2"_s.arg(seed).arg(step);
            EmailWorkspaceSnapshot result;
            if (random.bounded(2) == 0) {
                QList<MailMessageActionRequest> requests;
                for (int count = 1 + int(random.bounded(3)); count > 0; --count)
                    requests.append({randomAction(random), expected.at(random.bounded(int(expected.size())))});
                // Several requests for one message: the last one is the one taken.
                QHash<QString, MailMessageAction> actions;
                for (const MailMessageActionRequest &request : requests)
                    actions.insert(request.message.id, request.action);
                for (EmailMessageProjection &message : expected) {
                    if (actions.contains(message.id))
                        message = applying(message, actions.value(message.id));
                }
                result = store.applyMessageActions(requests);
            } else {
                ChunkedList<EmailMessageProjection> page;
                for (int count = 1 + int(random.bounded(3)); count > 0; --count)
                    page.append(refreshed(random, expected.at(random.bounded(int(expected.size())))));
                if (random.bounded(6) == 0) {
                    EmailMessageProjection added = page.first();
                    added.id = u"m%1"_s.arg(nextID++);
                    page.append(added);
                }
                if (random.bounded(2) == 0) {
                    const EmailMessageProjection added = arriving(random, expected, nextID++);
                    const bool known =
                        std::any_of(expected.cbegin(), expected.cend(), [&](const auto &m) { return m.id == added.id; })
                        || std::any_of(page.cbegin(), page.cend(), [&](const auto &m) { return m.id == added.id; });
                    if (!known)
                        page.append(added);
                }
                expected = merged(expected, page);
                result = store.mergeMessages(page, Date(baseTime + step));
            }
            QVERIFY2(result.messages == expected, qPrintable(context));
            QVERIFY2(result.threads == EmailProjectionBuilder::threads(expected), qPrintable(context));
            // What is on disk is the same snapshot (the database lists equal times by identifier).
            auto reopened = std::make_unique<EmailSQLiteStore>(store.ownedDatabase()->url(), u"owner"_s, keys);
            const EmailWorkspaceSnapshot stored = reopened->loadSnapshot();
            QVERIFY2(byID(stored.messages) == byID(result.messages), qPrintable(context));
            QVERIFY2(byID(stored.threads) == byID(result.threads), qPrintable(context));
            QCOMPARE(EmailSQLiteStore::epochMilliseconds(stored.updatedAt),
                     EmailSQLiteStore::epochMilliseconds(result.updatedAt));
        }
    }
}

void TstEmailMessageChangesInPlace::aChangeCopiesTheMailboxOnlyForAHolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    UserDefaults defaults(dir.filePath(u"defaults.json"_s));
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    EmailProjectionStore store(&defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                               QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), u"owner"_s, keys, std::nullopt);
    QRandomGenerator random(7);
    const ChunkedList<EmailMessageProjection> messages = randomMailbox(random, 60);
    store.saveSnapshot(
        EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {}, Date(baseTime)),
        false, false);
    const auto toggled = [](const EmailMessageProjection &message) {
        return MailMessageActionRequest{message.isUnread ? MailMessageAction::markRead : MailMessageAction::markUnread,
                                        message};
    };

    // Where each record of the store's lists is after the first change.
    QList<const EmailMessageProjection *> storedMessages;
    QList<const EmailThreadProjection *> storedThreads;
    {
        // A caller that still holds the snapshot keeps exactly what it held.
        const EmailWorkspaceSnapshot held = store.loadSnapshot(false);
        // Lists of its own, so a change made inside the held ones would show as a difference.
        EmailWorkspaceSnapshot heldCopy = held;
        heldCopy.messages = ChunkedList<EmailMessageProjection>(held.messages.cbegin(), held.messages.cend());
        heldCopy.threads = ChunkedList<EmailThreadProjection>(held.threads.cbegin(), held.threads.cend());
        const EmailWorkspaceSnapshot changed = store.applyMessageActions({toggled(held.messages.at(10))});
        QCOMPARE(held, heldCopy);
        QCOMPARE(changed.messages.at(10).isUnread, !held.messages.at(10).isUnread);
        QCOMPARE(changed.threads, EmailProjectionBuilder::threads(changed.messages));
        for (const EmailMessageProjection &message : changed.messages)
            storedMessages.append(&message);
        for (const EmailThreadProjection &thread : changed.threads)
            storedThreads.append(&thread);
    }
    // Nobody but the store holds the lists now: the next change is made where they are, without
    // copying any of them.
    const EmailWorkspaceSnapshot next = store.applyMessageActions({toggled(messages.at(20))});
    for (qsizetype i = 0; i < next.messages.size(); ++i)
        QCOMPARE(&next.messages.at(i), storedMessages.at(i));
    for (qsizetype i = 0; i < next.threads.size(); ++i)
        QCOMPARE(&next.threads.at(i), storedThreads.at(i));
    QCOMPARE(next.messages.at(20).isUnread, !messages.at(20).isUnread);
    QCOMPARE(next.threads, EmailProjectionBuilder::threads(next.messages));
    auto reopened = std::make_unique<EmailSQLiteStore>(store.ownedDatabase()->url(), u"owner"_s, keys);
    QCOMPARE(byID(reopened->loadSnapshot().messages), byID(next.messages));
}

void TstEmailMessageChangesInPlace::theReadyingAfterALoadReadiesTheFirstChange_data()
{
    QTest::addColumn<bool>("sharedMessage");
    QTest::newRow("each message in one thread") << false;
    // A stored snapshot the positions cannot describe: the change walks the lists instead.
    QTest::newRow("a message listed by two threads") << true;
}

void TstEmailMessageChangesInPlace::theReadyingAfterALoadReadiesTheFirstChange()
{
    QFETCH(bool, sharedMessage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    const QUrl url = QUrl::fromLocalFile(dir.filePath(u"mail.sqlite"_s));
    QRandomGenerator random(11);
    ChunkedList<EmailMessageProjection> expected = randomMailbox(random, 60);
    ChunkedList<EmailThreadProjection> threads = EmailProjectionBuilder::threads(expected);
    QVERIFY(threads.size() >= 2);
    const QString targetID = threads.at(0).messageIDs.first();
    if (sharedMessage)
        threads[1].messageIDs.append(targetID);
    EmailSQLiteStore(url, u"owner"_s, keys)
        .saveSnapshot(EmailWorkspaceSnapshot::make(expected, threads, {}, {}, Date(baseTime)), false);

    // A new process: the readying after the load, not the load itself (the screen waits for
    // that) nor the first change, finds where everything is.
    EmailSQLiteStore store(url, u"owner"_s, keys);
    QCOMPARE(test::EmailSQLiteStoreAccess::cachedPositionsUsable(store), std::nullopt);
    EmailWorkspaceSnapshot loaded = store.loadSnapshot();
    QCOMPARE(test::EmailSQLiteStoreAccess::cachedPositionsUsable(store), std::nullopt);
    // Only the order the load read its messages in, which costs it nothing.
    QVERIFY(test::EmailSQLiteStoreAccess::holdsLoadedOrder(store));
    const auto revision = [&] {
        return test::EmailSQLiteStoreAccess::prepare(store, u"SELECT revision FROM state WHERE owner = ?"_s,
                                                     {u"owner"_s})
            .singleInt64(0);
    };
    const qint64 loadedRevision = revision();
    // Another connection to the file sees every commit of the store's.
    EmailSQLiteStore observer(url, u"owner"_s, keys);
    const auto observed = [&](const QString &pragma) {
        return test::EmailSQLiteStoreAccess::prepare(observer, u"PRAGMA "_s + pragma).singleInt64(0);
    };
    const qint64 versionBefore = observed(u"user_version"_s);
    const qint64 dataVersionBefore = observed(u"data_version"_s);
    store.readyForChanges();
    QCOMPARE(test::EmailSQLiteStoreAccess::cachedPositionsUsable(store), std::optional<bool>(!sharedMessage));
    // The readying ran a change's writes and took them back: no transaction is left open and
    // the revision the cache belongs to has not moved.
    QVERIFY(!test::EmailSQLiteStoreAccess::isInTransaction(store));
    QCOMPARE(revision(), loadedRevision);
    // It also committed once, so the first change does not start the log, and that commit
    // changed nothing: not the schema version either.
    QVERIFY(observed(u"data_version"_s) != dataVersionBefore);
    QCOMPARE(observed(u"user_version"_s), versionBefore);
    const int compiledBefore = test::EmailSQLiteStoreAccess::compiledStatements(store);

    const EmailMessageProjection target = *std::find_if(loaded.messages.cbegin(), loaded.messages.cend(),
                                                        [&](const auto &m) { return m.id == targetID; });
    const MailMessageAction action = target.isUnread ? MailMessageAction::markRead : MailMessageAction::markUnread;
    const std::optional<EmailWorkspaceSnapshot> changed = store.saveMessagesInPlace(
        [&](const ChunkedList<EmailMessageProjection> &stored,
            const EmailSQLiteStore::PositionsOf &positionsOf) -> std::optional<QList<EmailSQLiteStore::MessageChange>> {
            QList<EmailSQLiteStore::MessageChange> changes;
            for (qsizetype position : positionsOf({target.id}))
                changes.append({position, applying(stored.at(position), action)});
            return changes;
        },
        Date(baseTime + 60.0), false);
    for (EmailMessageProjection &message : expected) {
        if (message.id == target.id)
            message = applying(message, action);
    }
    if (sharedMessage) {
        // Only a whole save can say what a message in two threads does to them.
        QCOMPARE(changed, std::nullopt);
        return;
    }
    QVERIFY(changed);
    // Every statement the first change runs was compiled by the readying.
    QCOMPARE(test::EmailSQLiteStoreAccess::compiledStatements(store), compiledBefore);
    QCOMPARE(byID(changed->messages), byID(expected));
    QCOMPARE(byID(changed->threads), byID(EmailProjectionBuilder::threads(expected)));
    QCOMPARE(byID(EmailSQLiteStore(url, u"owner"_s, keys).loadSnapshot().messages), byID(expected));
}

void TstEmailMessageChangesInPlace::aChangeCopiesOnlyTheChunksItWritesInto_data()
{
    QTest::addColumn<bool>("readiedFirst");
    QTest::addColumn<bool>("screenHolds");
    QTest::newRow("right after the load, the screen shares the lists") << false << true;
    QTest::newRow("after the readying, the screen shares the lists") << true << true;
    QTest::newRow("right after the load, only the caller and the store hold them") << false << false;
}

void TstEmailMessageChangesInPlace::aChangeCopiesOnlyTheChunksItWritesInto()
{
    QFETCH(bool, readiedFirst);
    QFETCH(bool, screenHolds);
    // Several chunks of messages and of threads.
    constexpr qsizetype chunk = ChunkedList<EmailMessageProjection>::chunkSize;
    const StoredMailbox stored(13, int(4 * chunk + 40));
    QVERIFY(stored.dir.isValid());
    QVERIFY(stored.threads.size() > ChunkedList<EmailThreadProjection>::chunkSize);

    // A new process: the caller (the actor) and the screen take what the load gave.
    EmailSQLiteStore store(stored.url, u"owner"_s, stored.keys);
    EmailWorkspaceSnapshot held = store.loadSnapshot();
    std::optional<EmailWorkspaceSnapshot> screen;
    if (screenHolds)
        screen = held;
    // Lists of its own, so a change made inside the loaded ones would show as a difference.
    EmailWorkspaceSnapshot loaded = held;
    loaded.messages = ChunkedList<EmailMessageProjection>(held.messages.cbegin(), held.messages.cend());
    loaded.threads = ChunkedList<EmailThreadProjection>(held.threads.cbegin(), held.threads.cend());
    QList<const EmailMessageProjection *> loadedMessages;
    for (const EmailMessageProjection &message : std::as_const(held.messages))
        loadedMessages.append(&message);
    QList<const EmailThreadProjection *> loadedThreads;
    for (const EmailThreadProjection &thread : std::as_const(held.threads))
        loadedThreads.append(&thread);
    if (readiedFirst) {
        store.readyForChanges();
        // The readying copies nothing.
        QCOMPARE(held, loaded);
        QCOMPARE(&held.messages.at(0), loadedMessages.at(0));
    }

    // A message in the second chunk.
    const qsizetype target = chunk + 7;
    const EmailMessageProjection message = held.messages.at(target);
    std::optional<EmailWorkspaceSnapshotPatch> patch;
    const std::optional<EmailWorkspaceSnapshot> changed = store.saveMessagesInPlace(
        [&](const ChunkedList<EmailMessageProjection> &stored,
            const EmailSQLiteStore::PositionsOf &positionsOf) -> std::optional<QList<EmailSQLiteStore::MessageChange>> {
            QList<EmailSQLiteStore::MessageChange> changes;
            for (qsizetype position : positionsOf({message.id}))
                changes.append({position, applying(stored.at(position), MailMessageAction::flag)});
            return changes;
        },
        Date(baseTime + 60.0), false, &held, &patch);
    QVERIFY(changed);
    QVERIFY(patch);
    QCOMPARE(changed->messages.at(target).isFlagged, !message.isFlagged);
    QCOMPARE(byID(changed->threads), byID(EmailProjectionBuilder::threads(changed->messages)));
    QList<qsizetype> changedThreads;
    for (const auto &replacement : std::as_const(patch->threads))
        changedThreads.append(replacement.position);
    QVERIFY(!changedThreads.isEmpty());

    // Only the chunks a change wrote into were copied, and only when someone else held them;
    // every other record stays where the load put it, shared with the screen's copy.
    const auto chunkOf = [](qsizetype position, qsizetype size) { return position / size; };
    for (qsizetype i = 0; i < changed->messages.size(); ++i) {
        const bool copied = screenHolds && chunkOf(i, chunk) == chunkOf(target, chunk);
        QVERIFY2((&changed->messages.at(i) == loadedMessages.at(i)) != copied, qPrintable(QString::number(i)));
    }
    constexpr qsizetype threadChunk = ChunkedList<EmailThreadProjection>::chunkSize;
    for (qsizetype i = 0; i < changed->threads.size(); ++i) {
        const bool copied = screenHolds
            && std::any_of(changedThreads.cbegin(), changedThreads.cend(),
                           [&](qsizetype p) { return chunkOf(p, threadChunk) == chunkOf(i, threadChunk); });
        QVERIFY2((&changed->threads.at(i) == loadedThreads.at(i)) != copied, qPrintable(QString::number(i)));
    }
    if (screenHolds) {
        // The screen's copy is left as loaded, and the patch brings it to the change.
        QCOMPARE(*screen, loaded);
        QVERIFY(patch->applyTo(*screen));
        QCOMPARE(*screen, *changed);
    }
}

void TstEmailMessageChangesInPlace::aChangeBeforeTheReadyingLeavesTheSharedCopyAndIsKept_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("handed");
    QTest::addColumn<bool>("sharedMessage");
    for (const QString &operation : {u"mark read"_s, u"flag"_s, u"archive"_s, u"archive receipt"_s}) {
        QTest::addRow("%s, the caller's copy handed over", qPrintable(operation)) << operation << true << false;
        QTest::addRow("%s, the caller keeps its copy", qPrintable(operation)) << operation << false << false;
        // Stored threads that list the message twice: only a whole rebuild can say what a change
        // to it does, before the readying as after it.
        QTest::addRow("%s, a message listed by two threads", qPrintable(operation)) << operation << true << true;
    }
}

void TstEmailMessageChangesInPlace::aChangeBeforeTheReadyingLeavesTheSharedCopyAndIsKept()
{
    QFETCH(QString, operation);
    QFETCH(bool, handed);
    QFETCH(bool, sharedMessage);
    QRandomGenerator random(17);
    const ChunkedList<EmailMessageProjection> messages = randomMailbox(random, 60);
    ChunkedList<EmailThreadProjection> threads = EmailProjectionBuilder::threads(messages);
    const EmailMessageProjection target = messages.at(12);
    if (sharedMessage) {
        const auto other = std::find_if(threads.begin(), threads.end(),
                                        [&](const auto &thread) { return !thread.messageIDs.contains(target.id); });
        QVERIFY(other != threads.end());
        other->messageIDs.append(target.id);
    }
    const MailMessageAction action = operation == u"mark read"_s
        ? (target.isUnread ? MailMessageAction::markRead : MailMessageAction::markUnread)
        : operation == u"flag"_s ? (target.isFlagged ? MailMessageAction::unflag : MailMessageAction::flag)
                                 : MailMessageAction::archive;
    ChunkedList<EmailMessageProjection> expected = messages;
    for (EmailMessageProjection &message : expected) {
        if (message.id == target.id)
            message = applying(message, action);
    }

    struct Result
    {
        EmailWorkspaceSnapshot changed;
        EmailWorkspaceSnapshot reloaded;
    };
    // The same change in a new process, made right after the load (before the readying) or once
    // the store is readied.
    const auto change = [&](bool readiedFirst, Result &result) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(u"defaults.json"_s));
        auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
        const auto opened = [&] {
            return std::make_unique<EmailProjectionStore>(
                &defaults, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                QUrl::fromLocalFile(dir.filePath(u"tenants"_s)), u"owner"_s, keys, std::nullopt);
        };
        opened()->saveSnapshot(EmailWorkspaceSnapshot::make(messages, threads, {}, {}, Date(baseTime)), false, false);

        // The caller (the actor) and the screen share what the load gave.
        const std::unique_ptr<EmailProjectionStore> store = opened();
        EmailWorkspaceSnapshot held = store->loadSnapshot(false);
        QCOMPARE(byID(held.threads), byID(threads));
        const EmailWorkspaceSnapshot screen = held;
        EmailWorkspaceSnapshot screenAsLoaded = held;
        screenAsLoaded.messages = ChunkedList<EmailMessageProjection>(held.messages.cbegin(), held.messages.cend());
        screenAsLoaded.threads = ChunkedList<EmailThreadProjection>(held.threads.cbegin(), held.threads.cend());
        const EmailOverviewCacheSession session = *store->currentSession();
        EmailMailCommandEntry receipt;
        if (operation == u"archive receipt"_s) {
            const EmailMailCommandEntry request = archiveRequest(target);
            store->saveMailCommand(request, 0, session);
            receipt = test::confirmedEntry(request, qint64(baseTime * 1000.0) + 40000);
            store->saveMailCommand(receipt, 1, session);
        }
        if (readiedFirst)
            store->readyForChanges();

        std::optional<EmailWorkspaceSnapshotPatch> patch;
        EmailWorkspaceSnapshot *caller = handed ? &held : nullptr;
        result.changed = operation == u"archive receipt"_s
            ? store->applyMailCommandReceipt(receipt, session, caller, &patch).second
            : store->applyMessageActions({{action, target}}, caller, &patch);
        QCOMPARE(byID(result.changed.messages), byID(expected));
        QCOMPARE(byID(result.changed.threads), byID(EmailProjectionBuilder::threads(expected)));
        // Before the readying, the change found its message and thread without indexing the
        // whole mailbox: that is left to the readying.
        if (!readiedFirst) {
            QCOMPARE(test::EmailSQLiteStoreAccess::cachedPositionsUsable(*store->ownedDatabase()), std::nullopt);
            // Unless the change needed a whole save, which leaves the positions to the next change.
            QCOMPARE(test::EmailSQLiteStoreAccess::holdsLoadedOrder(*store->ownedDatabase()), !sharedMessage);
        }
        // The screen's copy is exactly what was loaded; a change made in place says what it did,
        // and that brings the screen's copy to the change.
        QCOMPARE(screen, screenAsLoaded);
        QCOMPARE(patch.has_value(), !sharedMessage);
        if (patch) {
            EmailWorkspaceSnapshot patched = screen;
            QVERIFY(patch->applyTo(patched));
            QCOMPARE(patched, result.changed);
        }
        result.reloaded = opened()->loadSnapshot(false);
        QCOMPARE(byID(result.reloaded.messages), byID(expected));
        QCOMPARE(byID(result.reloaded.threads), byID(result.changed.threads));
        if (readiedFirst)
            return;

        // The readying that was queued behind the change finds the changed snapshot and keeps it,
        // and a later change builds on it.
        held = result.changed;
        store->readyForChanges();
        QCOMPARE(held, result.changed);
        QCOMPARE(screen, screenAsLoaded);
        const EmailMessageProjection other = held.messages.at(30);
        const EmailWorkspaceSnapshot next = store->applyMessageActions({{MailMessageAction::flag, other}}, &held);
        ChunkedList<EmailMessageProjection> later = expected;
        for (EmailMessageProjection &message : later) {
            if (message.id == other.id)
                message = applying(message, MailMessageAction::flag);
        }
        QCOMPARE(byID(next.messages), byID(later));
        QCOMPARE(byID(next.threads), byID(EmailProjectionBuilder::threads(later)));
        QCOMPARE(byID(opened()->loadSnapshot(false).messages), byID(later));
    };
    Result unreadied;
    change(false, unreadied);
    if (QTest::currentTestFailed())
        return;
    Result readied;
    change(true, readied);
    if (QTest::currentTestFailed())
        return;
    // Before the readying or after it, the change leaves the same lists in the same order, in
    // memory and on disk.
    QCOMPARE(unreadied.changed.messages, readied.changed.messages);
    QCOMPARE(unreadied.changed.threads, readied.changed.threads);
    QCOMPARE(unreadied.reloaded.messages, readied.reloaded.messages);
    QCOMPARE(unreadied.reloaded.threads, readied.reloaded.threads);
}

void TstEmailMessageChangesInPlace::aLoadFindsTheThreadListingEachMessage_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("fault");
    QTest::addColumn<qsizetype>("windowBytes");
    QTest::addColumn<bool>("known");
    // Read in one window, or in many, each decoded in chunks on several threads.
    for (quint32 seed = 1; seed <= 6; ++seed) {
        QTest::addRow("built threads, seed %u, one window", seed) << seed << 0 << qsizetype(1 << 20) << true;
        QTest::addRow("built threads, seed %u, small windows", seed) << seed << 0 << qsizetype(1500) << true;
    }
    // Threads a walk finds other than each message once: the load leaves the walk to the change.
    QTest::newRow("a message listed by two threads") << 21u << 1 << qsizetype(1500) << false;
    QTest::newRow("a message twice in one thread") << 22u << 2 << qsizetype(1500) << false;
    QTest::newRow("a thread lists an unknown message") << 23u << 3 << qsizetype(1500) << false;
}

void TstEmailMessageChangesInPlace::aLoadFindsTheThreadListingEachMessage()
{
    QFETCH(quint32, seed);
    QFETCH(int, fault);
    QFETCH(qsizetype, windowBytes);
    QFETCH(bool, known);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    const QUrl url = QUrl::fromLocalFile(dir.filePath(u"mail.sqlite"_s));
    QRandomGenerator random(seed);
    const ChunkedList<EmailMessageProjection> messages = randomMailbox(random, 80 + int(random.bounded(60)));
    ChunkedList<EmailThreadProjection> threads = EmailProjectionBuilder::threads(messages);
    QVERIFY(threads.size() >= 3);
    if (fault == 1)
        threads[2].messageIDs.append(threads.at(0).messageIDs.first());
    else if (fault == 2)
        threads[1].messageIDs.append(threads.at(1).messageIDs.first());
    else if (fault == 3)
        threads[1].messageIDs.append(u"nowhere"_s);
    EmailSQLiteStore(url, u"owner"_s, keys)
        .saveSnapshot(EmailWorkspaceSnapshot::make(messages, threads, {}, {}, Date(baseTime)), false);

    EmailSQLiteStore store(url, u"owner"_s, keys);
    test::EmailSQLiteStoreAccess::setLoadWindowBytes(store, windowBytes);
    const EmailWorkspaceSnapshot loaded = store.loadSnapshot();
    const EmailSnapshotPositions *positions = test::EmailSQLiteStoreAccess::loadedPositions(store);
    QVERIFY(positions);
    QVERIFY(positions->isUsable());
    QCOMPARE(positions->threadsKnown(), known);
    QVERIFY(positions->fits(loaded.messages.size(), loaded.threads.size()));
    if (known) {
        // Every message's thread, where a walk of the loaded threads finds it.
        for (qsizetype position = 0; position < loaded.messages.size(); ++position) {
            const QString &id = loaded.messages.at(position).id;
            std::optional<qsizetype> walked;
            for (qsizetype thread = 0; thread < loaded.threads.size(); ++thread) {
                if (loaded.threads.at(thread).messageIDs.contains(id)) {
                    QVERIFY2(!walked, qPrintable(id));
                    walked = thread;
                }
            }
            QCOMPARE(positions->threadListing(id, position), walked);
        }
    }
    // A change looks up what a walk finds, or refuses where the walk refuses.
    for (int round = 0; round < 40; ++round) {
        QList<EmailProjectionBuilder::MessageChange> changes;
        for (int step = 0, steps = 1 + int(random.bounded(3)); step < steps; ++step) {
            const qsizetype position = random.bounded(int(loaded.messages.size()));
            changes.append({position, applying(loaded.messages.at(position), randomAction(random))});
        }
        QCOMPARE(EmailProjectionBuilder::rebuiltThreads(loaded.threads, loaded.messages, changes, positions),
                 EmailProjectionBuilder::rebuiltThreads(loaded.threads, loaded.messages, changes));
    }
    // Lists of other sizes than the load's are not described by its listing: they are walked.
    ChunkedList<EmailThreadProjection> fewer = loaded.threads;
    fewer.removeAt(fewer.size() - 1);
    QCOMPARE(positions->fits(loaded.messages.size(), fewer.size()), !known);
    const QList<EmailProjectionBuilder::MessageChange> change{
        {0, applying(loaded.messages.at(0), MailMessageAction::flag)}};
    QCOMPARE(EmailProjectionBuilder::rebuiltThreads(fewer, loaded.messages, change, positions),
             EmailProjectionBuilder::rebuiltThreads(fewer, loaded.messages, change));
}

void TstEmailMessageChangesInPlace::theLogIsSettledBesideTheLoad_data()
{
    QTest::addColumn<bool>("writerHoldsFile");
    QTest::addColumn<bool>("waitsForSettling");
    QTest::newRow("the change right after the load") << false << false;
    QTest::newRow("the change once the log is settled") << false << true;
    // Another writer holds the file through the load: the settling gives up, the store does not.
    QTest::newRow("the settling fails") << true << true;
}

void TstEmailMessageChangesInPlace::theLogIsSettledBesideTheLoad()
{
    QFETCH(bool, writerHoldsFile);
    QFETCH(bool, waitsForSettling);
    const StoredMailbox stored(31, 60);
    QVERIFY(stored.dir.isValid());
    const QString &path = stored.path;
    const QUrl &url = stored.url;
    const auto &keys = stored.keys;
    ChunkedList<EmailMessageProjection> expected = stored.messages;
    // A start finds no log: the first write creates it.
    QFile::remove(path + u"-wal"_s);

    test::RawDatabase raw(path);
    const auto rows = [&] {
        return raw.column(
                   "SELECT kind || ':' || entity_id || ':' || hex(payload) FROM records ORDER BY kind, entity_id")
            + raw.column("SELECT owner || ':' || revision || ':' || updated_at FROM state")
            + raw.column("PRAGMA user_version");
    };
    const QStringList storedRows = rows();
    const qint64 revisionBefore = raw.value("SELECT revision FROM state WHERE owner = 'owner'").toLongLong();
    const QString versionBefore = raw.value("PRAGMA data_version");
    EmailSQLiteStore store(url, u"owner"_s, keys);
    // Opened (and its schema checked, which takes the write lock) before the other writer comes.
    test::EmailSQLiteStoreAccess::openDatabase(store);
    if (writerHoldsFile)
        raw.exec("BEGIN IMMEDIATE");
    const EmailWorkspaceSnapshot loaded = store.loadSnapshot();
    if (writerHoldsFile) {
        QCOMPARE(test::EmailSQLiteStoreAccess::settledBeside(store), std::optional<bool>(false));
        raw.exec("ROLLBACK");
    } else if (waitsForSettling) {
        QCOMPARE(test::EmailSQLiteStoreAccess::settledBeside(store), std::optional<bool>(true));
        // It committed, and changed no row nor the schema version.
        QVERIFY(raw.value("PRAGMA data_version") != versionBefore);
        QCOMPARE(rows(), storedRows);
    }

    const EmailMessageProjection target = loaded.messages.at(7);
    const MailMessageAction action = target.isUnread ? MailMessageAction::markRead : MailMessageAction::markUnread;
    const std::optional<EmailWorkspaceSnapshot> changed = store.saveMessagesInPlace(
        [&](const ChunkedList<EmailMessageProjection> &stored,
            const EmailSQLiteStore::PositionsOf &positionsOf) -> std::optional<QList<EmailSQLiteStore::MessageChange>> {
            QList<EmailSQLiteStore::MessageChange> changes;
            for (qsizetype position : positionsOf({target.id}))
                changes.append({position, applying(stored.at(position), action)});
            return changes;
        },
        Date(baseTime + 60.0), false);
    QVERIFY(changed);
    QCOMPARE(test::EmailSQLiteStoreAccess::settledBeside(store), std::optional<bool>(!writerHoldsFile));
    for (EmailMessageProjection &message : expected) {
        if (message.id == target.id)
            message = applying(message, action);
    }
    QCOMPARE(byID(changed->messages), byID(expected));
    // Committed once: the revision moved by one, and what a new process reads is the change.
    QCOMPARE(raw.value("SELECT revision FROM state WHERE owner = 'owner'").toLongLong(), revisionBefore + 1);
    QCOMPARE(rows().size(), storedRows.size());
    const EmailWorkspaceSnapshot reloaded = EmailSQLiteStore(url, u"owner"_s, keys).loadSnapshot();
    QCOMPARE(byID(reloaded.messages), byID(expected));
    QCOMPARE(byID(reloaded.threads), byID(EmailProjectionBuilder::threads(expected)));
}

QTEST_GUILESS_MAIN(TstEmailMessageChangesInPlace)
#include "tst_EmailMessageChangesInPlace.moc"
