/*
 * Checks that the app model decodes from JSON strictly and encodes back to a stable form. One
 * valid document serves as the base: the round trip test reads it as it stands, and the failure
 * test spoils one value of it per row and expects the whole decode to throw with the path of that
 * value. What the decoder tolerates is checked as well: repeated ids, a null or absent optional
 * URL, an unknown key and empty lists.
 */
#include "TestSupport.h"
#include "app-core/shell/NativeAppModel.h"
#include "json/JsonDecodingError.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// Builds a new object on each call, so a test may change its copy. Several details are there on
// purpose: two work items share an id, the screenshot's imageURL is null, the comparison item has
// no sourceURL, and "version" is a key the model does not keep. The failure rows also rely on
// "statuses", "workItems" and "screenshotItems" having a first item.
QJsonObject validModel()
{
    // Plain literals: moc cannot read multi-line raw strings.
    return test::jsonValue(
               "{"
               "\"identity\": "
               "{\"product\":\"email\",\"platform\":\"macOS\",\"bundleIdentifier\":\"com.halvicworks.email.mac\","
               "\"appGroupIdentifier\":\"group.com.halvicworks.halvic\"},"
               "\"workspaceName\":\"Home\",\"headline\":\"H\",\"detail\":\"D\","
               "\"statuses\":[{\"id\":\"s\",\"title\":\"t\",\"value\":\"v\",\"detail\":\"d\",\"accent\":\"green\"}],"
               "\"workItems\":[{\"id\":\"w\",\"title\":\"t\",\"subtitle\":\"s\",\"detail\":\"d\",\"bucket\":\"b\","
               "\"accent\":\"amber\"},"
               "{\"id\":\"w\",\"title\":\"same "
               "id\",\"subtitle\":\"s\",\"detail\":\"d\",\"bucket\":\"b\",\"accent\":\"slate\"}],"
               "\"capabilities\":[{\"id\":\"c\",\"title\":\"t\",\"detail\":\"d\",\"accent\":\"blue\"}],"
               "\"primaryActionTitle\":\"Go\",\"acceptanceActionTitle\":\"Accept\","
               "\"screenshotItems\":[{\"id\":\"p\",\"title\":\"t\",\"subtitle\":\"s\",\"detail\":\"d\",\"imageURL\":"
               "null,"
               "\"sourceURL\":\"https://example.org/p\",\"accent\":\"blue\"}],"
               "\"comparisonItems\":[{\"id\":\"k\",\"title\":\"t\",\"subtitle\":\"s\",\"primaryValue\":\"a\","
               "\"comparisonValue\":\"b\","
               "\"evidence\":\"e\",\"accent\":\"blue\"}],"
               "\"version\": 3"
               "}")
        .toObject();
}

} // namespace

class TstNativeAppModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decodesAndRoundTrips();
    void emptyListsRoundTrip();
    void oneBadValueFailsTheWholeModel_data();
    void oneBadValueFailsTheWholeModel();
};

void TstNativeAppModel::decodesAndRoundTrips()
{
    const NativeAppModel model = NativeAppModel::fromJson(validModel());
    QCOMPARE(model.workItems.size(), 2); // ids are not checked for uniqueness
    QCOMPARE(model.workItems.at(1).accent, HalvicAccent::slate);
    QVERIFY(!model.screenshotItems.first().imageURL); // null reads as absent
    QVERIFY(!model.comparisonItems.first().sourceURL);

    const QJsonObject encoded = model.toJson();
    // An absent optional is left out of the output rather than written as null, whether the input
    // had null, as for imageURL, or no key at all, as for sourceURL.
    QVERIFY(!encoded.value(u"comparisonItems"_s).toArray().first().toObject().contains(u"sourceURL"_s));
    QVERIFY(!encoded.value(u"screenshotItems"_s).toArray().first().toObject().contains(u"imageURL"_s));
    QVERIFY(!encoded.contains(u"version"_s));
    const NativeAppModel again = NativeAppModel::fromJson(encoded);
    // The second encoding is compared with the first, not with the input, which still has the null
    // imageURL and the "version" key that encoding drops.
    QCOMPARE(again.toJson(), encoded);
    QCOMPARE(again.identity.id(), u"com.halvicworks.email.mac"_s);
}

