/*
 * Checks how EmailFeedRuleStore keeps custom rules in both user defaults and a JSON file, and how
 * it sets them aside when the owner changes. Loading reconciles the two places, saving writes to
 * both, and switching or deactivating an owner moves the rules into a recovery record from which a
 * later activation restores them. The tests seed and read m_defaults and the file directly, so
 * that each copy is seen apart from what the store reports. init() gives every test a new
 * directory and new defaults.
 */
#include "core/store/EmailFeedRuleStore.h"
#include "crypto/Crypto.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Fixed defaults make two calls with the same id encode to the same bytes, which the tests rely on
// when they compare raw file contents.
EmailFeedGroupRule rule(const QString &id, EmailFeedGroupRuleSource source = EmailFeedGroupRuleSource::user,
                        double updatedAt = 100, const QString &name = u"Filter"_s)
{
    EmailFeedGroupRule r;
    r.id = id;
    r.name = name;
    r.matchDescription = u"match "_s + id;
    r.treatmentDescription = u"treat "_s + id;
    r.source = source;
    r.updatedAt = Date(updatedAt);
    return r;
}

QStringList ids(const QList<EmailFeedGroupRule> &rules)
{
    QStringList result;
    for (const EmailFeedGroupRule &r : rules)
        result << r.id;
    return result;
}

// Used both to seed the two places and as the expected result, so it has to match the store's own
// encoding byte for byte.
QByteArray encoded(const QList<EmailFeedGroupRule> &rules)
{
    return json::encode(json::fromList(rules, [](const EmailFeedGroupRule &r) { return QJsonValue(r.toJson()); }));
}

} // namespace

class TstEmailFeedRuleStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void defaultsOnlyStore();
    void loadReconcilesFileAndDefaults_data();
    void loadReconcilesFileAndDefaults();
    void saveDropsUnnamedAndOrdersRules();
    void activatingTheMarkedOwnerKeepsRules();
    void switchingOwnersSetsRulesAsideAndRestores();
    void deactivationWithoutAnyOwnerIsUnclaimed();
    void recoveryRecordOfAnotherOwnerFailsActivation();
    void resetKeepsMarkerAndRecovery();

private:
    std::unique_ptr<EmailFeedRuleStore> makeStore(bool withFile = true);
    // init() does not create the state folder, so whatever writes the file first has to.
    QString filePath() const { return m_dir->filePath(u"state/feed-rules.json"_s); }
    const QString key = EmailFeedRuleStore::customRulesKey;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

void TstEmailFeedRuleStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
}

std::unique_ptr<EmailFeedRuleStore> TstEmailFeedRuleStore::makeStore(bool withFile)
{
    // The store gets a bare pointer to the defaults, so it must not outlive m_defaults; the tests
    // keep their stores as locals.
    return std::make_unique<EmailFeedRuleStore>(
        m_defaults.get(), key, withFile ? std::optional(QUrl::fromLocalFile(filePath())) : std::nullopt);
}

void TstEmailFeedRuleStore::defaultsOnlyStore()
{
    const auto store = makeStore(false);
    store->saveCustomRules({rule(u"a"_s)});
    QCOMPARE(ids(store->loadCustomRules()), QStringList{u"a"_s});
    QCOMPARE(*m_defaults->data(key), encoded({rule(u"a"_s)}));
    QVERIFY(!QFileInfo::exists(filePath()));
}

void TstEmailFeedRuleStore::loadReconcilesFileAndDefaults_data()
{
    QTest::addColumn<QStringList>("defaultsRules");
    QTest::addColumn<QByteArray>("fileBytes"); // null: no file
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("expectedFile"); // null: no file afterwards
    // Default-constructed and therefore null, unlike "[]" or an empty literal. The test writes no
    // file for null bytes.
    const QByteArray none;
    QTest::newRow("defaults only: copied to the file")
        << QStringList{u"d"_s} << none << QStringList{u"d"_s} << encoded({rule(u"d"_s)});
    // An empty list in the file does not count as a decision to have no rules; the defaults win
    // over it.
    QTest::newRow("empty file: rewritten from defaults")
        << QStringList{u"d"_s} << "[]"_ba << QStringList{u"d"_s} << encoded({rule(u"d"_s)});
    QTest::newRow("file with rules wins")
        << QStringList{u"d"_s} << encoded({rule(u"f"_s)}) << QStringList{u"f"_s} << encoded({rule(u"f"_s)});
    QTest::newRow("undecodable file: overwritten from defaults")
        << QStringList{u"d"_s} << "{oops"_ba << QStringList{u"d"_s} << encoded({rule(u"d"_s)});
    // With nothing to replace them, the unreadable bytes stay in place and are not overwritten by
    // an empty list.
    QTest::newRow("undecodable file, no defaults: untouched")
        << QStringList{} << "{oops"_ba << QStringList{} << "{oops"_ba;
}

