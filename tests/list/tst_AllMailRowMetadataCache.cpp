// The per-thread row metadata cache: reuse by identity, rebuild on other accounts.
#include "ListFixtures.h"

#include "core/list/AllMailRowMetadataCache.h"
#include "core/list/FilteredThreadsCache.h"
#include "core/model/EmailAccountAccent.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace halvic::listtest;
using namespace Qt::StringLiterals;

namespace {

// Builds an index over messages alone, with key and thread list left empty, which is enough to
// find a thread's messages by id.
EmailMailboxInteractionIndex byID(const ChunkedList<EmailMessageProjection> &messages)
{
    return EmailMailboxInteractionIndex::make({}, {}, messages);
}

} // namespace

// Checks the cache that holds what a list row shows for a thread: preview, sender, account label
// and account colour. A build is given the previous cache and keeps an entry from it when the
// thread's identity and the account signature are unchanged. Further tests cover the lookups of
// the filtered thread list and the rule that metadata worked out for one thread alone equals what
// a full build gives.
class TstAllMailRowMetadataCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reusesEntriesWhoseInputsStayed();
    void otherAccountsRebuildEveryEntry();
    void threadsWithoutMessagesAndUnknownThreads();
    void filteredCacheLookups();
    void aThreadAskedAloneGetsWhatTheBuildStores_data();
    void aThreadAskedAloneGetsWhatTheBuildStores();
};

void TstAllMailRowMetadataCache::reusesEntriesWhoseInputsStayed()
{
    auto m = makeMessage(u"m"_s, u"t"_s, at(2024, 3, 1));
    m.bodyPreview = u"first preview"_s;
    const auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m"_s});
    const QList connections{makeConnection(u"abc"_s)};
    // The key holds a date, the number of messages, the number of threads and a signature of the
    // accounts. With no earlier cache to draw on, the entry is made from scratch.
    const auto first = AllMailRowMetadataCache::build({Date(1), 1, 1, u"sig"_s}, {t}, byID({m}), connections, {});
    QCOMPARE(first.metadata(t).preview.toString(), u"first preview"_s);
    QCOMPARE(first.metadata(t).accountLabel, u"me@example.com"_s);

    // A new preview of the same newest message is not an input of the identity.
    m.bodyPreview = u"second preview"_s;
    // Only the date in the key has changed, and first is handed in as the earlier cache. The entry
    // is reused, so the old preview is the expected answer.
    const auto second = AllMailRowMetadataCache::build({Date(2), 1, 1, u"sig"_s}, {t}, byID({m}), connections, first);
    QCOMPARE(second.metadata(t).preview.toString(), u"first preview"_s);

    // A new newest message is.
    auto newer = makeMessage(u"n"_s, u"t"_s, at(2024, 3, 2));
    newer.bodyPreview = u"newer"_s;
    auto grown = t;
    // Adding n here makes it the newest message of the thread, so the identity no longer matches
    // the entry in second and the preview is read anew.
    grown.messageIDs.append(u"n"_s);
    const auto third =
        AllMailRowMetadataCache::build({Date(3), 2, 1, u"sig"_s}, {grown}, byID({m, newer}), connections, second);
    QCOMPARE(third.metadata(grown).preview.toString(), u"newer"_s);
}

void TstAllMailRowMetadataCache::otherAccountsRebuildEveryEntry()
{
    const auto m = makeMessage(u"m"_s, u"t"_s, at(2024, 3, 1));
    const auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m"_s});
    // The keys of the two builds differ in signature alone; date and counts stay the same, and so
    // does the thread. The signature therefore has to be enough to throw out the old entry.
    const auto first =
        AllMailRowMetadataCache::build({Date(1), 1, 1, u"blue"_s}, {t}, byID({m}),
                                       {makeConnection(u"abc"_s, MailProvider::gmail, u"a@x.org"_s, u"blue"_s)}, {});
    QCOMPARE(first.metadata(t).accountColorCode, u"blue"_s);
    // The later of two accounts with one key is used.
    const auto second =
        AllMailRowMetadataCache::build({Date(1), 1, 1, u"teal"_s}, {t}, byID({m}),
                                       {makeConnection(u"abc"_s, MailProvider::gmail, u"a@x.org"_s, u"blue"_s),
                                        makeConnection(u"abc"_s, MailProvider::gmail, u"b@x.org"_s, u" Teal "_s)},
                                       first);
    // The code given as " Teal " is trimmed and put in lower case before it is used.
    QCOMPARE(second.metadata(t).accountColorCode, u"teal"_s);
    QCOMPARE(second.metadata(t).accountAccent, EmailAccountAccent::color(u"teal"_s));
    QCOMPARE(second.metadata(t).accountLabel, u"b@x.org"_s);
}

