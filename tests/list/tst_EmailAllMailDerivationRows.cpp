// Every row of a derivation over a large mailbox against the functions each of its fields comes
// from, and the rows' threads as the input's own: the derivation memoises per chunk of rows and
// across the list (the senders, from parallel chunks), and shares threads instead of copying
// them, and none of it may change a single field.
#include "ListFixtures.h"

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailSenderIdentity.h"
#include "core/model/EmailFixtureData.h"
#include "core/text/EmailPlainText.h"

#include <QtTest/QTest>

#include <algorithm>
#include <memory>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

const Date kNow = at(2024, 3, 10, 9, 30);
/// More threads than one chunk of rows, so memos start again inside the list.
constexpr qint64 kThreads = 5000;

EmailWorkspaceSnapshot withSecondAccount(EmailWorkspaceSnapshot mail)
{
    for (qsizetype i = 0; i < mail.threads.size(); i += 5) {
        mail.threads[i].provider = MailProvider::outlook;
        mail.threads[i].accountId = u"colour"_s;
    }
    return mail;
}

/// The performance fixture (a dozen senders), or the realistic mailbox (hundreds of senders met
/// in every chunk), with every fifth thread moved to a second account, so neighbouring rows
/// change account texts.
const EmailWorkspaceSnapshot &mailbox(bool realistic = false)
{
    static const EmailWorkspaceSnapshot uniform =
        withSecondAccount(EmailFixtureData::largeMailboxSnapshot(kThreads, kNow));
    // About as many threads (the realistic mailbox holds about 2.2 messages a thread).
    static const EmailWorkspaceSnapshot varied =
        withSecondAccount(EmailFixtureData::realisticMailboxSnapshot(kThreads * 22 / 10, kNow));
    return realistic ? varied : uniform;
}

/// Pending actions on every `every`-th thread, cycling through read, flag and archive.
QList<EmailLocalActionOverlayEntry> overlays(int every, bool realistic = false)
{
    QList<EmailLocalActionOverlayEntry> entries;
    if (every <= 0)
        return entries;
    QHash<QString, EmailMessageProjection> messages;
    for (const EmailMessageProjection &message : mailbox(realistic).messages)
        messages.insert(message.id, message);
    const std::array actions{MailMessageAction::markRead, MailMessageAction::flag, MailMessageAction::archive};
    for (qsizetype i = 0; i < mailbox(realistic).threads.size(); i += every) {
        const EmailThreadProjection &thread = mailbox(realistic).threads.at(i);
        EmailLocalActionTarget target{thread.id, {}};
        for (const QString &id : thread.messageIDs)
            target.messages.append(messages.value(id));
        entries.append({QUuid::createUuid(), actions.at(std::size_t(i / every) % actions.size()), {target}, kNow});
    }
    return entries;
}

struct Expected
{
    QString preview;
    EmailSenderIdentity sender;
    ChunkedList<EmailMessageProjection> messages;
};

/// A row's fields as the field functions give them, one thread at a time.
Expected expectedFields(const EmailThreadProjection &thread, const QHash<QString, EmailMessageProjection> &messages)
{
    Expected expected;
    const EmailMessageProjection *latest = nullptr;
    for (const QString &id : thread.messageIDs) {
        const auto found = messages.constFind(id);
        if (found == messages.cend())
            continue;
        expected.messages.append(*found);
        if (!latest || found->receivedAt > latest->receivedAt)
            latest = &*found;
    }
    std::stable_sort(expected.messages.begin(), expected.messages.end(),
                     [](const auto &a, const auto &b) { return a.receivedAt < b.receivedAt; });
    expected.preview = latest ? plainText(latest->bodyPreview.toOptional(), latest->snippet.toString(), 240)
                              : plainText(std::nullopt, thread.snippet.toString(), 240);
    if (expected.preview.isEmpty())
        expected.preview = plainText(thread.snippet.toString(), 240);
    QString sender = latest ? latest->sender.trimmed() : QString();
    expected.sender = EmailSenderIdentity::parsing(sender.isEmpty() ? thread.sender : sender);
    return expected;
}

} // namespace

class TstEmailAllMailDerivationRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsAgreeWithTheirFieldFunctions_data();
    void rowsAgreeWithTheirFieldFunctions();
    void rowsShareTheInputsThreads();
    void takesOnlyRowsThatCannotDiffer_data();
    void takesOnlyRowsThatCannotDiffer();
};

