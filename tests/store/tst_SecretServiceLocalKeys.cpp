// Owner keys in the desktop's real secret service, used at once from pool threads and the GUI
// thread as the signed-in app uses them: each part of the app holds a keychain of its own. Run by
// tests/support/private-keyring-session.sh, which gives it a private session bus and an unlocked
// gnome-keyring.

#include "PoolWork.h"
#include "SkipOutsideCI.h"
#include "core/store/EmailLocalEncryption.h"
#include "foundation/Uuid.h"
#include "keychain/SecretServiceKeychain.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include <atomic>
#include <mutex>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

constexpr int poolWorkers = 6;
constexpr auto callTimeout = std::chrono::seconds(20);

/// What one pool worker did, read by the GUI thread once every worker has ended.
struct WorkerResult
{
    QList<QByteArray> sealed;
    QString failure;
};

/// The GUI thread's own use of the secret store while the pool works: a session item written and
/// read back, as the sign-in keeps its session.
QString guiRoundTrip(SecretServiceKeychain &keychain, const KeychainItem &item, int round)
{
    const QByteArray value = "session-" + QByteArray::number(round);
    try {
        keychain.write(item, value);
        const auto read = keychain.read(item);
        if (read != std::optional<QByteArray>(value))
            return u"the GUI thread read back %1"_s.arg(QString::fromLatin1(read.value_or("nothing")));
    } catch (const std::exception &error) {
        return u"the GUI thread's call failed: "_s + QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class TstSecretServiceLocalKeys : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void creatorsOnPoolThreadsShareOneKey();
    void poolAndGuiThreadsReadAndWriteTogether();

private:
    QString markerPath(const QString &owner) const
    {
        return m_dir.filePath(u"protected-"_s + EmailLocalEncryption::ownerHash(owner) + u"/key-required-v1"_s);
    }
    std::unique_ptr<EmailLocalEncryption> encryptionOf(const QString &owner) const
    {
        return std::make_unique<EmailLocalEncryption>(
            owner, QUrl::fromLocalFile(markerPath(owner)),
            std::make_shared<EmailKeychainLocalKeys>(std::make_shared<SecretServiceKeychain>(callTimeout)));
    }
    /// Runs `work(worker)` on `poolWorkers` pool threads at once while the GUI thread keeps using
    /// the secret store itself; returns what each worker did.
    QList<WorkerResult> runOnPoolWithGuiCalls(const std::function<void(int, WorkerResult &)> &work);
    void removeOwnerKey(const QString &owner);

    QTemporaryDir m_dir;
    QStringList m_owners;
};

void TstSecretServiceLocalKeys::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (!SecretServiceKeychain::hasSessionBus())
        HALVIC_SKIP_OUTSIDE_CI(
            "needs a session bus with a secret service: run through tests/support/private-keyring-session.sh");
    SecretServiceKeychain keychain(callTimeout);
    // A secret service that does not answer here would make every case below fail for that reason alone.
    QCOMPARE(keychain.read(KeychainItem{u"org.halvic.tests.keychain"_s, newUuidString(), {}}), std::nullopt);
}

void TstSecretServiceLocalKeys::cleanup()
{
    test::finishPoolWork();
    for (const QString &owner : std::exchange(m_owners, {}))
        removeOwnerKey(owner);
}

void TstSecretServiceLocalKeys::removeOwnerKey(const QString &owner)
{
    SecretServiceKeychain(callTimeout).remove(EmailKeychainLocalKeys::ownerKeyQuery(owner));
}

QList<WorkerResult>
TstSecretServiceLocalKeys::runOnPoolWithGuiCalls(const std::function<void(int, WorkerResult &)> &work)
{
    QList<WorkerResult> results(poolWorkers);
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    // A pool of the test's own with a thread for every worker: the shared pool has only as many
    // threads as the process has cores, and on two cores the first workers would wait at the start
    // line below for ever for workers that never get a thread.
    QThreadPool workers;
    workers.setMaxThreadCount(poolWorkers);
    for (int worker = 0; worker < poolWorkers; ++worker) {
        workers.start([&, worker] {
            ++started;
            // Every worker starts its calls together, so that they meet in the secret store.
            while (started.load() < poolWorkers)
                std::this_thread::yield();
            try {
                work(worker, results[worker]);
            } catch (const std::exception &error) {
                results[worker].failure = QString::fromUtf8(error.what());
            }
            ++finished;
        });
    }

    SecretServiceKeychain guiKeychain(callTimeout);
    const KeychainItem session{u"org.halvic.tests.session"_s, newUuidString(), {}};
    int round = 0;
    QString guiFailure;
    while (finished.load() < poolWorkers) {
        if (guiFailure.isEmpty())
            guiFailure = guiRoundTrip(guiKeychain, session, round++);
        QCoreApplication::processEvents();
    }
    workers.waitForDone();
    test::finishPoolWork();
    guiKeychain.remove(session);
    if (!guiFailure.isEmpty())
        qWarning("%s", qPrintable(guiFailure));
    [&] { QVERIFY2(guiFailure.isEmpty(), qPrintable(guiFailure)); }();
    return results;
}

