/*
 * Checks the keychain both without a session bus, where a read has to report Unavailable, and
 * against a running secret service, where a secret is written, replaced and removed. The second
 * test is skipped outside CI when no service answers.
 */
#include "keychain/SecretServiceKeychain.h"

#include "SkipOutsideCI.h"
#include "crypto/Crypto.h"
#include "foundation/Uuid.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

/// Restores an environment variable when the test leaves its scope.
class ScopedUnset
{
public:
    explicit ScopedUnset(const char *name)
        : m_name(name)
        , m_value(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        qunsetenv(name);
    }
    ~ScopedUnset()
    {
        if (m_wasSet)
            qputenv(m_name, m_value);
    }

private:
    // The pointer is kept, not the text, so the name has to outlive the object; the callers pass
    // literals.
    const char *m_name;
    QByteArray m_value;
    bool m_wasSet;
};

} // namespace

class TstSecretServiceKeychain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missingSessionBusIsUnavailable();
    void storesReplacesAndRemovesBinarySecrets();

private:
    // A new account name for each call keeps an item left by an earlier run from being found.
    KeychainItem freshItem() const { return KeychainItem{u"org.halvic.tests.keychain"_s, newUuidString(), {}}; }
};

void TstSecretServiceKeychain::missingSessionBusIsUnavailable()
{
    // Both variables go before the keychain is made and come back when the test ends, also when a
    // failed check returns early.
    ScopedUnset bus("DBUS_SESSION_BUS_ADDRESS");
    ScopedUnset runtime("XDG_RUNTIME_DIR");
    SecretServiceKeychain keychain;
    try {
        keychain.read(freshItem());
        QFAIL("a read without any secret service succeeded");
    } catch (const KeychainError &error) {
        QCOMPARE(error.kind(), KeychainError::Kind::Unavailable);
    }
    QVERIFY_THROWS_EXCEPTION(KeychainError, keychain.write(freshItem(), "secret"));
}

void TstSecretServiceKeychain::storesReplacesAndRemovesBinarySecrets()
{
    if (!SecretServiceKeychain::hasSessionBus())
        HALVIC_SKIP_OUTSIDE_CI(
            "needs a session bus with a secret service: run through tests/support/private-keyring-session.sh");
    SecretServiceKeychain keychain(std::chrono::seconds(10));
    const KeychainItem item = freshItem();
    try {
        QCOMPARE(keychain.read(item), std::nullopt);
    } catch (const KeychainError &error) {
        HALVIC_SKIP_OUTSIDE_CI(qPrintable(u"the secret service does not answer: "_s + QString::fromUtf8(error.what())));
    }

    // 33 bytes ending in a zero: storage that treated the secret as a C string would lose the end.
    const QByteArray key = crypto::randomBytes(32) + QByteArray(1, '\0');
    keychain.write(item, key);
    QCOMPARE(keychain.read(item), std::optional<QByteArray>(key));
    QCOMPARE(keychain.read(KeychainItem{item.service, item.account, u"other-group"_s}), std::nullopt);

    keychain.write(item, "replaced");
    QCOMPARE(keychain.read(item), std::optional<QByteArray>("replaced"));
    QVERIFY(keychain.remove(item));
    // A second removal reports false and does not throw.
    QVERIFY(!keychain.remove(item));
    QCOMPARE(keychain.read(item), std::nullopt);
}

QTEST_GUILESS_MAIN(TstSecretServiceKeychain)
#include "tst_SecretServiceKeychain.moc"