void TstEmailAllMailDerivationRows::rowsAgreeWithTheirFieldFunctions_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("overlayEvery");
    QTest::addColumn<int>("throughIndex");
    QTest::addColumn<bool>("realistic");

    // Through no index, the index of the input's own lists, or an index of equal lists that are
    // not the input's (which the derivation must not read positions from).
    QTest::newRow("all mail") << int(EmailMailboxFilter::all) << QString() << 0 << 0 << false;
    QTest::newRow("all mail through the index") << int(EmailMailboxFilter::all) << QString() << 0 << 1 << false;
    QTest::newRow("all mail through an index of other lists")
        << int(EmailMailboxFilter::all) << QString() << 0 << 2 << false;
    QTest::newRow("inbox with pending actions")
        << int(EmailMailboxFilter::combinedInbox) << QString() << 7 << 0 << false;
    QTest::newRow("all mail with pending actions through the index")
        << int(EmailMailboxFilter::all) << QString() << 3 << 1 << false;
    QTest::newRow("a search") << int(EmailMailboxFilter::all) << u" UNREAD "_s << 11 << 1 << false;
    QTest::newRow("all mail of hundreds of senders") << int(EmailMailboxFilter::all) << QString() << 0 << 0 << true;
    QTest::newRow("all mail of hundreds of senders through the index")
        << int(EmailMailboxFilter::all) << QString() << 5 << 1 << true;
}

void TstEmailAllMailDerivationRows::rowsAgreeWithTheirFieldFunctions()
{
    QFETCH(int, filter);
    QFETCH(QString, search);
    QFETCH(int, overlayEvery);
    QFETCH(int, throughIndex);
    QFETCH(bool, realistic);

    const EmailBackendAccount coloured =
        makeConnection(u"colour"_s, MailProvider::outlook, u"team@example.org"_s, u"teal"_s);
    EmailAllMailDerivationInput input;
    input.threads = mailbox(realistic).threads;
    input.messages = mailbox(realistic).messages;
    input.connections = {EmailFixtureData::performanceFixtureConnection(kNow), coloured};
    if (realistic)
        input.connections += EmailFixtureData::realisticMailboxConnections(kNow);
    input.mailboxFilter = EmailMailboxFilter(filter);
    input.searchText = search;
    input.localActionOverlayEntries = overlays(overlayEvery, realistic);
    input.referenceDate = kNow;

    ChunkedList<EmailThreadProjection> indexedThreads = input.threads;
    ChunkedList<EmailMessageProjection> indexedMessages = input.messages;
    if (throughIndex == 2) {
        // Equal lists of other elements, the second message of each pair swapped so that their
        // positions differ from the input's.
        indexedThreads = ChunkedList<EmailThreadProjection>(input.threads.cbegin(), input.threads.cend());
        for (qsizetype i = 0; i + 1 < indexedMessages.size(); i += 2)
            std::swap(indexedMessages[i], indexedMessages[i + 1]);
    }
    const auto index = EmailMailboxInteractionIndex::make({}, indexedThreads, indexedMessages);
    const EmailAllMailDerivationResult result = throughIndex > 0
        ? EmailAllMailDerivationResult::derive(input, zone(), index)
        : EmailAllMailDerivationResult::derive(input, zone());

    // The order and the threads are the filter's.
    const ChunkedList<EmailThreadProjection> shown = EmailAllMailDerivationResult::filteredThreads(input);
    QVERIFY(search.isEmpty() ? shown.size() > 2048 : !shown.isEmpty());
    QCOMPARE(result.size(), shown.size());

    QHash<QString, EmailMessageProjection> messages;
    for (const EmailMessageProjection &message : std::as_const(input.messages))
        messages.insert(message.id, message);
    QHash<QString, EmailBackendAccount> connections;
    for (const EmailBackendAccount &connection : std::as_const(input.connections))
        connections.insert(toRaw(connection.provider) + u':' + connection.id, connection);

    QHash<QString, EmailThreadProjection> stored;
    for (const EmailThreadProjection &thread : mailbox(realistic).threads)
        stored.insert(thread.id, thread);
    int today = 0;
    int teal = 0;
    QSet<QString> senders;
    int rebuilt = 0;
    for (qsizetype k = 0; k < result.size(); ++k) {
        const EmailThreadRowFields &row = *result.rows().at(k);
        const EmailThreadProjection &thread = shown.at(k);
        const QString context = u"row %1 (%2)"_s.arg(k).arg(thread.id);
        QVERIFY2(*row.thread == thread, qPrintable(context));
        rebuilt += thread != stored.value(thread.id) ? 1 : 0;

        const Expected expected = expectedFields(thread, messages);
        QVERIFY2(row.preview.toString() == expected.preview, qPrintable(context));
        QVERIFY2(row.senderDisplayName() == expected.sender.displayName, qPrintable(context));
        QVERIFY2(row.senderEmail() == expected.sender.emailAddress, qPrintable(context));
        QVERIFY2(row.senderDomain() == expected.sender.domain, qPrintable(context));
        QVERIFY2(row.senderDomainBrand() == expected.sender.domainBrand, qPrintable(context));
        QVERIFY2(row.senderInitials() == expected.sender.initials, qPrintable(context));
        QVERIFY2(row.avatarKey() == expected.sender.avatarKey, qPrintable(context));
        QVERIFY2(result.messages(thread.id) == expected.messages, qPrintable(context));
        QVERIFY2(result.index(thread.id) == k, qPrintable(context));
        QVERIFY2(result.thread(thread.id) == thread, qPrintable(context));

        const auto [sectionID, sectionTitle] =
            EmailAllMailDerivationResult::section(thread.newestMessageAt, kNow, zone());
        QVERIFY2(row.sectionID() == sectionID, qPrintable(context));
        QVERIFY2(row.sectionTitle() == sectionTitle, qPrintable(context));
        QVERIFY2(row.dateLabel == EmailAllMailDerivationResult::dateLabel(thread.newestMessageAt, kNow, zone()),
                 qPrintable(context));
        today += sectionID == u"today"_s ? 1 : 0;
        senders.insert(row.senderEmail().value_or(QString()));
        teal += row.accountColorCode() == u"teal"_s ? 1 : 0;

        const auto connection = connections.constFind(toRaw(thread.provider) + u':' + thread.accountId);
        const std::optional<EmailBackendAccount> account =
            connection == connections.cend() ? std::nullopt : std::optional<EmailBackendAccount>(*connection);
        QVERIFY2(row.accountLabel() == EmailAllMailDerivationResult::accountLabel(thread, account),
                 qPrintable(context));
        QVERIFY2(row.providerLabel() == EmailAllMailDerivationResult::providerLabel(thread.provider),
                 qPrintable(context));
        QVERIFY2(row.accountColorCode()
                     == EmailAllMailDerivationResult::effectiveColorCode(account, thread.provider, thread.accountId),
                 qPrintable(context));
    }
    // The fixture reaches the cases that matter: rows of today (labelled by time, never shared),
    // rows of both accounts and, where actions are pending, threads rebuilt for them.
    QVERIFY(today > 1);
    QVERIFY(teal > 0 && teal < result.size());
    QCOMPARE(rebuilt > 0, overlayEvery > 0);
    // The realistic mailbox's senders recur across the chunks, which share their identities.
    QVERIFY(realistic ? senders.size() > 300 : senders.size() <= 13);
}