void TstAllMailRowMetadataCache::threadsWithoutMessagesAndUnknownThreads()
{
    // The thread names a message that the empty index lacks and an account that is not connected,
    // so the row has to be filled from the thread itself: the snippet loses its tags, and label
    // and colour fall back to defaults for the provider.
    auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::outlook, u"zzz"_s, {u"inbox"_s}, {u"missing"_s});
    t.sender = u"Ann Lee <ann@example.com>"_s;
    t.snippet = u"<b>thread</b> snippet"_s;
    const auto cache = AllMailRowMetadataCache::build({}, {t}, {}, {}, {});
    const auto metadata = cache.metadata(t);
    QCOMPARE(metadata.preview.toString(), u"thread snippet"_s);
    QCOMPARE(metadata.senderDisplayName, u"Ann Lee"_s);
    QCOMPARE(metadata.accountLabel, u"Disconnected Outlook account"_s);
    QCOMPARE(metadata.accountColorCode, EmailAccountAccent::defaultCode(MailProvider::outlook, u"zzz"_s));
    // The identity keeps no message id here, although the thread lists one, because that message
    // was not found.
    QVERIFY(!cache.entriesByThreadID.value(u"t"_s).identity.newestMessageID);

    auto stranger = makeThread(u"s"_s, at(2024, 3, 1));
    stranger.sender = u"Bo <bo@example.org>"_s;
    // A thread the cache does not hold still gets metadata, worked out on request; the lookup does
    // not add an entry.
    QCOMPARE(cache.metadata(stranger).senderEmail, u"bo@example.org"_s);
    QVERIFY(!cache.entriesByThreadID.contains(u"s"_s));
}

