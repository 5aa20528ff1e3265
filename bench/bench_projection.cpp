// A page of 200 messages from the cloud saved into a workspace of 100,000: how much the size of
// the stored workspace adds to the cost of the page. The floor is the same page saved through
// the same store into an empty workspace, measured in the same run.
#include "BenchSupport.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "crypto/Crypto.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <chrono>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

constexpr int workspaceSize = 100000;
constexpr int pageSize = 200;
const QString owner = u"bench-owner"_s;

// Conversations of four with reply chains, so the thread builder does real work.
EmailMessageProjection messageAt(int i)
{
    const int conversation = i / 4;
    EmailMessageProjection m;
    m.id = u"msg-%1"_s.arg(i, 6, 10, QLatin1Char('0'));
    m.provider = conversation % 3 == 2 ? MailProvider::outlook : MailProvider::gmail;
    m.accountId = u"acct-%1"_s.arg(conversation % 3);
    m.providerMessageId = u"<%1@mail.example.com>"_s.arg(i);
    if (i % 4 > 0)
        m.inReplyToProviderMessageId = u"<%1@mail.example.com>"_s.arg(i - 1);
    m.providerThreadId = u"pt-%1"_s.arg(conversation);
    m.sender = u"Sender %1 <sender%1@example.com>"_s.arg(conversation % 97);
    m.recipients = {u"me@example.com"_s};
    m.subject = u"Quarterly planning notes, part %1"_s.arg(conversation);
    m.snippet = u"Here are the notes from today's meeting. Item %1."_s.arg(i);
    m.receivedAt = Date::fromEpochMilliseconds(qint64(1700000000000) + qint64(i) * 60000);
    m.isUnread = i % 4 == 0;
    m.labels = {u"INBOX"_s, u"Label_%1"_s.arg(i % 7)};
    return m;
}

ChunkedList<EmailMessageProjection> messages(int first, int count)
{
    ChunkedList<EmailMessageProjection> list;
    list.reserve(count);
    for (int i = first; i < first + count; ++i)
        list.append(messageAt(i));
    return list;
}

std::unique_ptr<EmailProjectionStore> storeAt(const QString &root, const std::shared_ptr<EmailLocalKeyProviding> &keys)
{
    return std::make_unique<EmailProjectionStore>(nullptr, EmailProjectionStore::workspaceSnapshotKey, std::nullopt,
                                                  std::nullopt, QUrl::fromLocalFile(root), owner, keys, std::nullopt);
}

QString databaseFolder(const QString &root)
{
    return QDir(root).filePath(crypto::sha256Hex(owner.toUtf8()));
}

/// Seconds of `save` per run; `prepare` runs untimed before each one, with a store whose
/// snapshot is already loaded, as it is in the running application.
template<typename Prepare>
double timedSaves(int runs, Prepare &&prepare, const ChunkedList<EmailMessageProjection> &page,
                  const std::shared_ptr<EmailLocalKeyProviding> &keys)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration total{};
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        prepare(dir.path());
        const auto store = storeAt(dir.path(), keys);
        benchmark::DoNotOptimize(store->loadSnapshot(false));
        const auto start = Clock::now();
        benchmark::DoNotOptimize(store->saveBackendPage(page, Date::fromEpochMilliseconds(1900000000000)));
        total += Clock::now() - start;
    }
    return std::chrono::duration<double>(total).count() / runs;
}

void BM_SaveBackendPageInto100k(benchmark::State &state)
{
    const auto keys = std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
    QTemporaryDir templateDir;
    {
        const ChunkedList<EmailMessageProjection> all = messages(0, workspaceSize);
        storeAt(templateDir.path(), keys)
            ->saveSnapshot(EmailWorkspaceSnapshot::make(all, EmailProjectionBuilder::threads(all), {}, {},
                                                        Date::fromEpochMilliseconds(1800000000000)),
                           true, true);
    }
    const ChunkedList<EmailMessageProjection> page = messages(workspaceSize, pageSize);
    const auto copyWorkspace = [&](const QString &root) {
        QDir().mkpath(databaseFolder(root));
        for (const QString &name : QDir(databaseFolder(templateDir.path())).entryList(QDir::Files))
            QFile::copy(QDir(databaseFolder(templateDir.path())).filePath(name),
                        QDir(databaseFolder(root)).filePath(name));
    };

    const double floor = timedSaves(
        20, [](const QString &) {}, page, keys);
    double own = 0;
    for (auto _ : state) {
        // Timed by hand inside, so the copy of the large workspace stays out of the figure.
        own = timedSaves(3, copyWorkspace, page, keys);
        state.SetIterationTime(own);
    }
    state.SetItemsProcessed(qint64(state.iterations()) * pageSize);
    bench::reportRatio(state, floor, own);
}
BENCHMARK(BM_SaveBackendPageInto100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