void TstEmailFeedRuleStore::loadReconcilesFileAndDefaults()
{
    QFETCH(QStringList, defaultsRules);
    QFETCH(QByteArray, fileBytes);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, expectedFile);
    QList<EmailFeedGroupRule> mirrored;
    for (const QString &id : defaultsRules)
        mirrored << rule(id);
    // Without rules the key stays absent, which is a different start from a stored empty list.
    if (!mirrored.isEmpty())
        m_defaults->setValue(key, encoded(mirrored));
    if (!fileBytes.isNull())
        storage::writeFileAtomically(filePath(), fileBytes);

    // The load itself does the reconciling, so the file and the defaults are inspected after it
    // without any save.
    QCOMPARE(ids(makeStore()->loadCustomRules()), expected);
    QCOMPARE(storage::readFile(filePath()), expectedFile);
    // Skipped when no rules are expected, as the key was then never seeded and there may be no
    // data to dereference.
    if (!expected.isEmpty())
        QCOMPARE(ids(json::listOf(&EmailFeedGroupRule::fromJson)(json::parse(*m_defaults->data(key)))), expected);
}

void TstEmailFeedRuleStore::saveDropsUnnamedAndOrdersRules()
{
    const auto store = makeStore();
    // The blank name is dropped although its date, 500, is the newest. Generated rules come before
    // user rules: "older" and "user" are both dated 100, yet "older" goes first. Among generated
    // rules the later date, 200, leads.
    store->saveCustomRules({rule(u"user"_s), rule(u"blank"_s, EmailFeedGroupRuleSource::user, 500, u" \n "_s),
                            rule(u"older"_s, EmailFeedGroupRuleSource::generated, 100),
                            rule(u"newer"_s, EmailFeedGroupRuleSource::generated, 200)});
    const QStringList expected{u"newer"_s, u"older"_s, u"user"_s};
    QCOMPARE(ids(store->loadCustomRules()), expected);
    // Reads the file without the rule store, to show that the order is already in the saved data
    // and not made while loading.
    QCOMPARE(ids(EmailJSONFileStore<QList<EmailFeedGroupRule>>(QUrl::fromLocalFile(filePath())).load()), expected);
}

void TstEmailFeedRuleStore::activatingTheMarkedOwnerKeepsRules()
{
    m_defaults->setValue(EmailFeedRuleStore::cacheOwnerKey, u"owner-a"_s);
    const auto store = makeStore();
    store->saveCustomRules({rule(u"a"_s)});
    // The owner is already the marked one, so activation keeps the rules in place and writes no
    // recovery record.
    store->activateOwner(u"owner-a"_s);
    QCOMPARE(ids(store->loadCustomRules()), QStringList{u"a"_s});
    QCOMPARE(m_defaults->string(key + u".owner"_s), u"owner-a"_s);
    QVERIFY(!m_defaults->contains(store->recoveryKey(u"owner-a"_s)));
}

