/*
 * Checks that a cached overview snapshot is stored per account scope and is reachable only with
 * the store's current sign-in session. Before each test, init() builds a new directory, defaults,
 * store and cache, then activates an owner so that currentSession() has a value to dereference.
 * The tests pass that session to the cache's save and load, and activating an owner again on the
 * shared store is what makes a held session stale.
 */
#include "../commands/MailCommandFixtures.h"
#include "core/store/EmailOverviewCache.h"
#include "core/store/EmailProjectionStore.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {
// The position feeds both the save time and the resolved position, so snapshots from different
// saves can be told apart: 2 gives 1'765'000'000'002 ms and position 2.
EmailOverviewCacheSnapshot overview(const EmailOverviewCacheScope &scope, qint64 position)
{
    EmailOverviewCacheSnapshot snapshot;
    snapshot.id = scope.storageKey();
    snapshot.owner = test::owner;
    snapshot.scope = scope;
    snapshot.savedAt = Date::fromEpochMilliseconds(1'765'000'000'000 + position);
    snapshot.lastResolvedPosition = position;
    return snapshot;
}
} // namespace

class TstEmailOverviewCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void neverSavedScopeGivesNothingAndTheActiveSession();
    void savingAgainReplacesTheScopesCopy();
    void staleSessionsAreRefusedWithTheStoresTexts_data();
    void staleSessionsAreRefusedWithTheStoresTexts();

private:
    // Members are destroyed in reverse order, so the store goes before the defaults it was given
    // by raw pointer, and the directory goes last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<EmailProjectionStore> m_store;
    std::unique_ptr<EmailOverviewCache> m_cache;
    const EmailOverviewCacheScope m_scope{{u"acct-1"_s, u"acct-2"_s}, {u"acct-1"_s, u"acct-2"_s}};
};

void TstEmailOverviewCache::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test function that would follow.
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    m_store = std::make_shared<EmailProjectionStore>(
        m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
        QUrl::fromLocalFile(m_dir->filePath(u"tenants"_s)), std::nullopt, keys, std::nullopt);
    m_cache = std::make_unique<EmailOverviewCache>(m_store);
    m_store->activateOwner(test::owner);
}

void TstEmailOverviewCache::neverSavedScopeGivesNothingAndTheActiveSession()
{
    const EmailOverviewCacheSession session = *m_store->currentSession();
    const auto result = m_cache->load(m_scope, session);
    QCOMPARE(result.snapshot, std::nullopt);
    // A miss still hands back the session, not an empty result.
    QCOMPARE(result.session, std::optional(session));
}

void TstEmailOverviewCache::savingAgainReplacesTheScopesCopy()
{
    const EmailOverviewCacheSession session = *m_store->currentSession();
    m_cache->save(overview(m_scope, 1), session);
    m_cache->save(overview(m_scope, 2), session);
    QCOMPARE(m_cache->load(m_scope, session).snapshot, std::optional(overview(m_scope, 2)));
    // The same accounts in another order name the same scope and so the same copy.
    const EmailOverviewCacheScope reordered{{u"acct-2"_s, u"acct-1"_s}, {u"acct-2"_s, u"acct-1"_s}};
    QCOMPARE(m_cache->load(reordered, session).snapshot, std::optional(overview(m_scope, 2)));
}

void TstEmailOverviewCache::staleSessionsAreRefusedWithTheStoresTexts_data()
{
    QTest::addColumn<bool>("saving");
    QTest::addColumn<QString>("text");
    QTest::newRow("load") << false << u"This saved Overview belongs to a previous sign-in. Refresh after signing in."_s;
    QTest::newRow("save") << true << u"This Overview update belongs to a previous sign-in and was not saved."_s;
}

void TstEmailOverviewCache::staleSessionsAreRefusedWithTheStoresTexts()
{
    QFETCH(bool, saving);
    QFETCH(QString, text);
    // Still current at this point, so the save below is accepted; it turns stale only with the
    // activations that follow.
    const EmailOverviewCacheSession stale = *m_store->currentSession();
    m_cache->save(overview(m_scope, 1), stale);
    m_store->activateOwner(u"user_2:personal"_s);
    m_store->activateOwner(test::owner); // the same owner again is a new sign-in
    QCOMPARE(test::thrownMessage<StorageError>([&] {
                 // The refused save carries position 2, so if it wrote anything the final check
                 // for position 1 would fail.
                 if (saving)
                     m_cache->save(overview(m_scope, 2), stale);
                 else
                     m_cache->load(m_scope, stale);
             }),
             text);
    // The copy saved before stays as it was.
    const EmailOverviewCacheSession current = *m_store->currentSession();
    // The owner is the same as at the start, so the sessions must differ by more than the owner.
    QVERIFY(!(current == stale));
    QCOMPARE(m_cache->load(m_scope, current).snapshot, std::optional(overview(m_scope, 1)));
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstEmailOverviewCache)
#include "tst_EmailOverviewCache.moc"
