/*
 * Pins the exact strings and tables behind the app identities, then two behaviours built on them:
 * choosing the release feed's address and decoding an identity from JSON. Most tests are driven by
 * rows, where a column holds the expected outcome and also selects which checks run. Feed
 * addresses are asked for with a Bundle built in the test, so the configured value is under each
 * row's control.
 */
#include "TestSupport.h"
#include "app-core/identity/HalvicAppIdentity.h"
#include "foundation/Bundle.h"
#include "json/JsonDecodingError.h"

#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

// Qt Test pairs a slot with its _data slot by name and runs it once per row, so the two must be
// renamed together.
class TstHalvicAppIdentity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void productRawValuesAreExact_data();
    void productRawValuesAreExact();
    void productTable();
    void identitiesAndDerivedValues_data();
    void identitiesAndDerivedValues();
    void manifestOverride_data();
    void manifestOverride();
    void codingRoundTripsAndRefusesBadObjects_data();
    void codingRoundTripsAndRefusesBadObjects();
};

void TstHalvicAppIdentity::productRawValuesAreExact_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<int>("expected"); // -1: no product
    QTest::newRow("email") << u"email"_s << int(HalvicProduct::email);
    QTest::newRow("vettor") << u"vettor"_s << int(HalvicProduct::vettor);
    QTest::newRow("delvan") << u"delvan"_s << int(HalvicProduct::delvan);
    // Matching is exact: a change of case or a leading space already makes the raw value unknown.
    QTest::newRow("capitalised") << u"Email"_s << -1;
    QTest::newRow("padded") << u" email"_s << -1;
    QTest::newRow("empty") << QString() << -1;
}

void TstHalvicAppIdentity::productRawValuesAreExact()
{
    QFETCH(QString, raw);
    QFETCH(int, expected);
    const auto product = fromRaw<HalvicProduct>(raw);
    // An empty optional is mapped to -1 so that both outcomes compare as one int; this relies on
    // no product having the value -1.
    QCOMPARE(product ? int(*product) : -1, expected);
    if (product)
        QCOMPARE(toRaw(*product), raw);
}

void TstHalvicAppIdentity::productTable()
{
    using namespace HalvicProducts;
    // List comparison includes order, so reordering the products fails here as well as adding one.
    QCOMPARE(allCases(), (QList<HalvicProduct>{HalvicProduct::email, HalvicProduct::vettor, HalvicProduct::delvan}));
    QCOMPARE(displayName(HalvicProduct::email), u"halvic email"_s);
    QCOMPARE(displayName(HalvicProduct::vettor), u"Halvic Vettor"_s);
    QCOMPARE(shortName(HalvicProduct::delvan), u"Delvan"_s);
    QCOMPARE(workspaceFolderName(HalvicProduct::vettor), u"vettor"_s);
    QCOMPARE(accent(HalvicProduct::email), HalvicAccent::blue);
    QCOMPARE(accent(HalvicProduct::vettor), HalvicAccent::slate);
    QCOMPARE(accent(HalvicProduct::delvan), HalvicAccent::blue);
    QCOMPARE(fromRaw<HalvicAccent>(u"amber"_s), HalvicAccent::amber);
    QVERIFY(!fromRaw<HalvicAccent>(u"red"_s));
    QCOMPARE(fromRaw<HalvicAppPlatform>(u"iOS"_s), HalvicAppPlatform::iOS);
    // Differs from the accepted "iOS" only in case.
    QVERIFY(!fromRaw<HalvicAppPlatform>(u"ios"_s));
}

void TstHalvicAppIdentity::identitiesAndDerivedValues_data()
{
    QTest::addColumn<HalvicAppIdentity>("identity");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("releaseAppId");
    QTest::addColumn<QString>("feedPath");
    QTest::addColumn<bool>("hasCompanion");
    QTest::newRow("emailMac") << HalvicAppIdentity::emailMac << u"com.halvicworks.email.mac"_s << u"halvic-email"_s
                              << u"/releases/halvic-email/latest/release.json"_s << true;
    // Shares its release id and feed path with emailMac; only the bundle identifier and the
    // missing companion tell the rows apart.
    QTest::newRow("emailIOS") << HalvicAppIdentity::emailIOS << u"com.halvicworks.email.ios"_s << u"halvic-email"_s
                              << u"/releases/halvic-email/latest/release.json"_s << false;
    QTest::newRow("vettorMac") << HalvicAppIdentity::vettorMac << u"com.halvicworks.vettor.mac"_s << u"halvic-vettor"_s
                               << u"/releases/halvic-vettor/latest/release.json"_s << false;
    QTest::newRow("delvanMac") << HalvicAppIdentity::delvanMac << u"com.halvicworks.delvan.mac"_s << u"halvic-delvan"_s
                               << u"/releases/halvic-delvan/latest/release.json"_s << false;
}

