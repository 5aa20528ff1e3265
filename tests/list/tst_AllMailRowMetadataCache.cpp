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

EmailMailboxInteractionIndex byID(const QList<EmailMessageProjection> &messages)
{
    return EmailMailboxInteractionIndex::make({}, {}, messages);
}

} // namespace

class TstAllMailRowMetadataCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reusesEntriesWhoseInputsStayed();
    void otherAccountsRebuildEveryEntry();
    void threadsWithoutMessagesAndUnknownThreads();
    void filteredCacheLookups();
};

void TstAllMailRowMetadataCache::reusesEntriesWhoseInputsStayed()
{
    auto m = makeMessage(u"m"_s, u"t"_s, at(2024, 3, 1));
    m.bodyPreview = u"first preview"_s;
    const auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m"_s});
    const QList connections{makeConnection(u"abc"_s)};
    const auto first = AllMailRowMetadataCache::build({Date(1), 1, 1, u"sig"_s}, {t}, byID({m}), connections, {});
    QCOMPARE(first.metadata(t).preview, u"first preview"_s);
    QCOMPARE(first.metadata(t).accountLabel, u"me@example.com"_s);

    // A new preview of the same newest message is not an input of the identity.
    m.bodyPreview = u"second preview"_s;
    const auto second = AllMailRowMetadataCache::build({Date(2), 1, 1, u"sig"_s}, {t}, byID({m}), connections, first);
    QCOMPARE(second.metadata(t).preview, u"first preview"_s);

    // A new newest message is.
    auto newer = makeMessage(u"n"_s, u"t"_s, at(2024, 3, 2));
    newer.bodyPreview = u"newer"_s;
    auto grown = t;
    grown.messageIDs.append(u"n"_s);
    const auto third =
        AllMailRowMetadataCache::build({Date(3), 2, 1, u"sig"_s}, {grown}, byID({m, newer}), connections, second);
    QCOMPARE(third.metadata(grown).preview, u"newer"_s);
}

void TstAllMailRowMetadataCache::otherAccountsRebuildEveryEntry()
{
    const auto m = makeMessage(u"m"_s, u"t"_s, at(2024, 3, 1));
    const auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::gmail, u"abc"_s, {u"inbox"_s}, {u"m"_s});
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
    QCOMPARE(second.metadata(t).accountColorCode, u"teal"_s);
    QCOMPARE(second.metadata(t).accountAccent, EmailAccountAccent::color(u"teal"_s));
    QCOMPARE(second.metadata(t).accountLabel, u"b@x.org"_s);
}

void TstAllMailRowMetadataCache::threadsWithoutMessagesAndUnknownThreads()
{
    auto t = makeThread(u"t"_s, at(2024, 3, 1), MailProvider::outlook, u"zzz"_s, {u"inbox"_s}, {u"missing"_s});
    t.sender = u"Ann Lee <ann@example.com>"_s;
    t.snippet = u"<b>thread</b> snippet"_s;
    const auto cache = AllMailRowMetadataCache::build({}, {t}, {}, {}, {});
    const auto metadata = cache.metadata(t);
    QCOMPARE(metadata.preview, u"thread snippet"_s);
    QCOMPARE(metadata.senderDisplayName, u"Ann Lee"_s);
    QCOMPARE(metadata.accountLabel, u"Disconnected Outlook account"_s);
    QCOMPARE(metadata.accountColorCode, EmailAccountAccent::defaultCode(MailProvider::outlook, u"zzz"_s));
    QVERIFY(!cache.entriesByThreadID.value(u"t"_s).identity.newestMessageID);

    auto stranger = makeThread(u"s"_s, at(2024, 3, 1));
    stranger.sender = u"Bo <bo@example.org>"_s;
    QCOMPARE(cache.metadata(stranger).senderEmail, u"bo@example.org"_s);
    QVERIFY(!cache.entriesByThreadID.contains(u"s"_s));
}

void TstAllMailRowMetadataCache::filteredCacheLookups()
{
    const QList<EmailThreadProjection> threads{makeThread(u"a"_s, at(2024, 3, 2)), makeThread(u"b"_s, at(2024, 3, 1))};
    const auto cache = FilteredThreadsCache::make({}, EmailSharedThreadList::holding(threads));
    QCOMPARE(cache.threadIDs, (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(cache.indexByThreadID.value(u"b"_s), 1);
    QVERIFY(cache.threadIDSet.contains(u"a"_s));
    // The listed threads are the given list's own elements, not copies.
    QCOMPARE(cache.threadByID(u"b"_s), &threads.at(1));
    QCOMPARE(cache.threadByID(u"gone"_s), nullptr);
    FilteredThreadsCacheKey spaced;
    spaced.searchText = u"lunch "_s;
    FilteredThreadsCacheKey plain;
    plain.searchText = u"lunch"_s;
    QVERIFY(!(spaced == plain));
}

QTEST_GUILESS_MAIN(TstAllMailRowMetadataCache)
#include "tst_AllMailRowMetadataCache.moc"
