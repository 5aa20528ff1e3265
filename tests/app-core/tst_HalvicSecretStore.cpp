/*
 * Saves, loads, validates and removes one API token through HalvicSecretStore, and checks what is
 * left behind in the two places it uses. An in-memory keychain holds the secret itself; a defaults
 * file in a temporary folder holds two marks about it, the validation state and the date of the
 * last validation. store() builds stores over this shared pair, so a test can plant or read an
 * entry directly and then see what the store makes of it. Failures come from switching off the
 * whole keychain or from making one access group fail. init() has to run before each test to clear
 * both places.
 */
#include "TestSupport.h"
#include "app-core/secrets/HalvicSecretStore.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "json/JsonDecodingError.h"
#include "json/JsonWriter.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {
// These names are spelled out instead of being asked of the store, so renaming them there fails
// the tests. Data saved under the old names would no longer be found after such a change.
const QString service = u"com.halvicworks.halvic.secrets"_s;
const QString stateKey = u"halvic.secret.halvic_email_cloud_api_token.validationState"_s;
const QString dateKey = u"halvic.secret.halvic_email_cloud_api_token.lastValidatedAt"_s;
} // namespace

class TstHalvicSecretStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void initTestCase() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }
    void saveTrimsAndResetsMarks();
    void blankValuesAreRefusedAndChangeNothing_data();
    void blankValuesAreRefusedAndChangeNothing();
    void refusedWriteKeepsThePreviousSecret();
    void loadFindsTheCopyWithoutAccessGroup();
    void fallsBackWithoutGroupOnlyWhenTheGroupIsMissing_data();
    void fallsBackWithoutGroupOnlyWhenTheGroupIsMissing();
    void failedSaveLeavesNoStaleMarks_data();
    void failedSaveLeavesNoStaleMarks();
    void blankAccessGroupIsNoGroup();
    void removeClearsBothCopiesAndNeverFails();
    void presenceReadsMarksStrictly_data();
    void presenceReadsMarksStrictly();
    void validateRecordsTheOutcome();
    void errorTextsAndCoding();

private:
    // The store gets plain pointers to the defaults and the keychain, which the fixture owns, so
    // it must not be used after init() has replaced the defaults. Without an argument it works
    // with no access group.
    HalvicSecretStore store(std::optional<QString> group = std::nullopt)
    {
        return HalvicSecretStore(service, group, m_defaults.get(), &m_keychain);
    }
    // Declared before the defaults whose file lies in it: members are destroyed in reverse order,
    // so at the end the defaults go first and the folder after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    // Lives as long as the test object, unlike the two members above, so entries and failure
    // settings of one test would reach the next if init() did not undo them.
    InMemoryKeychain m_keychain;
};

void TstHalvicSecretStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    // The failures set by an earlier test are lifted first, so that they cannot stand in the way
    // of the removals below.
    m_keychain.setUnavailable(false);
    m_keychain.setGroupFailure(u"group.a"_s, std::nullopt);
    // The same account can exist twice, once without a group and once under group.a, and both
    // copies must go. A test that stores under another group needs that group added here.
    for (const QString &group : {QString(), u"group.a"_s})
        m_keychain.remove({service, u"halvic_email_cloud_api_token"_s, group});
}

// Plants the marks of an earlier validation and then saves. The value comes back as "sk-123"
// without its surrounding blanks, the state falls from "valid" to "unchecked", and the date entry
// is removed altogether, since neither mark says anything about the new secret.
void TstHalvicSecretStore::saveTrimsAndResetsMarks()
{
    auto s = store();
    m_defaults->setValue(stateKey, u"valid"_s);
    m_defaults->setValue(dateKey, 1'700'000'000.0);
    s.save(u"  \t sk-123 \n"_s, HalvicSecretKey::emailCloud);
    QCOMPARE(s.load(HalvicSecretKey::emailCloud), u"sk-123"_s);
    QCOMPARE(m_defaults->string(stateKey), u"unchecked"_s);
    QVERIFY(!m_defaults->contains(dateKey));
    const auto presence = s.presence(HalvicSecretKey::emailCloud);
    QVERIFY(presence.isConfigured);
    QCOMPARE(presence.maskedValue(), u"Saved"_s);
    // The presence never carries the secret in any form.
    QVERIFY(!QString::fromUtf8(json::encode(presence.toJson())).contains(u"sk-123"_s));
}

void TstHalvicSecretStore::blankValuesAreRefusedAndChangeNothing_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks and line breaks") << u" \n\t \r\n"_s;
}