void TstHalvicAppIdentity::identitiesAndDerivedValues()
{
    QFETCH(HalvicAppIdentity, identity);
    QFETCH(QString, id);
    QFETCH(QString, releaseAppId);
    QFETCH(QString, feedPath);
    QFETCH(bool, hasCompanion);
    QCOMPARE(identity.id(), id);
    QCOMPARE(identity.appGroupIdentifier, u"group.com.halvicworks.halvic"_s);
    QCOMPARE(identity.releaseAppId(), releaseAppId);
    // An empty bundle configures no override, so this is the built-in address. Only its scheme and
    // path are compared, which leaves the host free to change.
    const QUrl feed = identity.releaseManifestURL(Bundle({}));
    QCOMPARE(feed.scheme(), u"https"_s);
    QCOMPARE(feed.path(), feedPath);
    // QCOMPARE leaves the test on a mismatch, so the dereferences below are reached only when the
    // optional holds a value.
    QCOMPARE(identity.companionInstallURL().has_value(), hasCompanion);
    if (hasCompanion) {
        QCOMPARE(identity.companionInstallURL()->scheme(), u"https"_s);
        // The path is fixed to the email product because emailMac is the only row with a
        // companion; a second such row would need a column for it.
        QCOMPARE(identity.companionInstallURL()->path(), u"/api/downloads/apple/halvic-email/ios"_s);
    }
}

void TstHalvicAppIdentity::manifestOverride_data()
{
    QTest::addColumn<QVariant>("configured");
    QTest::addColumn<bool>("usesOverride");
    // The query is there to show that the override is kept whole: the test compares the complete
    // URL, "?x=1" included.
    QTest::newRow("https url") << QVariant(u"https://feed.example.org/custom.json?x=1"_s) << true;
    // A value that is not a string must be passed over, not turned into the text "42".
    QTest::newRow("number") << QVariant(42) << false;
    QTest::newRow("empty string") << QVariant(QString()) << false;
    QTest::newRow("not a url") << QVariant(u"::::"_s) << false;
    // The feed decides what the user is offered to download: only https is trusted.
    QTest::newRow("plain http") << QVariant(u"http://feed.example.org/release.json"_s) << false;
    QTest::newRow("file") << QVariant(u"file:///tmp/release.json"_s) << false;
}

void TstHalvicAppIdentity::manifestOverride()
{
    QFETCH(QVariant, configured);
    QFETCH(bool, usesOverride);
    const Bundle bundle({{u"HALVIC_RELEASE_MANIFEST_URL"_s, configured}});
    // Two products are tried because one configured address replaces the feed of either, while the
    // fallback differs by product.
    for (const auto &identity : {HalvicAppIdentity::emailMac, HalvicAppIdentity::delvanMac}) {
        const QUrl feed = identity.releaseManifestURL(bundle);
        // With an override the feed must equal the configured text; otherwise it must equal what
        // the same identity gives for an empty bundle, so a rejected value leaves no trace.
        if (usesOverride)
            QCOMPARE(feed.toString(), configured.toString());
        else
            QCOMPARE(feed, identity.releaseManifestURL(Bundle({})));
    }
}

void TstHalvicAppIdentity::codingRoundTripsAndRefusesBadObjects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("failingPath"); // empty: decodes
    // Must describe emailMac exactly, since the test compares the decoded id and the encoded
    // object with that identity.
    QTest::newRow("valid")
        << R"({"product":"email","platform":"macOS","bundleIdentifier":"com.halvicworks.email.mac","appGroupIdentifier":"group.com.halvicworks.halvic"})"_ba
        << QString();
    // Each failing row has a single fault, with the other fields present as strings, so the
    // reported path can only be the faulty key.
    QTest::newRow("unknown platform")
        << R"({"product":"email","platform":"android","bundleIdentifier":"a","appGroupIdentifier":"b"})"_ba
        << u"platform"_s;
    QTest::newRow("unknown product")
        << R"({"product":"Email","platform":"macOS","bundleIdentifier":"a","appGroupIdentifier":"b"})"_ba
        << u"product"_s;
    // For an absent key the error's path names the key that was expected.
    QTest::newRow("missing group") << R"({"product":"email","platform":"macOS","bundleIdentifier":"a"})"_ba
                                   << u"appGroupIdentifier"_s;
}

void TstHalvicAppIdentity::codingRoundTripsAndRefusesBadObjects()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, failingPath);
    const QJsonValue value = test::jsonValue(json);
    if (failingPath.isEmpty()) {
        const auto identity = HalvicAppIdentity::fromJson(value);
        QCOMPARE(identity.id(), HalvicAppIdentity::emailMac.id());
        // Comparing JSON values ignores key order, so this checks the set of keys and their
        // values, not the written bytes.
        QCOMPARE(QJsonValue(HalvicAppIdentity::emailMac.toJson()), value);
        return;
    }
    try {
        HalvicAppIdentity::fromJson(value);
        // Reached only when decoding did not throw. An exception of another type is not caught
        // below and fails the test too.
        QFAIL("decoding should fail");
    } catch (const JsonDecodingError &error) {
        QCOMPARE(error.path(), failingPath);
    }
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included after it because
// the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TstHalvicAppIdentity)
#include "tst_HalvicAppIdentity.moc"
