/*
 * Checks the summary of where mail is kept on this device and how much of it there is. The
 * inspector is given a projection store, a content store, usage figures, the accounts and a
 * snapshot, and the tests pin which of these each reported value comes from. One test covers a
 * store with a shared folder, another a store without one. Settings and content live in a
 * temporary folder made anew for each test.
 */
#include "core/store/EmailContentStore.h"
#include "core/store/EmailLocalStorageReport.h"
#include "core/store/EmailProjectionStore.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

namespace {

// The id follows from the status, so accounts with different statuses also get different ids.
EmailBackendAccount account(const QString &status)
{
    EmailBackendAccount a;
    a.id = u"acc-"_s + status;
    a.status = status;
    return a;
}

// The entries are default-built, since the report needs only their number and the date.
EmailWorkspaceSnapshot snapshotOf(int messages, int threads, Date updatedAt)
{
    return EmailWorkspaceSnapshot::make(QList<EmailMessageProjection>(messages), QList<EmailThreadProjection>(threads),
                                        {}, {}, updatedAt);
}

} // namespace

class TstEmailLocalStorageReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void pathsCountsAndSizes();
    void fallbackStoreNamesTheUserDefaults();
    void equalityCoversTheUpdateDate();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<EmailContentStore> m_content;
};

void TstEmailLocalStorageReport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The stores in the tests hold a plain pointer to this object. They are locals of each test
    // function, so they are gone before init() replaces it.
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(u"defaults.json"_s));
    // The folder name contains a space on purpose of the path check: the report must give the
    // plain local path, not a URL with the space encoded.
    m_content =
        std::make_unique<EmailContentStore>(QUrl::fromLocalFile(m_dir->filePath(u"mail content"_s)),
                                            HalvicAppIdentity::emailMac, u"personal-inbox"_s, std::nullopt, true);
}

void TstEmailLocalStorageReport::pathsCountsAndSizes()
{
    const QString stateRoot = m_dir->filePath(u"mail state"_s);
    // With a shared location given, the reported state root is that folder itself, not the tenants
    // folder below it.
    EmailProjectionStore store(
        m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
        EmailSharedStorageLocation{QUrl::fromLocalFile(stateRoot)}, QUrl::fromLocalFile(stateRoot + u"/tenants"_s),
        std::nullopt, std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>()), std::nullopt);
    // The usage's own message and thread counts are not the snapshot's and must not be used.
    const EmailStorageUsage usage{.snapshotBytes = 4096,
                                  .contentBytes = 512,
                                  .contentFileCount = 7,
                                  .messageCount = 99,
                                  .threadCount = 98,
                                  .draftCount = 1};
    // Of the five accounts two count as connected: "connected" and "CONNECTED", as case is
    // ignored. " connected" with its leading space, the empty status and "error" do not count.
    const EmailLocalStorageReport report =
        EmailLocalStorageInspector::report(store, *m_content, usage,
                                           {account(u"connected"_s), account(u"CONNECTED"_s), account(u"error"_s),
                                            account(QString()), account(u" connected"_s)},
                                           snapshotOf(3, 2, Date(1234.5)));

    QCOMPARE(report.stateRootPath, stateRoot);
    QCOMPARE(report.contentRootPath, m_dir->filePath(u"mail content"_s));
    QCOMPARE(report.accountCount, 5);
    QCOMPARE(report.connectedAccountCount, 2);
    // The snapshot's 3 messages and 2 threads are expected here, not the 99 and 98 of the usage
    // figures.
    QCOMPARE(report.messageCount, 3);
    QCOMPARE(report.threadCount, 2);
    QCOMPARE(report.contentFileCount, 7);
    QCOMPARE(report.snapshotBytes, 4096);
    QCOMPARE(report.contentBytes, 512);
    // The half in 1234.5 shows that the date is passed on without rounding.
    QCOMPARE(report.lastSharedUpdate, Date(1234.5));
}

void TstEmailLocalStorageReport::fallbackStoreNamesTheUserDefaults()
{
    // Without a shared location there is no folder to name, so the report carries a fixed text in
    // place of a path.
    EmailProjectionStore store(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, nullptr, std::nullopt);
    const EmailLocalStorageReport report =
        EmailLocalStorageInspector::report(store, *m_content, {}, {}, snapshotOf(0, 0, Date(1)));
    QCOMPARE(report.stateRootPath, u"Local UserDefaults fallback"_s);
    QCOMPARE(report.contentRootPath, m_dir->filePath(u"mail content"_s));
    QCOMPARE(report.accountCount, 0);
    QCOMPARE(report.connectedAccountCount, 0);
    QCOMPARE(EmailLocalStorageReport::headline, u"Stored locally on this device"_s);
}

void TstEmailLocalStorageReport::equalityCoversTheUpdateDate()
{
    EmailProjectionStore store(m_defaults.get(), EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, nullptr, std::nullopt);
    // Builds reports that differ in nothing but the date, so the comparisons below depend on that
    // field alone.
    const auto build = [&](Date updatedAt) {
        return EmailLocalStorageInspector::report(store, *m_content, {}, {account(u"connected"_s)},
                                                  snapshotOf(1, 1, updatedAt));
    };
    QCOMPARE(build(Date(10)), build(Date(10)));
    QVERIFY(build(Date(10)) != build(Date(11)));
}

QTEST_GUILESS_MAIN(TstEmailLocalStorageReport)
#include "tst_EmailLocalStorageReport.moc"