void TstHalvicSecretStore::blankValuesAreRefusedAndChangeNothing()
{
    QFETCH(QString, value);
    auto s = store();
    s.save(u"old"_s, HalvicSecretKey::emailCloud);
    // Set after the first save, because a save itself resets the state to "unchecked". That it
    // still reads "valid" at the end shows that a blank value is refused before the marks are
    // touched.
    m_defaults->setValue(stateKey, u"valid"_s);
    try {
        s.save(value, HalvicSecretKey::emailCloud);
        QFAIL("a blank secret is refused");
    } catch (const HalvicSecretStoreError &error) {
        QCOMPARE(error.kind(), HalvicSecretStoreError::Kind::missingSecret);
        QCOMPARE(error.displayMessage(), u"halvic email key is not saved."_s);
    }
    QCOMPARE(s.load(HalvicSecretKey::emailCloud), u"old"_s);
    QCOMPARE(m_defaults->string(stateKey), u"valid"_s);
}

// While the keychain is off, save() and load() throw, but presence() turns the same failure into a
// plain answer. The old secret must load again once the keychain is back.
void TstHalvicSecretStore::refusedWriteKeepsThePreviousSecret()
{
    auto s = store();
    s.save(u"old"_s, HalvicSecretKey::emailCloud);
    m_keychain.setUnavailable(true);
    QVERIFY_THROWS_EXCEPTION(HalvicSecretStoreError, s.save(u"new"_s, HalvicSecretKey::emailCloud));
    QVERIFY_THROWS_EXCEPTION(HalvicSecretStoreError, s.load(HalvicSecretKey::emailCloud));
    const auto presence = s.presence(HalvicSecretKey::emailCloud);
    QVERIFY(!presence.isConfigured); // an unreadable store counts as not configured
    m_keychain.setUnavailable(false);
    QCOMPARE(s.load(HalvicSecretKey::emailCloud), u"old"_s);
}

void TstHalvicSecretStore::loadFindsTheCopyWithoutAccessGroup()
{
    // Nothing found is an empty optional, not an exception; exceptions are kept for a keychain
    // that refuses.
    QVERIFY(!store(u"group.a"_s).load(HalvicSecretKey::emailCloud));
    // Written past the store into the entry without a group. The load under group.a finds nothing
    // there and goes on to this copy, so it returns "legacy".
    m_keychain.write({service, u"halvic_email_cloud_api_token"_s, QString()}, "legacy");
    QCOMPARE(store(u"group.a"_s).load(HalvicSecretKey::emailCloud), u"legacy"_s);
    // A save under the group replaces the legacy copy instead of leaving it behind.
    store(u"group.a"_s).save(u"fresh"_s, HalvicSecretKey::emailCloud);
    QVERIFY(!m_keychain.read({service, u"halvic_email_cloud_api_token"_s, QString()}));
    QCOMPARE(store(u"group.a"_s).load(HalvicSecretKey::emailCloud), u"fresh"_s);
}

void TstHalvicSecretStore::fallsBackWithoutGroupOnlyWhenTheGroupIsMissing_data()
{
    QTest::addColumn<KeychainError::Kind>("failure");
    QTest::addColumn<bool>("fallsBack");
    QTest::newRow("group missing") << KeychainError::Kind::MissingAccessGroup << true;
    QTest::newRow("access denied") << KeychainError::Kind::AccessDenied << false;
    QTest::newRow("unavailable") << KeychainError::Kind::Unavailable << false;
    QTest::newRow("other") << KeychainError::Kind::Other << false;
}

