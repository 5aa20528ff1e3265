/*
 * Checks how the cloud settings are chosen from the process environment and the bundle, and how
 * the session bridge supplies tokens. The settings tests build both sources, pass them to load
 * with a launch argument list and compare one field of the result. That list decides whether the
 * environment counts at all, so the value tables pass kGated, while the gate test tries both
 * kinds. The gate warning is logged once, so the gate test relies on no earlier ungated read of an
 * override. The bridge tests install small providers and wait for the tokens they give.
 */
#include "AwaitTask.h"
#include "cloud/context/HalvicCloudConfiguration.h"
#include "cloud/context/HalvicCloudSessionBridge.h"
#include "foundation/Bundle.h"

#include <qcoro/qcorotask.h>

#include <QtTest/QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {
const QString kGate = u"--halvic-email-env-overrides"_s;
const QStringList kGated{u"halvic-email"_s, kGate};
const QStringList kUngated{u"halvic-email"_s};
const QString kWarning =
    u"Ignoring HALVIC_EMAIL_* environment overrides: launch arguments lack --halvic-email-env-overrides."_s;

// At file scope because qInstallMessageHandler takes a plain function pointer, so the counting
// lambda cannot capture anything.
int s_infoMessages = 0;

// The value is passed by value so that the coroutine frame owns it; a reference could dangle by
// the time the task is awaited.
QCoro::Task<std::optional<QString>> fixed(std::optional<QString> value)
{
    co_return value;
}
} // namespace

