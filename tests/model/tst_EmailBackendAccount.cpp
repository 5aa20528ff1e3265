/*
 * Covers a connected mail account from three sides: the status and address derived from its
 * fields, its construction from a cloud record, and the stores that keep accounts, colours and the
 * inbox scope in user defaults. Data rows hold small functions that alter a standard account, so a
 * row shows just what differs from it. The store tests write through one store or plant raw values
 * under its key, then read back, which pins both the stored form and the tolerance for bad data.
 * They share a defaults file that is replaced before each test.
 */
#include "cloud/mail-records/MailAccountDto.h"
#include "core/model/EmailBackendAccount.h"
#include "core/session/EmailAccountColorStore.h"
#include "core/session/EmailBackendAccountStore.h"
#include "core/session/EmailInboxScopeStore.h"
#include "core/session/MailAccountColorCode.h"
#include "foundation/UserDefaults.h"
#include "json/JsonWriter.h"

#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

using AccountChange = std::function<void(EmailBackendAccount &)>;

// The starting point for the tests: connected, without an error, a sync time or a name. The
// provider is gmail while its raw text is "google", so code that mixes up the two fields gives a
// visibly different result.
EmailBackendAccount account(const QString &id = u"acct-1"_s)
{
    EmailBackendAccount a;
    a.id = id;
    a.provider = MailProvider::gmail;
    a.providerRaw = u"google"_s;
    a.email = u"ada@example.com"_s;
    a.status = u"connected"_s;
    return a;
}

} // namespace

// Lets a function object travel through a QTest column, where values are held in a QVariant.
Q_DECLARE_METATYPE(AccountChange)

class TstEmailBackendAccount : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();

    void derivedStatus_data();
    void derivedStatus();
    void displayAddress();
    void buildsFromTheCloudRecord();
    void providerRawDefaultsToTheProvider();
    void hashCoversEveryField_data();
    void hashCoversEveryField();

    void readsCachedAccountsLeniently();
    void unreadableCacheReadsEmpty_data();
    void unreadableCacheReadsEmpty();

    void normalizesColorCodes_data();
    void normalizesColorCodes();
    void wrapsDefaultCodes();
    void colorStore();
    void scopeStore();

private:
    // Members are destroyed in reverse order, so the defaults object goes before the directory its
    // file lies in.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

// QTest calls init() before every test function and again for every data row, so stored values do
// not carry over from one to the next. The directory comes first because the defaults file path is
// built from it.
void TstEmailBackendAccount::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
}

void TstEmailBackendAccount::derivedStatus_data()
{
    QTest::addColumn<AccountChange>("change");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("failure");
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<bool>("attention");

    // A required reconnect is tested before the status text, so the label asks for the action that
    // helps rather than reporting "Sync Failed". It still counts as a failure.
    QTest::newRow("reconnect wins over error") << AccountChange([](auto &a) {
        a.needsReconnect = true;
        a.status = u"error"_s;
    }) << u"Reconnect Required"_s << true << false
                                               << true;
    // Status text is compared without regard to case. A disconnected account needs attention, but
    // that is not a sync failure.
    QTest::newRow("disconnected in any case")
        << AccountChange([](auto &a) { a.status = u"Disconnected"_s; }) << u"Disconnected"_s << false << false << true;
    QTest::newRow("error status") << AccountChange([](auto &a) { a.status = u"ERROR"_s; }) << u"Sync Failed"_s << true
                                  << false << true;
    // A non-blank error text outweighs both the "connected" status and a recorded sync time.
    QTest::newRow("connected with an error text") << AccountChange([](auto &a) {
        a.lastError = u"Token expired"_s;
        a.lastSyncAt = Date::now();
    }) << u"Sync Failed"_s << true << false << true;
    // Blanks alone are not an error. With neither a sync nor a success time the account is merely
    // starting: not healthy yet, but nothing for the user to attend to.
    QTest::newRow("blank error, never synced")
        << AccountChange([](auto &a) { a.lastError = u"  \n"_s; }) << u"Starting Sync"_s << false << false << false;
    QTest::newRow("blank error, synced") << AccountChange([](auto &a) {
        a.lastError = u"  "_s;
        a.lastSyncAt = Date::now();
    }) << u"Synced"_s << false << true << false;
    // Either lastSyncAt or lastSuccessAt is enough to make a connected account healthy; this row
    // sets only the second.
    QTest::newRow("succeeded once") << AccountChange([](auto &a) { a.lastSuccessAt = Date::now(); }) << u"Synced"_s
                                    << false << true << false;
    // A status that is none of connected, disconnected or error needs attention without being
    // reported as a failure.
    QTest::newRow("paused") << AccountChange([](auto &a) { a.status = u"paused"_s; }) << u"Needs Attention"_s << false
                            << false << true;
}