void TstSecretServiceLocalKeys::creatorsOnPoolThreadsShareOneKey()
{
    // A fresh owner: every worker's first sealing finds no key and goes to create one, as the first
    // mail change of a new profile does from several places at once.
    const QString owner = u"owner-"_s + newUuidString();
    m_owners << owner;
    const auto results = runOnPoolWithGuiCalls([&](int worker, WorkerResult &result) {
        const auto encryption = encryptionOf(owner);
        for (int index = 0; index < 3; ++index)
            result.sealed << encryption->seal("worker " + QByteArray::number(worker), u"draft"_s, u"d%1"_s.arg(worker),
                                              u"a"_s);
    });
    QVERIFY(!QTest::currentTestFailed());

    const auto stored = SecretServiceKeychain(callTimeout).read(EmailKeychainLocalKeys::ownerKeyQuery(owner));
    QVERIFY(stored);
    QCOMPARE(stored->size(), 32);
    // One key sealed everything: each worker's data opens under a keychain that only reads.
    const auto reader = encryptionOf(owner);
    for (int worker = 0; worker < poolWorkers; ++worker) {
        QVERIFY2(results[worker].failure.isEmpty(), qPrintable(results[worker].failure));
        QCOMPARE(results[worker].sealed.size(), 3);
        for (const QByteArray &sealed : results[worker].sealed)
            QCOMPARE(reader->open(sealed, u"draft"_s, u"d%1"_s.arg(worker), u"a"_s),
                     "worker " + QByteArray::number(worker));
    }
}

void TstSecretServiceLocalKeys::poolAndGuiThreadsReadAndWriteTogether()
{
    // Two owners with keys already stored, as at a restart of a signed-in profile: every store
    // operation loads a key, while some workers write items of their own.
    const QStringList owners{u"owner-"_s + newUuidString(), u"owner-"_s + newUuidString()};
    m_owners << owners;
    QList<QByteArray> sealedBefore;
    for (const QString &owner : owners)
        sealedBefore << encryptionOf(owner)->seal("before", u"record"_s, owner, u"x"_s);

    std::mutex writtenMutex;
    QList<KeychainItem> written;
    const auto results = runOnPoolWithGuiCalls([&](int worker, WorkerResult &result) {
        const QString owner = owners[worker % owners.size()];
        const auto encryption = encryptionOf(owner);
        SecretServiceKeychain own(callTimeout);
        const KeychainItem item{u"org.halvic.tests.worker"_s, newUuidString(), {}};
        {
            std::lock_guard lock(writtenMutex);
            written << item;
        }
        for (int round = 0; round < 8; ++round) {
            if (encryption->open(sealedBefore[worker % owners.size()], u"record"_s, owner, u"x"_s) != "before")
                throw std::runtime_error("a stored record opened to something else");
            if (worker % 2 == 0) {
                const QByteArray value = QByteArray::number(worker) + "/" + QByteArray::number(round);
                own.write(item, value);
                if (own.read(item) != std::optional<QByteArray>(value))
                    throw std::runtime_error("a written item read back as something else");
            }
        }
        result.sealed << encryption->seal("after", u"record"_s, owner, u"y"_s);
    });
    QVERIFY(!QTest::currentTestFailed());

    SecretServiceKeychain keychain(callTimeout);
    for (int worker = 0; worker < poolWorkers; ++worker) {
        QVERIFY2(results[worker].failure.isEmpty(), qPrintable(results[worker].failure));
        const QString owner = owners[worker % owners.size()];
        QCOMPARE(encryptionOf(owner)->open(results[worker].sealed.value(0), u"record"_s, owner, u"y"_s), "after");
    }
    for (const KeychainItem &item : written)
        keychain.remove(item);
}

QTEST_GUILESS_MAIN(TstSecretServiceLocalKeys)
#include "tst_SecretServiceLocalKeys.moc"