class TstHalvicCloudConfiguration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest drops this setting when a test function ends, so it has to be made again before each
    // one. Info messages do not trip it; a test that expects a warning must announce it with
    // ignoreMessage beforehand.
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void gateWarnsOnceAndOnlyForOverrides()
    {
        const Bundle bundle(QVariantMap{{u"HALVIC_EMAIL_BASE_URL"_s, u"https://bundle.example"_s}});
        // No HALVIC_EMAIL_ key: silence, and the one warning is still to come.
        QVERIFY(HalvicCloudEnvironmentOverrides::gatedEnvironment({{u"PATH"_s, u"/bin"_s}}, kUngated).isEmpty());

        const HalvicProcessEnvironment environment{{u"HALVIC_EMAIL_BASE_URL"_s, u"https://env.example"_s}};
        // Has to come before load. QtTest also fails the test when an announced message never
        // arrives, so this line proves that the warning is logged.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(kWarning));
        const auto config = HalvicCloudConfiguration::load(bundle, environment, kUngated);
        // Without the launch argument the environment address is dropped, which leaves the one
        // from the bundle.
        QCOMPARE(config.baseURL, QUrl(u"https://bundle.example"_s));
        // A second ungated read logs nothing.
        s_infoMessages = 0;
        // Takes the place of QtTest's own handler while the two silent reads run. The previous one
        // is put back before the count is compared, so that a failure is reported in the usual
        // way.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &, const QString &) { s_infoMessages += type == QtInfoMsg; });
        HalvicCloudConfiguration::load(bundle, environment, kUngated);
        // The argument followed by a value is not the argument.
        QVERIFY(HalvicCloudEnvironmentOverrides::gatedEnvironment(environment, {u"x"_s, kGate + u"=1"_s}).isEmpty());
        qInstallMessageHandler(previous);
        QCOMPARE(s_infoMessages, 0);

        QCOMPARE(HalvicCloudEnvironmentOverrides::gatedEnvironment(environment, kGated), environment);
    }

    // A key present in the environment beats the bundle, and the chosen text is checked only
    // afterwards. A text that fails the check leads to the production address, not to the next key
    // or source.
    void loadsBaseURL_data()
    {
        QTest::addColumn<QVariantMap>("bundle");
        QTest::addColumn<HalvicProcessEnvironment>("environment");
        QTest::addColumn<QUrl>("expected");
        const QUrl production = HalvicCloudConfiguration::defaultProductionBaseURL();
        QTest::newRow("nothing: production") << QVariantMap() << HalvicProcessEnvironment() << production;
        QTest::newRow("environment trimmed")
            << QVariantMap()
            << HalvicProcessEnvironment{{u"HALVIC_EMAIL_BASE_URL"_s, u"  https://env.example/base \n"_s}}
            << QUrl(u"https://env.example/base"_s);
        QTest::newRow("second environment key")
            << QVariantMap() << HalvicProcessEnvironment{{u"HALVIC_EMAIL_CLOUD_BASE_URL"_s, u"https://two.example"_s}}
            << QUrl(u"https://two.example"_s);
        // Presence of the key is what counts: the empty text is chosen, yields no address, and the
        // bundle is not consulted.
        QTest::newRow("empty environment value wins over bundle")
            << QVariantMap{{u"HALVIC_EMAIL_BASE_URL"_s, u"https://bundle.example"_s}}
            << HalvicProcessEnvironment{{u"HALVIC_EMAIL_BASE_URL"_s, QString()}} << production;
        // 42 is not a string, so the first key is passed over and the second one supplies the
        // address.
        QTest::newRow("bundle number skipped")
            << QVariantMap{{u"HALVIC_EMAIL_BASE_URL"_s, 42},
                           {u"HALVIC_EMAIL_CLOUD_BASE_URL"_s, u"https://b2.example"_s}}
            << HalvicProcessEnvironment() << QUrl(u"https://b2.example"_s);
        // The blank in the host makes the URL invalid. The first key has already won by then, so
        // the good address under the second key stays unused.
        QTest::newRow("unparsable: production, no next key")
            << QVariantMap()
            << HalvicProcessEnvironment{{u"HALVIC_EMAIL_BASE_URL"_s, u"https://bad host"_s},
                                        {u"HALVIC_EMAIL_CLOUD_BASE_URL"_s, u"https://ok.example"_s}}
            << production;
        QTest::newRow("plain http elsewhere refused")
            << QVariantMap() << HalvicProcessEnvironment{{u"HALVIC_EMAIL_BASE_URL"_s, u"http://cloud.example"_s}}
            << production;
        // A loopback address may use plain http when it comes from the environment. The next row
        // shows that the bundle does not get this exception.
        QTest::newRow("plain http loopback through the gate")
            << QVariantMap() << HalvicProcessEnvironment{{u"HALVIC_EMAIL_BASE_URL"_s, u"http://127.0.0.1:8080/"_s}}
            << QUrl(u"http://127.0.0.1:8080/"_s);
        QTest::newRow("plain http loopback from the bundle refused")
            << QVariantMap{{u"HALVIC_EMAIL_BASE_URL"_s, u"http://localhost:8080/"_s}} << HalvicProcessEnvironment()
            << production;
    }

    void loadsBaseURL()
    {
        QFETCH(QVariantMap, bundle);
        QFETCH(HalvicProcessEnvironment, environment);
        QFETCH(QUrl, expected);
        // Rows are recognised by the start of their names, so renaming a refused row here would
        // leave its warning unannounced and fail the test. The unparsable row is not listed
        // because it falls back without a warning.
        if (QByteArray(QTest::currentDataTag()).startsWith("plain http elsewhere")
            || QByteArray(QTest::currentDataTag()).startsWith("plain http loopback from"))
            QTest::ignoreMessage(QtWarningMsg, "Ignoring a cloud base URL that is not https.");
        QCOMPARE(HalvicCloudConfiguration::load(Bundle(bundle), environment, kGated).baseURL, expected);
    }

    void loadsPageLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << u"50"_s << qint64(50);
        QTest::newRow("plus sign") << u"+50"_s << qint64(50);
        // Numbers that parse are clamped to 1 to 200: 0 and -7 become 1, and 500 becomes 200.
        QTest::newRow("zero") << u"0"_s << qint64(1);
        QTest::newRow("negative") << u"-7"_s << qint64(1);
        QTest::newRow("above maximum") << u"500"_s << qint64(200);
        // Unlike the base URL, this text is not trimmed. Text that is not a number gives the
        // default of 200, the same value as the upper bound.
        QTest::newRow("leading blank") << u" 50"_s << qint64(200);
        QTest::newRow("letters") << u"fifty"_s << qint64(200);
        QTest::newRow("sign alone") << u"-"_s << qint64(200);
        QTest::newRow("overflow") << u"99999999999999999999"_s << qint64(200);
        QTest::newRow("empty") << QString() << qint64(200);
    }

    void loadsPageLimit()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        const HalvicProcessEnvironment environment{{u"HALVIC_EMAIL_PAGE_LIMIT"_s, text}};
        QCOMPARE(HalvicCloudConfiguration::load(Bundle({}), environment, kGated).defaultLimit, expected);
        // The same text from the bundle; a number there is not a string and is ignored.
        QCOMPARE(
            HalvicCloudConfiguration::load(Bundle({{u"HALVIC_EMAIL_PAGE_LIMIT"_s, text}}), {}, kGated).defaultLimit,
            expected);
        // The number 50 would be a valid limit as text; stored as a number it leaves the default
        // of 200 in place.
        QCOMPARE(HalvicCloudConfiguration::load(Bundle({{u"HALVIC_EMAIL_PAGE_LIMIT"_s, 50}}), {}, kGated).defaultLimit,
                 qint64(200));
    }

    void loadsTokenOnlyFromEnvironment()
    {
        const Bundle bundle({{u"HALVIC_EMAIL_API_TOKEN"_s, u"from-bundle"_s}});
        QCOMPARE(HalvicCloudConfiguration::load(bundle, {}, kGated).bearerToken, std::nullopt);
        // The first key is present but blank after trimming, which settles the result as no token;
        // the usable value under the second key is not reached.
        const HalvicProcessEnvironment blankFirst{{u"HALVIC_EMAIL_API_TOKEN"_s, u"  \n"_s},
                                                  {u"HALVIC_EMAIL_CLOUD_API_TOKEN"_s, u"second"_s}};
        QCOMPARE(HalvicCloudConfiguration::load(bundle, blankFirst, kGated).bearerToken, std::nullopt);
        const HalvicProcessEnvironment secondOnly{{u"HALVIC_EMAIL_CLOUD_API_TOKEN"_s, u" second\n"_s}};
        QCOMPARE(HalvicCloudConfiguration::load(bundle, secondOnly, kGated).bearerToken, u"second"_s);
    }

    void initialiserNormalises()
    {
        // The constructor normalises too, so a configuration built without load keeps the same
        // rules: tokens are trimmed, a blank one becomes nullopt, and 1000 and -3 are clamped to
        // 200 and 1.
        const HalvicCloudConfiguration config(QUrl(u"https://x.example"_s), u"\n"_s, 1000);
        QCOMPARE(config.bearerToken, std::nullopt);
        QCOMPARE(config.defaultLimit, qint64(200));
        QCOMPARE(HalvicCloudConfiguration(std::nullopt, u" t "_s, -3).bearerToken, u"t"_s);
        QCOMPARE(HalvicCloudConfiguration(std::nullopt, u" t "_s, -3).defaultLimit, qint64(1));
    }

    void isEnabledNeedsTokenOrSignedInProvider()
    {
        HalvicCloudSessionBridge bridge;
        const HalvicCloudConfiguration noToken(QUrl(u"https://x.example"_s), std::nullopt, 50);
        QVERIFY(!noToken.isEnabled(bridge));
        // An installed provider is not enough by itself; the bridge must also be marked as signed
        // in.
        bridge.install([] { return fixed(u"t"_s); });
        QVERIFY(!noToken.isEnabled(bridge));
        bridge.setSignedIn(true);
        QVERIFY(noToken.isEnabled(bridge));
        QVERIFY(
            HalvicCloudConfiguration(QUrl(u"https://x.example"_s), u"t"_s, 50).isEnabled(HalvicCloudSessionBridge()));
        // Without a base URL the result is false, even with a token and a signed-in bridge
        // together.
        QVERIFY(!HalvicCloudConfiguration(std::nullopt, u"t"_s, 50).isEnabled(bridge));
    }

    void bridgeHoldsProviderAndFlag()
    {
        HalvicCloudSessionBridge bridge;
        QCOMPARE(test::awaitTask(bridge.sessionToken()), std::nullopt);
        bridge.install([] { return fixed(u" raw \n"_s); });
        QCOMPARE(test::awaitTask(bridge.sessionToken()), u" raw \n"_s); // trimming is the caller's business
        bridge.setSignedIn(true);
        // Replacing the provider leaves the signed-in flag as it was, even though the new provider
        // has no token to give.
        bridge.install([] { return fixed(std::nullopt); });
        QVERIFY(bridge.isSignedIn());
        QCOMPARE(test::awaitTask(bridge.sessionToken()), std::nullopt);

        // With no co_return in its body this lambda is an ordinary function, so it throws while
        // being called, before a task exists. The bridge lets the error through and keeps the
        // provider installed.
        bridge.install([]() -> QCoro::Task<std::optional<QString>> { throw std::runtime_error("provider failed"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::awaitTask(bridge.sessionToken()));
        QVERIFY(bridge.isInstalled());

        // A provider that reads the bridge while it is called must not deadlock.
        bridge.install(
            [&bridge]() -> QCoro::Task<std::optional<QString>> { co_return bridge.isSignedIn() ? u"in"_s : u"out"_s; });
        QCOMPARE(test::awaitTask(bridge.sessionToken()), u"in"_s);

        // Uninstalling clears the signed-in flag along with the provider, in contrast to install,
        // which keeps the flag.
        bridge.uninstall();
        QVERIFY(!bridge.isInstalled());
        QVERIFY(!bridge.isSignedIn());
        // The work on the local bridge has not touched the shared instance.
        QVERIFY(!HalvicCloudSessionBridge::shared().isInstalled());
    }
};

// Creates a QCoreApplication without any GUI. The .moc include below is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstHalvicCloudConfiguration)
#include "tst_HalvicCloudConfiguration.moc"