void TstEmailAllMailDerivationRows::rowsShareTheInputsThreads()
{
    auto input = std::make_unique<EmailAllMailDerivationInput>();
    input->threads = mailbox().threads.first(50);
    input->messages = mailbox().messages;
    input->mailboxFilter = EmailMailboxFilter::all;
    input->referenceDate = kNow;
    // One pending read on the first thread: that row's thread is rebuilt, every other is shared.
    const EmailThreadProjection &touched = input->threads.at(0);
    EmailLocalActionTarget target{touched.id, {}};
    for (const EmailMessageProjection &message : std::as_const(input->messages)) {
        if (touched.messageIDs.contains(message.id))
            target.messages.append(message);
    }
    input->localActionOverlayEntries = {{QUuid::createUuid(), MailMessageAction::markRead, {target}, kNow}};

    auto result = std::make_unique<EmailAllMailDerivationResult>(EmailAllMailDerivationResult::derive(*input, zone()));
    QCOMPARE(result->size(), 50);
    QHash<QString, const EmailThreadProjection *> inputThreads;
    for (const EmailThreadProjection &thread : std::as_const(input->threads))
        inputThreads.insert(thread.id, &thread);
    const ChunkedList<EmailThreadProjection> expected = EmailAllMailDerivationResult::filteredThreads(*input);
    for (const EmailThreadRowModel &row : result->rows()) {
        if (row.id() == touched.id) {
            QVERIFY(&*row->thread != inputThreads.value(row.id()));
            QVERIFY(!row->thread->isUnread);
        } else {
            // The very element of the input's list.
            QCOMPARE(&*row->thread, inputThreads.value(row.id()));
        }
    }

    // Rows and a patched result (which replaced the first rows' threads) outlive the input and
    // the result they came from; the patched result's lookups still answer.
    const QList<EmailThreadRowModel> rows = result->rows();
    EmailThreadProjection read = expected.at(1);
    read.isUnread = false;
    const QString removed = expected.at(2).id;
    const EmailAllMailDerivationResult patched =
        result->applying({{expected.at(0).id, expected.at(0)}, {read.id, read}}, {removed});
    input.reset();
    result.reset();
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype k = 0; k < rows.size(); ++k)
        QCOMPARE(*rows.at(k)->thread, expected.at(k));
    QCOMPARE(patched.size(), expected.size() - 1);
    QCOMPARE(patched.thread(read.id), read);
    QVERIFY(!patched.contains(removed));
    for (qsizetype k = 0; k < patched.size(); ++k) {
        const QString id = patched.rows().at(k).id();
        QCOMPARE(patched.index(id), k);
        QCOMPARE(patched.messages(id).isEmpty(), false);
    }
}