void TstEmailFeedRuleStore::switchingOwnersSetsRulesAsideAndRestores()
{
    const auto store = makeStore();
    store->activateOwner(u"owner-a"_s);
    // A's earlier record, the user-defaults copy and a rule that only the file holds all meet.
    EmailFeedGroupRule stale = rule(u"shared"_s);
    // Same id as the current rule but another name, which reveals below which of the two copies
    // was kept.
    stale.name = u"older copy"_s;
    m_defaults->setValue(
        store->recoveryKey(u"owner-a"_s),
        json::encode(
            QJsonObject{{u"owner"_s, u"owner-a"_s},
                        {u"rules"_s, json::fromList(QList{stale, rule(u"archived"_s)}, [](const EmailFeedGroupRule &r) {
                             return QJsonValue(r.toJson());
                         })}}));
    m_defaults->setValue(key, encoded({rule(u"shared"_s)}));
    storage::writeFileAtomically(filePath(), encoded({rule(u"shared"_s), rule(u"file-only"_s)}));
    // B was here before and set rules aside.
    m_defaults->setValue(
        store->recoveryKey(u"owner-b"_s),
        json::encode(QJsonObject{{u"owner"_s, u"owner-b"_s}, {u"rules"_s, QJsonArray{rule(u"b"_s).toJson()}}}));

    store->activateOwner(u"owner-b"_s);

    const QJsonObject recordA = json::parse(*m_defaults->data(store->recoveryKey(u"owner-a"_s))).toObject();
    QCOMPARE(recordA.value(u"owner"_s).toString(), u"owner-a"_s);
    const QList<EmailFeedGroupRule> setAside = json::listOf(&EmailFeedGroupRule::fromJson)(recordA.value(u"rules"_s));
    // The merge takes the defaults first, then what only the file has, then the earlier record,
    // with each id once. "shared" is in all three places and keeps the name from the current
    // copies, not "older copy".
    QCOMPARE(ids(setAside), (QStringList{u"shared"_s, u"file-only"_s, u"archived"_s}));
    QCOMPARE(setAside.first().name, u"Filter"_s);
    QCOMPARE(ids(store->loadCustomRules()), QStringList{u"b"_s});
    QCOMPARE(m_defaults->string(key + u".owner"_s), u"owner-b"_s);
    // Restoring B's rules does not use up the record.
    QVERIFY(m_defaults->contains(store->recoveryKey(u"owner-b"_s)));

    store->deactivateOwner();
    QCOMPARE(store->loadCustomRules(), QList<EmailFeedGroupRule>{});
    // With no owner active after a deactivation, loading gives an empty list but saving throws, so
    // rules cannot be stored for nobody.
    QVERIFY_THROWS_EXCEPTION(EmailFeedRuleStoreError, store->saveCustomRules({rule(u"x"_s)}));
    QVERIFY(!QFileInfo::exists(filePath()));
    QVERIFY(!m_defaults->contains(key + u".owner"_s));

    store->activateOwner(u"owner-a"_s);
    // A's rules come back from the merged record, including those that only the file or the
    // earlier record had held.
    QCOMPARE(ids(store->loadCustomRules()), (QStringList{u"shared"_s, u"file-only"_s, u"archived"_s}));
}

void TstEmailFeedRuleStore::deactivationWithoutAnyOwnerIsUnclaimed()
{
    const auto store = makeStore();
    store->saveCustomRules({rule(u"orphan"_s)});
    store->deactivateOwner();
    const QJsonObject record = json::parse(*m_defaults->data(store->recoveryKey(std::nullopt))).toObject();
    // Rules saved before any activation are still set aside. The record leaves the owner member
    // out, and its key uses the hash of a fixed word where an owner would otherwise stand.
    QVERIFY(!record.contains(u"owner"_s));
    QCOMPARE(record.value(u"rules"_s).toArray().size(), 1);
    QCOMPARE(store->recoveryKey(std::nullopt), key + u".recovery."_s + crypto::sha256Hex("unclaimed"));
}

void TstEmailFeedRuleStore::recoveryRecordOfAnotherOwnerFailsActivation()
{
    const auto store = makeStore();
    // The record lies under owner-a's key but names another owner inside, so the key alone is not
    // enough to restore it.
    m_defaults->setValue(
        store->recoveryKey(u"owner-a"_s),
        json::encode(QJsonObject{{u"owner"_s, u"intruder"_s}, {u"rules"_s, QJsonArray{rule(u"x"_s).toJson()}}}));
    // Caught by hand because the kind of the error matters here, not just its type.
    try {
        store->activateOwner(u"owner-a"_s);
        QFAIL("a record naming another owner must not be restored");
    } catch (const EmailFeedRuleStoreError &error) {
        QCOMPARE(error.kind(), EmailFeedRuleStoreError::Kind::fileReadCorruptFile);
    }
    QCOMPARE(store->loadCustomRules(), QList<EmailFeedGroupRule>{});
    // The mismatched record is refused but not deleted.
    QVERIFY(m_defaults->contains(store->recoveryKey(u"owner-a"_s)));
}

void TstEmailFeedRuleStore::resetKeepsMarkerAndRecovery()
{
    const auto store = makeStore();
    store->activateOwner(u"owner-a"_s);
    store->saveCustomRules({rule(u"a"_s)});
    // Not a valid record on purpose: reset() has to leave other owners' data as it is, byte for
    // byte, while it clears the current rules and their file.
    m_defaults->setValue(store->recoveryKey(u"owner-z"_s), "kept"_ba);
    store->reset();
    QCOMPARE(store->loadCustomRules(), QList<EmailFeedGroupRule>{});
    QVERIFY(!QFileInfo::exists(filePath()));
    QCOMPARE(m_defaults->string(key + u".owner"_s), u"owner-a"_s);
    QCOMPARE(*m_defaults->data(store->recoveryKey(u"owner-z"_s)), "kept"_ba);
}

QTEST_GUILESS_MAIN(TstEmailFeedRuleStore)
#include "tst_EmailFeedRuleStore.moc"