void TstAllMailRowMetadataCache::filteredCacheLookups()
{
    const ChunkedList<EmailThreadProjection> threads{makeThread(u"a"_s, at(2024, 3, 2)),
                                                     makeThread(u"b"_s, at(2024, 3, 1))};
    const auto cache = FilteredThreadsCache::make({}, EmailSharedThreadList::holding(threads));
    QCOMPARE(cache.threadIDs, (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(cache.indexByThreadID.value(u"b"_s), 1);
    QVERIFY(cache.threadIDSet.contains(u"a"_s));
    // The listed threads are the given list's own elements, not copies.
    QCOMPARE(cache.threadByID(u"b"_s), &threads.at(1));
    QCOMPARE(cache.threadByID(u"gone"_s), nullptr);
    // Search text is compared as it stands: the trailing space alone makes the keys differ.
    FilteredThreadsCacheKey spaced;
    spaced.searchText = u"lunch "_s;
    FilteredThreadsCacheKey plain;
    plain.searchText = u"lunch"_s;
    QVERIFY(!(spaced == plain));
}

void TstAllMailRowMetadataCache::aThreadAskedAloneGetsWhatTheBuildStores_data()
{
    // What the previous cache was built over, and what changed since.
    QTest::addColumn<QString>("previousSignature");
    QTest::addColumn<QString>("change");
    // An empty signature means that there is no earlier cache. With sig the earlier entries may be
    // reused, since the new key has the same signature; with other they may not.
    QTest::newRow("no earlier cache") << QString() << QString();
    QTest::newRow("same accounts, a preview changed") << u"sig"_s << u"preview"_s;
    QTest::newRow("same accounts, a sender changed") << u"sig"_s << u"sender"_s;
    QTest::newRow("other accounts, a preview changed") << u"other"_s << u"preview"_s;
    QTest::newRow("same accounts, a newer message") << u"sig"_s << u"newer"_s;
    QTest::newRow("a thread id twice") << u"sig"_s << u"repeated"_s;
}

void TstAllMailRowMetadataCache::aThreadAskedAloneGetsWhatTheBuildStores()
{
    QFETCH(QString, previousSignature);
    QFETCH(QString, change);
    ChunkedList<EmailMessageProjection> messages;
    ChunkedList<EmailThreadProjection> threads;
    // Gives threads t0 to t3 one message each, m0 to m3, dated 1 to 4 March. Even numbers belong
    // to account def and odd ones to abc, so both connections are in use.
    for (int n = 0; n < 4; ++n) {
        const QString id = u"t%1"_s.arg(n);
        auto message = makeMessage(u"m%1"_s.arg(n), id, at(2024, 3, 1 + n));
        message.bodyPreview = u"preview %1"_s.arg(n);
        message.sender = u"Sender %1 <s%1@example.org>"_s.arg(n);
        messages.append(message);
        threads.append(makeThread(id, at(2024, 3, 1 + n), MailProvider::gmail, n % 2 ? u"abc"_s : u"def"_s,
                                  {u"inbox"_s}, {message.id}));
    }
    const QList connections{makeConnection(u"abc"_s), makeConnection(u"def"_s, MailProvider::gmail, u"d@x.org"_s)};
    std::optional<AllMailRowMetadataCache> previous;
    if (!previousSignature.isEmpty())
        previous =
            AllMailRowMetadataCache::build({Date(1), 4, 4, previousSignature}, threads,
                                           EmailMailboxInteractionIndex::make({}, threads, messages), connections, {});
    // Changes are made after the earlier cache is built, so it holds the old values. Made sooner,
    // they would be in both caches and no case would show reuse.
    if (change == u"preview")
        messages[1].bodyPreview = u"a new preview"_s;
    if (change == u"sender")
        threads[2].sender = u"Someone Else <else@example.org>"_s;
    if (change == u"newer") {
        messages.append(makeMessage(u"m9"_s, u"t0"_s, at(2024, 4, 1)));
        threads[0].messageIDs.append(u"m9"_s);
    }
    // A second t1 with another account and date but the same message m1. Whichever of the two the
    // build keeps for the id, the single lookup has to come to the same answer.
    if (change == u"repeated")
        threads.append(makeThread(u"t1"_s, at(2024, 3, 9), MailProvider::outlook, u"zzz"_s, {u"inbox"_s}, {u"m1"_s}));

    const AllMailRowMetadataCacheKey key{Date(2), messages.size(), threads.size(), u"sig"_s};
    const auto index = EmailMailboxInteractionIndex::make({}, threads, messages);
    const auto whole = AllMailRowMetadataCache::build(key, threads, index, connections, previous);
    const auto byKey = AllMailRowMetadataCache::connectionsByKeyOf(connections);
    // The pointer may lead into previous, which therefore has to live until the loop is done.
    const AllMailRowMetadataCache *reusable = AllMailRowMetadataCache::reusable(key, previous);
    // Every thread as the list holds it, a row's copy with other values under the same id, and a
    // thread the snapshot lacks.
    ChunkedList<EmailThreadProjection> asked = threads;
    auto rowCopy = threads.at(3);
    rowCopy.sender = u"Changed In A Row <row@example.org>"_s;
    asked.append(rowCopy);
    // Its message m2 exists in the index although the thread id is not in the list, so this covers
    // a known message without a stored entry.
    auto stranger = makeThread(u"gone"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m2"_s});
    stranger.sender = u"Bo <bo@example.org>"_s;
    asked.append(stranger);
    for (const EmailThreadProjection &thread : std::as_const(asked))
        QCOMPARE(AllMailRowMetadataCache::metadataAsBuilt(thread, index, byKey, reusable), whole.metadata(thread));
    // The cases differ where they should: a stale preview is kept only with the same accounts.
    if (change == u"preview")
        QCOMPARE(whole.metadata(threads.at(1)).preview.toString(),
                 previousSignature == u"sig" ? u"preview 1"_s : u"a new preview"_s);
}

QTEST_GUILESS_MAIN(TstAllMailRowMetadataCache)
#include "tst_AllMailRowMetadataCache.moc"