namespace {

enum class Change {
    nothing,
    search,
    inboxFilter,
    pendingActions,
    patchedPrevious,
    nextDay,
    connectionColour,
    newThreadList,
    newMessageList,
};

} // namespace

void TstEmailAllMailDerivationRows::takesOnlyRowsThatCannotDiffer_data()
{
    QTest::addColumn<int>("change");
    // How many rows come from the previous result: -1 none, 1 all, 0 those whose thread is the
    // very element the previous row showed (the others were rebuilt for actions or patched).
    QTest::addColumn<int>("taken");

    QTest::newRow("nothing changed") << int(Change::nothing) << 1;
    QTest::newRow("a search") << int(Change::search) << 1;
    QTest::newRow("the inbox instead of all mail") << int(Change::inboxFilter) << 1;
    QTest::newRow("pending actions") << int(Change::pendingActions) << 0;
    QTest::newRow("the previous result was patched") << int(Change::patchedPrevious) << 0;
    QTest::newRow("the next day") << int(Change::nextDay) << -1;
    QTest::newRow("an account's colour") << int(Change::connectionColour) << -1;
    // Only the chunk of threads the change wrote into is new.
    QTest::newRow("a thread changed") << int(Change::newThreadList) << 0;
    QTest::newRow("a new message list") << int(Change::newMessageList) << -1;
}

void TstEmailAllMailDerivationRows::takesOnlyRowsThatCannotDiffer()
{
    QFETCH(int, change);
    QFETCH(int, taken);

    EmailAllMailDerivationInput before;
    before.threads = mailbox().threads;
    before.messages = mailbox().messages;
    before.connections = {EmailFixtureData::performanceFixtureConnection(kNow),
                          makeConnection(u"colour"_s, MailProvider::outlook, u"team@example.org"_s, u"teal"_s)};
    before.mailboxFilter = EmailMailboxFilter::all;
    before.referenceDate = kNow;
    EmailAllMailDerivationResult previous = EmailAllMailDerivationResult::derive(
        before, zone(), EmailMailboxInteractionIndex::make({}, before.threads, before.messages));

    EmailAllMailDerivationInput after = before;
    switch (Change(change)) {
    case Change::nothing: break;
    case Change::search: after.searchText = u"unread"_s; break;
    case Change::inboxFilter: after.mailboxFilter = EmailMailboxFilter::combinedInbox; break;
    case Change::pendingActions: after.localActionOverlayEntries = overlays(7); break;
    case Change::patchedPrevious: {
        EmailThreadProjection toggled = *previous.rows().at(0)->thread;
        toggled.isUnread = !toggled.isUnread;
        previous = previous.applying({{toggled.id, toggled}}, {previous.rows().at(1).id()});
        break;
    }
    case Change::nextDay: after.referenceDate = kNow.addingSeconds(86400.0); break;
    case Change::connectionColour: after.connections[1].colorCode = u"pink"_s; break;
    case Change::newThreadList: after.threads[3].subject = u"Changed"_s; break;
    case Change::newMessageList:
        after.messages = ChunkedList<EmailMessageProjection>(after.messages.cbegin(), after.messages.cend());
        break;
    }
    const auto index = EmailMailboxInteractionIndex::make({}, after.threads, after.messages);
    const EmailAllMailDerivationResult fresh = EmailAllMailDerivationResult::derive(after, zone(), index);
    const EmailAllMailDerivationResult reusing = EmailAllMailDerivationResult::derive(after, zone(), index, previous);

    // The same result as a derivation from nothing, lookups included.
    QVERIFY(fresh.size() > 0);
    QVERIFY(reusing == fresh);
    for (qsizetype k = 0; k < fresh.size(); ++k)
        QVERIFY2(*reusing.rows().at(k) == *fresh.rows().at(k), qPrintable(u"row %1"_s.arg(k)));

    qsizetype shared = 0;
    qsizetype sameElement = 0;
    for (const EmailThreadRowModel &row : reusing.rows()) {
        const auto position = previous.index(row.id());
        if (!position)
            continue;
        const EmailThreadRowModel &before = previous.rows().at(*position);
        shared += before.sharesFields(row) ? 1 : 0;
        sameElement += &*before->thread == &*row->thread ? 1 : 0;
    }
    if (taken == 1)
        QCOMPARE(shared, reusing.size());
    else if (taken == -1)
        QCOMPARE(shared, 0);
    else
        QVERIFY(shared > 0 && shared < reusing.size() && shared == sameElement);
}

QTEST_GUILESS_MAIN(TstEmailAllMailDerivationRows)
#include "tst_EmailAllMailDerivationRows.moc"