void TstNativeAppModel::emptyListsRoundTrip()
{
    NativeAppModel model;
    // The identity is set because decoding checks it too: an unknown platform, for one, fails the
    // whole model.
    model.identity = HalvicAppIdentity::delvanMac;
    const QJsonObject encoded = model.toJson();
    // An empty list must be written as an empty array. If the key were left out, value() would
    // give undefined, which does not equal an empty array.
    for (const QString &key :
         {u"statuses"_s, u"workItems"_s, u"capabilities"_s, u"screenshotItems"_s, u"comparisonItems"_s})
        QCOMPARE(encoded.value(key), QJsonValue(QJsonArray()));
    const NativeAppModel decoded = NativeAppModel::fromJson(encoded);
    QVERIFY(decoded.statuses.isEmpty() && decoded.comparisonItems.isEmpty());
    QCOMPARE(decoded.identity.product, HalvicProduct::delvan);
}

void TstNativeAppModel::oneBadValueFailsTheWholeModel_data()
{
    QTest::addColumn<QString>("list"); // empty: a top-level key
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
    QTest::addColumn<QString>("path");
    // Accent names match by exact case: the fixture's "green" decodes and "Green" does not.
    QTest::newRow("capitalised accent") << u"statuses"_s << u"accent"_s << QJsonValue(u"Green"_s)
                                        << u"statuses[0].accent"_s;
    // An unknown accent is an error and is not replaced by a default.
    QTest::newRow("colour outside the four")
        << u"statuses"_s << u"accent"_s << QJsonValue(u"red"_s) << u"statuses[0].accent"_s;
    // A screenshot must have its sourceURL, although a comparison item may go without one.
    QTest::newRow("screenshot without source")
        << u"screenshotItems"_s << u"sourceURL"_s << QJsonValue(QJsonValue::Undefined)
        << u"screenshotItems[0].sourceURL"_s;
    // A number is not converted to text.
    QTest::newRow("bucket of the wrong type")
        << u"workItems"_s << u"bucket"_s << QJsonValue(3) << u"workItems[0].bucket"_s;
    QTest::newRow("missing acceptance title")
        << QString() << u"acceptanceActionTitle"_s << QJsonValue(QJsonValue::Undefined) << u"acceptanceActionTitle"_s;
    QTest::newRow("null workspace name") << QString() << u"workspaceName"_s << QJsonValue(QJsonValue::Null)
                                         << u"workspaceName"_s;
    // The other three identity keys are present, so the platform is the one thing wrong and the
    // path must lead into the nested object.
    QTest::newRow("identity of no platform") << QString() << u"identity"_s
                                             << QJsonValue(QJsonObject{{u"product"_s, u"email"_s},
                                                                       {u"platform"_s, u"android"_s},
                                                                       {u"bundleIdentifier"_s, u"a"_s},
                                                                       {u"appGroupIdentifier"_s, u"b"_s}})
                                             << u"identity.platform"_s;
}

void TstNativeAppModel::oneBadValueFailsTheWholeModel()
{
    QFETCH(QString, list);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, path);
    QJsonObject model = validModel();
    // Spoils one key of the given object, which is either the model itself or the first item of a
    // list. An undefined value stands for removal, which is a different case from inserting null.
    auto apply = [&](QJsonObject &object) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
    };
    if (list.isEmpty()) {
        apply(model);
    } else {
        // Qt's JSON containers are values, so the array and its first item are copies. The changed
        // item has to be put back into the array and the array into the model; otherwise the model
        // would stay valid and decode.
        QJsonArray items = model.value(list).toArray();
        QJsonObject first = items.first().toObject();
        apply(first);
        items.replace(0, first);
        model.insert(list, items);
    }
    try {
        NativeAppModel::fromJson(model);
        // Reached only when nothing was thrown; QFAIL records the failure and returns from the
        // test.
        QFAIL("the model must not decode");
    } catch (const JsonDecodingError &error) {
        // The path has to name the exact spot, such as statuses[0].accent; the index is 0 because
        // the first item is the one changed.
        QCOMPARE(error.path(), path);
    }
}

QTEST_GUILESS_MAIN(TstNativeAppModel)
#include "tst_NativeAppModel.moc"