// With MissingAccessGroup the secret goes to the entry without a group, and a load finds it there.
// With the other three kinds both calls throw, even when a copy without a group exists, because
// quietly using that copy would hide the refusal from the caller.
void TstHalvicSecretStore::fallsBackWithoutGroupOnlyWhenTheGroupIsMissing()
{
    QFETCH(KeychainError::Kind, failure);
    QFETCH(bool, fallsBack);
    const KeychainItem plain{service, u"halvic_email_cloud_api_token"_s, QString()};
    auto s = store(u"group.a"_s);
    // The failure is kept by the keychain, not by the store, so it also applies to the store built
    // just before.
    m_keychain.setGroupFailure(u"group.a"_s, failure);
    if (fallsBack) {
        s.save(u"secret"_s, HalvicSecretKey::emailCloud);
        QCOMPARE(m_keychain.read(plain), "secret"_ba);
        QCOMPARE(s.load(HalvicSecretKey::emailCloud), u"secret"_s);
        return;
    }
    // Any other refusal is the caller's to see: the secret never lands outside its group.
    QVERIFY_THROWS_EXCEPTION(HalvicSecretStoreError, s.save(u"secret"_s, HalvicSecretKey::emailCloud));
    QVERIFY(!m_keychain.read(plain));
    // Planted only after the check that save() wrote nothing here. The load below must throw
    // although this copy could be read.
    m_keychain.write(plain, "legacy");
    QVERIFY_THROWS_EXCEPTION(HalvicSecretStoreError, s.load(HalvicSecretKey::emailCloud));
    QVERIFY(!s.presence(HalvicSecretKey::emailCloud).isConfigured);
}

void TstHalvicSecretStore::failedSaveLeavesNoStaleMarks_data()
{
    QTest::addColumn<QString>("group");
    QTest::newRow("without group") << QString();
    QTest::newRow("with group") << u"group.a"_s;
}