void TstEmailBackendAccount::derivedStatus()
{
    QFETCH(AccountChange, change);
    QFETCH(QString, label);
    QFETCH(bool, failure);
    QFETCH(bool, healthy);
    QFETCH(bool, attention);
    EmailBackendAccount a = account();
    change(a);
    QCOMPARE(a.statusLabel(), label);
    QCOMPARE(a.hasSyncFailure(), failure);
    QCOMPARE(a.isSyncHealthy(), healthy);
    QCOMPARE(a.needsAttention(), attention);
}

void TstEmailBackendAccount::displayAddress()
{
    EmailBackendAccount a = account();
    QCOMPARE(a.displayAddress(), u"ada@example.com"_s);
    a.email.clear();
    a.name = u"Ada"_s;
    QCOMPARE(a.displayAddress(), u"Ada"_s);
    // The fallback runs from email to name to id, but an empty name that is present still wins
    // over the id and gives an empty address. Only an absent name, as after reset() below, lets
    // the id through.
    a.name = QString();
    QCOMPARE(a.displayAddress(), QString());
    a.name.reset();
    QCOMPARE(a.displayAddress(), u"acct-1"_s);
}

void TstEmailBackendAccount::buildsFromTheCloudRecord()
{
    MailAccountDto dto;
    dto.id = u"acct-7"_s;
    dto.provider = u"Microsoft"_s;
    dto.email = u"bo@example.com"_s;
    dto.status = u"connected"_s;
    // The record counts milliseconds and Date takes seconds: 1'765'000'000'500 becomes
    // 1'765'000'000.5, so the half second must survive the division.
    dto.lastSyncAt = 1'765'000'000'500;
    dto.lastErrorAt = 1'765'000'000'000;

    const EmailBackendAccount a = EmailBackendAccount::fromDto(dto, u"teal"_s);
    // Matching ignores case, while providerRaw keeps the spelling the record came with.
    QCOMPARE(a.provider, MailProvider::outlook);
    QCOMPARE(a.providerRaw, u"Microsoft"_s);
    QCOMPARE(a.lastSyncAt, Date::fromSecondsSince1970(1'765'000'000.5));
    // A known sync time is not taken as a success time; the record has to supply that itself.
    QCOMPARE(a.lastSuccessAt, std::nullopt);
    QCOMPARE(a.consecutiveFailures, 0);
    QCOMPARE(a.needsReconnect, false);
    QCOMPARE(a.colorCode, u"teal"_s);

    // A provider text without a kind of its own, such as "icloud", is taken as plain IMAP instead
    // of being rejected.
    dto.provider = u"icloud"_s;
    QCOMPARE(EmailBackendAccount::fromDto(dto, std::nullopt).provider, MailProvider::imap);
}

void TstEmailBackendAccount::providerRawDefaultsToTheProvider()
{
    // The arguments are positional and several neighbours have the same type, so a swapped pair
    // would still compile. The second account therefore uses the distinct dates 1, 2 and 3, and
    // lastFullListingAt must come back as 3.
    const EmailBackendAccount given(u"a"_s, MailProvider::outlook, u"msft"_s, u"x@example.com"_s, std::nullopt,
                                    u"connected"_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, false,
                                    std::nullopt);
    QCOMPARE(given.providerRaw, u"msft"_s);
    const EmailBackendAccount absent(u"a"_s, MailProvider::outlook, std::nullopt, u"x@example.com"_s, u"Bo"_s,
                                     u"error"_s, Date(1.0), u"boom"_s, Date(2.0), Date(3.0), 4, true, u"teal"_s);
    // An absent raw text is filled from the provider's own text form, so the field is not left
    // empty. A default-constructed account follows the same rule.
    QCOMPARE(absent.providerRaw, u"outlook"_s);
    QCOMPARE(absent.name, u"Bo"_s);
    QCOMPARE(absent.lastFullListingAt, Date(3.0));
    QCOMPARE(absent.consecutiveFailures, 4);
    QCOMPARE(absent.colorCode, u"teal"_s);
    QCOMPARE(EmailBackendAccount().providerRaw, toRaw(EmailBackendAccount().provider));
}

void TstEmailBackendAccount::hashCoversEveryField_data()
{
    // A row changes one field, apart from the last, which moves a date. A new field in the account
    // needs a row here, or leaving it out of the hash goes unnoticed.
    QTest::addColumn<AccountChange>("change");
    QTest::newRow("id") << AccountChange([](auto &a) { a.id = u"acct-2"_s; });
    QTest::newRow("provider") << AccountChange([](auto &a) { a.provider = MailProvider::outlook; });
    QTest::newRow("providerRaw") << AccountChange([](auto &a) { a.providerRaw = u"gmail"_s; });
    QTest::newRow("email") << AccountChange([](auto &a) { a.email = u"bo@example.com"_s; });
    QTest::newRow("name") << AccountChange([](auto &a) { a.name = u"Ada"_s; });
    // The base has no name, so this row tells an absent name from one that is present and empty.
    QTest::newRow("empty name") << AccountChange([](auto &a) { a.name = QString(); });
    QTest::newRow("status") << AccountChange([](auto &a) { a.status = u"error"_s; });
    QTest::newRow("lastSyncAt") << AccountChange([](auto &a) { a.lastSyncAt = Date(10.0); });
    QTest::newRow("lastError") << AccountChange([](auto &a) { a.lastError = u"boom"_s; });
    QTest::newRow("lastSuccessAt") << AccountChange([](auto &a) { a.lastSuccessAt = Date(10.0); });
    QTest::newRow("lastFullListingAt") << AccountChange([](auto &a) { a.lastFullListingAt = Date(10.0); });
    QTest::newRow("consecutiveFailures") << AccountChange([](auto &a) { a.consecutiveFailures = 1; });
    QTest::newRow("needsReconnect") << AccountChange([](auto &a) { a.needsReconnect = true; });
    QTest::newRow("colorCode") << AccountChange([](auto &a) { a.colorCode = u"blue"_s; });
    // Dates a sync moved between fields are different accounts.
    QTest::newRow("date in another field") << AccountChange([](auto &a) {
        a.lastSyncAt.reset();
        a.lastSuccessAt = Date(5.0);
    });
}

void TstEmailBackendAccount::hashCoversEveryField()
{
    QFETCH(AccountChange, change);
    EmailBackendAccount base = account();
    // Gives the last data row a date to move: 5 leaves lastSyncAt and turns up in lastSuccessAt. A
    // hash that mixed in only the present dates, without their position, would not change.
    base.lastSyncAt = Date(5.0);
    EmailBackendAccount changed = base;
    change(changed);
    QVERIFY(changed != base);
    for (const size_t seed : {size_t(0), size_t(0x9e3779b9)}) {
        // Unequal values may share a hash by contract. The test asks for more on these particular
        // values, because a field left out of qHash() would otherwise never show up.
        QVERIFY(qHash(changed, seed) != qHash(base, seed));
        EmailBackendAccount copy = changed;
        QCOMPARE(qHash(copy, seed), qHash(changed, seed));
    }
    // Equal values hash alike, so a set keeps one of them.
    EmailBackendAccount sameAsBase = base;
    sameAsBase.lastSyncAt = Date(5.0);
    const QSet<EmailBackendAccount> set{base, changed, sameAsBase};
    QCOMPARE(set.size(), 2);
    // 0.0 and -0.0 compare equal but differ in their bits. Hashing the raw bits would give equal
    // accounts different hashes, and a QSet could then hold both.
    EmailBackendAccount zero = base;
    zero.lastSuccessAt = Date(0.0);
    EmailBackendAccount minusZero = base;
    minusZero.lastSuccessAt = Date(-0.0);
    QCOMPARE(zero, minusZero);
    QCOMPARE(qHash(zero, 7), qHash(minusZero, 7));
}

void TstEmailBackendAccount::readsCachedAccountsLeniently()
{
    EmailBackendAccountStore store(*m_defaults);
    EmailBackendAccount full = account();
    full.name = u"Ada"_s;
    // The quarter second is exact in binary, so the comparison after the round trip needs no
    // tolerance.
    full.lastSyncAt = Date(788'000'000.25);
    full.consecutiveFailures = 3;
    full.colorCode = u"violet"_s;
    store.save({full, account(u"acct-2"_s)});
    QCOMPARE(store.load(), (QList<EmailBackendAccount>{full, account(u"acct-2"_s)}));

    // Plants a list with only id, provider and email. The other fields take defaults on reading:
    // status becomes "connected", providerRaw follows the provider, and the failure count is 0.
    m_defaults->setValue(EmailBackendAccountStore::defaultsKey,
                         QByteArray(R"([{"id":"a","provider":"outlook","email":"x@example.com"}])"));
    const QList<EmailBackendAccount> sparse = store.load();
    QCOMPARE(sparse.size(), 1);
    QCOMPARE(sparse.first().status, u"connected"_s);
    QCOMPARE(sparse.first().providerRaw, u"outlook"_s);
    QCOMPARE(sparse.first().consecutiveFailures, 0);
    QCOMPARE(sparse.first().needsReconnect, false);

    store.reset();
    QVERIFY(!m_defaults->contains(EmailBackendAccountStore::defaultsKey));
}

void TstEmailBackendAccount::unreadableCacheReadsEmpty_data()
{
    QTest::addColumn<QByteArray>("stored");
    // One unreadable element empties the whole list, including the valid account before it; load()
    // does not return a partial list.
    QTest::newRow("one element without email")
        << QByteArray(R"([{"id":"a","provider":"gmail","email":"a@x"},{"id":"b","provider":"gmail"}])");
    // The cache is stricter than the cloud record: fromDto() turns "icloud" into IMAP, whereas an
    // unknown provider here makes the cache unreadable.
    QTest::newRow("unknown provider") << QByteArray(R"([{"id":"a","provider":"yahoo","email":"a@x"}])");
    QTest::newRow("not JSON") << QByteArray("[{");
    QTest::newRow("an object, not a list") << QByteArray(R"({"id":"a"})");
}

void TstEmailBackendAccount::unreadableCacheReadsEmpty()
{
    QFETCH(QByteArray, stored);
    m_defaults->setValue(EmailBackendAccountStore::defaultsKey, stored);
    QCOMPARE(EmailBackendAccountStore(*m_defaults).load(), QList<EmailBackendAccount>());
}

void TstEmailBackendAccount::normalizesColorCodes_data()
{
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<std::optional<QString>>("normalized");
    // A code is trimmed and lowercased before it is looked up. One outside the palette, like
    // "pink" below, becomes absent rather than falling back to a default.
    QTest::newRow("padded Teal") << std::optional(u" Teal\n"_s) << std::optional(u"teal"_s);
    QTest::newRow("pink") << std::optional(u"pink"_s) << std::optional<QString>();
    QTest::newRow("empty") << std::optional(QString()) << std::optional<QString>();
    QTest::newRow("absent") << std::optional<QString>() << std::optional<QString>();
}

void TstEmailBackendAccount::normalizesColorCodes()
{
    QFETCH(std::optional<QString>, code);
    QFETCH(std::optional<QString>, normalized);
    QCOMPARE(MailAccountColorCode::normalized(code), normalized);
}

void TstEmailBackendAccount::wrapsDefaultCodes()
{
    QCOMPARE(MailAccountColorCode::defaultCode(0), u"blue"_s);
    QCOMPARE(MailAccountColorCode::defaultCode(6), u"slate"_s);
    // The palette has seven codes and the index wraps around: 8 mod 7 is 1, green, and 9 mod 7 is
    // 2, amber. Index 6 is the last before the wrap.
    QCOMPARE(MailAccountColorCode::defaultCode(8), u"green"_s);
    QCOMPARE(MailAccountColorCode::defaultCode(9), u"amber"_s);
}

void TstEmailBackendAccount::colorStore()
{
    EmailAccountColorStore store(*m_defaults);
    // The code comes first and the account id second; both are strings, so the compiler does not
    // catch a swap.
    store.setColorCode(u"Violet"_s, u"a"_s);
    store.setColorCode(u"blue"_s, u"b"_s);
    QCOMPARE(store.colorCodes(), (QHash<QString, QString>{{u"a"_s, u"violet"_s}, {u"b"_s, u"blue"_s}}));

    // Passing no code and passing an unknown one both remove the account's entry. The key itself
    // stays in the defaults with nothing left in it, unlike the scope store, which drops its key.
    store.setColorCode(std::nullopt, u"a"_s);
    store.setColorCode(u"pink"_s, u"b"_s);
    QVERIFY(m_defaults->contains(EmailAccountColorStore::defaultsKey));
    QCOMPARE(store.colorCodes(), (QHash<QString, QString>()));

    // A stored code that is not one of the seven is ignored; the account keeps its own.
    m_defaults->setValue(EmailAccountColorStore::defaultsKey, QVariantMap{{u"a"_s, u"red"_s}, {u"b"_s, u" SLATE"_s}});
    EmailBackendAccount a = account(u"a"_s);
    a.colorCode = u"amber"_s;
    const QList<EmailBackendAccount> colored = store.applyingColors({a, account(u"b"_s), account(u"c"_s)});
    QCOMPARE(colored.at(0).colorCode, u"amber"_s);
    QCOMPARE(colored.at(1).colorCode, u"slate"_s);
    QCOMPARE(colored.at(2).colorCode, std::nullopt);
    QCOMPARE(store.colorCode(u"a"_s), std::nullopt);

    // A value that is not a string voids the whole map, so even the valid "blue" is lost. An
    // unknown code, as in the case above, costs only its own entry.
    m_defaults->setValue(EmailAccountColorStore::defaultsKey, QVariantMap{{u"a"_s, u"blue"_s}, {u"b"_s, 3}});
    QCOMPARE(store.colorCodes(), (QHash<QString, QString>()));
}

void TstEmailBackendAccount::scopeStore()
{
    EmailInboxScopeStore store(*m_defaults);
    QCOMPARE(store.load(), QSet<QString>());
    store.save({u"b"_s, u"a"_s});
    // A set has no fixed order, so the ids are stored sorted: saving b and a writes the list a, b.
    QCOMPARE(m_defaults->stringList(EmailInboxScopeStore::defaultsKey), (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(store.load(), (QSet<QString>{u"a"_s, u"b"_s}));
    // An empty scope is stored by removing the key, so loading cannot tell it from a scope that
    // was not saved.
    store.save({});
    QVERIFY(!m_defaults->contains(EmailInboxScopeStore::defaultsKey));
    QCOMPARE(store.load(), QSet<QString>());
}

QTEST_GUILESS_MAIN(TstEmailBackendAccount)
#include "tst_EmailBackendAccount.moc"