// Unlike a blank value, which changes nothing, a write the keychain refuses does reset both marks,
// even though the previous secret stays stored.
void TstHalvicSecretStore::failedSaveLeavesNoStaleMarks()
{
    QFETCH(QString, group);
    // An empty group in the data row stands for no group at all.
    auto s = store(group.isEmpty() ? std::nullopt : std::optional<QString>(group));
    s.save(u"old"_s, HalvicSecretKey::emailCloud);
    m_defaults->setValue(stateKey, u"valid"_s);
    m_defaults->setValue(dateKey, 1'700'000'000.0);
    m_keychain.setUnavailable(true);
    QVERIFY_THROWS_EXCEPTION(HalvicSecretStoreError, s.save(u"new"_s, HalvicSecretKey::emailCloud));
    // The marks spoke of the secret the user set out to replace.
    QCOMPARE(m_defaults->string(stateKey), u"unchecked"_s);
    QVERIFY(!m_defaults->contains(dateKey));
}

// The store trims its group and treats an empty result as none: "  \n" gives no group, " group.a "
// gives "group.a". A save with a blank group therefore lands in the entry without one.
void TstHalvicSecretStore::blankAccessGroupIsNoGroup()
{
    QVERIFY(!store(u"  \n"_s).accessGroup());
    QVERIFY(!store(QString()).accessGroup());
    QCOMPARE(store(u" group.a "_s).accessGroup(), u"group.a"_s);
    store(u"   "_s).save(u"v"_s, HalvicSecretKey::emailCloud);
    QCOMPARE(m_keychain.read({service, u"halvic_email_cloud_api_token"_s, QString()}), "v"_ba);
    // A bundle value that is not text, here the number 7, counts as absent. Text is passed on as
    // it is, " g " with its blanks, and the trimming is left to the store.
    QCOMPARE(HalvicKeychainAccessGroup::defaultIdentifier(Bundle({{u"HALVIC_KEYCHAIN_ACCESS_GROUP"_s, 7}})),
             std::nullopt);
    QCOMPARE(HalvicKeychainAccessGroup::defaultIdentifier(Bundle({{u"HALVIC_KEYCHAIN_ACCESS_GROUP"_s, u" g "_s}})),
             u" g "_s);
}

void TstHalvicSecretStore::removeClearsBothCopiesAndNeverFails()
{
    auto s = store(u"group.a"_s);
    s.remove(HalvicSecretKey::emailCloud); // nothing stored: silent
    QCOMPARE(m_defaults->string(stateKey), u"unchecked"_s);
    QVERIFY(!m_defaults->contains(dateKey));

    m_keychain.write({service, u"halvic_email_cloud_api_token"_s, QString()}, "legacy");
    m_keychain.write({service, u"halvic_email_cloud_api_token"_s, u"group.a"_s}, "shared");
    m_defaults->setValue(dateKey, 5.0);
    // As load() falls back to the copy without a group, its empty result below proves that both
    // copies are gone.
    s.remove(HalvicSecretKey::emailCloud);
    QVERIFY(!s.load(HalvicSecretKey::emailCloud));
    QVERIFY(!m_defaults->contains(dateKey));

    // With the keychain off, remove() still has to return without throwing; an exception here
    // would fail the test.
    m_keychain.setUnavailable(true);
    s.remove(HalvicSecretKey::emailCloud);
    QCOMPARE(m_defaults->string(stateKey), u"unchecked"_s);
}

void TstHalvicSecretStore::presenceReadsMarksStrictly_data()
{
    QTest::addColumn<QVariant>("state");
    QTest::addColumn<QVariant>("date");
    QTest::addColumn<QString>("expectedState");
    QTest::addColumn<bool>("hasDate");
    QTest::newRow("valid with date") << QVariant(u"valid"_s) << QVariant(1'700'000'000.5) << u"valid"_s << true;
    QTest::newRow("failed") << QVariant(u"failed"_s) << QVariant(1.0) << u"failed"_s << true;
    // The state is matched exactly, so "Valid" is not "valid" and reads as "unchecked".
    QTest::newRow("other letter case") << QVariant(u"Valid"_s) << QVariant() << u"unchecked"_s << false;
    // Zero and negative seconds count as no date, but a bad date leaves a good state standing.
    QTest::newRow("zero date") << QVariant(u"valid"_s) << QVariant(0.0) << u"valid"_s << false;
    QTest::newRow("negative date") << QVariant() << QVariant(-3.0) << u"unchecked"_s << false;
}

void TstHalvicSecretStore::presenceReadsMarksStrictly()
{
    QFETCH(QVariant, state);
    QFETCH(QVariant, date);
    QFETCH(QString, expectedState);
    QFETCH(bool, hasDate);
    // An invalid QVariant in the data row means that the key is not written, which is how a
    // missing mark is tested.
    if (state.isValid())
        m_defaults->setValue(stateKey, state);
    if (date.isValid())
        m_defaults->setValue(dateKey, date);
    const auto presence = store().presence(HalvicSecretKey::emailCloud);
    QCOMPARE(toRaw(presence.validationState), expectedState);
    QCOMPARE(presence.lastValidatedAt.has_value(), hasDate);
    if (hasDate)
        QCOMPARE(presence.lastValidatedAt->secondsSince1970(), date.toDouble());
    // The keychain is empty in each row, so even a "valid" mark must not make the secret count as
    // configured.
    QVERIFY(!presence.isConfigured);
    QCOMPARE(presence.maskedValue(), u"Needs Key"_s);
}

// With nothing stored, validate() does not throw: its future yields "failed" and the outcome is
// written to the defaults with the time. After a save the same call yields "valid".
void TstHalvicSecretStore::validateRecordsTheOutcome()
{
    auto s = store();
    const Date before = Date::now();
    auto future = s.validate(HalvicSecretKey::emailCloud);
    // waitForFinished() runs no event loop on this thread, so validate() must be able to finish
    // without one.
    future.waitForFinished();
    auto presence = future.result();
    QCOMPARE(presence.validationState, HalvicSecretValidationState::failed);
    QVERIFY(!presence.isConfigured);
    QVERIFY(presence.lastValidatedAt && *presence.lastValidatedAt >= before);
    QCOMPARE(m_defaults->string(stateKey), u"failed"_s);

    s.save(u"secret"_s, HalvicSecretKey::emailCloud);
    future = s.validate(HalvicSecretKey::emailCloud);
    future.waitForFinished();
    presence = future.result();
    QCOMPARE(presence.validationState, HalvicSecretValidationState::valid);
    QVERIFY(presence.isConfigured);
}

void TstHalvicSecretStore::errorTextsAndCoding()
{
    QCOMPARE(HalvicSecretStoreError::keychain(-25308).displayMessage(), u"Keychain returned status -25308."_s);
    const HalvicSecretPresence presence{HalvicSecretKey::emailCloud, true, std::nullopt,
                                        HalvicSecretValidationState::valid};
    const QJsonObject json = presence.toJson();
    // A missing date is left out of the JSON, and reading that JSON back gives an equal presence.
    // A missing validationState, as in the last check, is an error instead and gets no default.
    QVERIFY(!json.contains(u"lastValidatedAt"_s));
    QCOMPARE(json.value(u"key"_s).toString(), u"halvic_email_cloud_api_token"_s);
    QCOMPARE(HalvicSecretPresence::fromJson(json), presence);
    QVERIFY_THROWS_EXCEPTION(JsonDecodingError,
                             HalvicSecretPresence::fromJson(
                                 test::jsonValue(R"({"key":"halvic_email_cloud_api_token","isConfigured":true})")));
}

QTEST_GUILESS_MAIN(TstHalvicSecretStore)
#include "tst_HalvicSecretStore.moc"
