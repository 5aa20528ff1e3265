// A sync page landing in a large workspace: 200 cloud records converted to local messages and
// merged into a 100,000-message workspace through the projection store (load, merge, rebuild
// the threads, save), as every cold-start, backfill and change page does. Printed beside a
// floor measured in the same run: merely copying the workspace's messages once. "before_ms" is
// the whole merge (sort, every thread rebuilt, snapshot diffed) on the same workspace.
#include "BenchSupport.h"
#include "cloud/mail-records/MailMessageDto.h"
#include "core/store/EmailLocalEncryption.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "foundation/UserDefaults.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QTemporaryDir>

#include <algorithm>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// Messages are numbered 0 to 99,999 and record() puts four in a thread, so the workspace starts
// with 25,000 threads. Numbers from workspaceSize upward are therefore free for messages that are
// new to it.
constexpr int workspaceSize = 100000;
constexpr int pageSize = 200;

// Everything derives from i, so calling this again with a stored number gives the same id, thread
// and time, which the merge can match to the stored message. For example, record(5) is msg-0000005
// of acct-2 in thread pt-1, and it is read.
MailMessageDto record(int i)
{
    MailMessageDto m;
    m.id = u"msg-%1"_s.arg(i, 7, 10, QLatin1Char('0'));
    m.accountId = u"acct-%1"_s.arg(i % 3);
    m.provider = i % 3 == 2 ? u"outlook"_s : u"gmail"_s;
    m.providerMessageId = u"<%1@mail.example.com>"_s.arg(i);
    m.threadId = u"pt-%1"_s.arg(i / 4);
    m.from = u"Sender %1 <sender%1@example.com>"_s.arg(i % 97);
    m.to = QStringList{u"me@example.com"_s};
    m.subject = u"Quarterly planning notes, part %1"_s.arg(i / 4);
    m.preview = u"Here are the notes from today's meeting. Item %1."_s.arg(i);
    // One minute apart, so a higher number is a newer message. The widening has to come before the
    // multiplication: 99,999 * 60,000 is 5,999,940,000, more than a 32-bit int holds.
    m.receivedAt = qint64(1700000000000) + qint64(i) * 60000;
    m.updatedAt = m.receivedAt;
    // Only the first message of each thread of four starts unread.
    m.isRead = i % 4 != 0;
    m.labels = QStringList{u"INBOX"_s, u"CATEGORY_UPDATES"_s};
    m.state = u"active"_s;
    return m;
}

// Member order matters. The directory must exist before the two paths below are built from it, and
// the store keeps a pointer to defaults. Destruction runs in reverse, so the store goes first and
// the directory last.
struct Workspace
{
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(u"defaults.json"_s)};
    EmailProjectionStore store{&defaults,
                               EmailProjectionStore::workspaceSnapshotKey,
                               std::nullopt,
                               std::nullopt,
                               QUrl::fromLocalFile(dir.filePath(u"tenants"_s)),
                               u"owner-a"_s,
                               std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>()),
                               std::nullopt};

    // Fills the store through the same mergeMessages call the benchmark times, oldest message
    // first.
    Workspace()
    {
        ChunkedList<EmailMessageProjection> messages;
        messages.reserve(workspaceSize);
        for (int i = 0; i < workspaceSize; ++i)
            messages.append(EmailMessageProjection::fromCloudMessage(record(i)));
        store.mergeMessages(messages, Date::now());
    }
};

void BM_ConvertAndMergePage(benchmark::State &state)
{
    Workspace workspace;
    const ChunkedList<EmailMessageProjection> stored = workspace.store.loadSnapshot(false).messages;
    const double floor = bench::secondsPerRun([&] {
        ChunkedList<EmailMessageProjection> copy;
        copy.reserve(stored.size());
        for (const EmailMessageProjection &m : stored)
            copy.append(m);
        benchmark::DoNotOptimize(&copy.constLast());
    });
    // Each page changes 100 stored messages and brings 100 new ones, as a change page does.
    int next = workspaceSize;
    // Counts changed messages across both loops below, so the second one goes on with messages the
    // first has not touched.
    int changed = 0;
    using Clock = std::chrono::steady_clock;
    // Summed by hand, because the ratio needs the loop's mean in seconds and the loop that follows
    // must stay out of it.
    Clock::duration spent = Clock::duration::zero();
    for (auto _ : state) {
        const auto start = Clock::now();
        QList<MailMessageDto> page;
        page.reserve(pageSize);
        for (int i = 0; i < pageSize / 2; ++i) {
            // 7919 shares no factor with 100,000, so the picks are scattered and none repeats
            // within 100,000 steps: 0, 7919, 15838, and step 13 wraps to 2947. The product fits an
            // int up to step 271,181; the 13 pages here use 1,300 steps.
            MailMessageDto m = record((changed++ * 7919) % workspaceSize);
            // Since no message is picked twice, the flipped flag always differs from what is
            // stored, and the merge has a real change to write.
            m.isRead = !m.isRead.value_or(false);
            page.append(m);
            // A page's 100 new messages form 25 whole new threads: the first page adds pt-25000 to
            // pt-25024.
            page.append(record(next++));
        }
        ChunkedList<EmailMessageProjection> projections;
        projections.reserve(page.size());
        for (const MailMessageDto &m : page)
            projections.append(EmailMessageProjection::fromCloudMessage(m));
        benchmark::DoNotOptimize(workspace.store.mergeMessages(projections, Date::now()).messages.size());
        spent += Clock::now() - start;
    }
    const double own = std::chrono::duration<double>(spent).count() / double(std::max<qint64>(1, state.iterations()));
    bench::reportRatio(state, floor, own);

    // The whole merge every page took until now, on the same workspace: the merged list sorted,
    // every thread rebuilt, the snapshot saved as a difference.
    const int beforeRuns = 3;
    Clock::duration before = Clock::duration::zero();
    for (int run = 0; run < beforeRuns; ++run) {
        ChunkedList<EmailMessageProjection> page;
        for (int i = 0; i < pageSize / 2; ++i) {
            MailMessageDto m = record((changed++ * 7919) % workspaceSize);
            m.isRead = !m.isRead.value_or(false);
            page.append(EmailMessageProjection::fromCloudMessage(m));
            page.append(EmailMessageProjection::fromCloudMessage(record(next++)));
        }
        // The page is already converted when this clock starts, whereas the loop above also counts
        // building and converting its records.
        const auto start = Clock::now();
        EmailWorkspaceSnapshot current = workspace.store.loadSnapshot(false);
        ChunkedList<EmailMessageProjection> merged = current.messages;
        QHash<QString, qsizetype> positions;
        for (qsizetype index = 0; index < merged.size(); ++index)
            positions.insert(merged.at(index).id, index);
        // Known ids are replaced in place and the others appended. Appended ids are not added to
        // positions, so this relies on a page not bringing the same new id twice.
        for (const EmailMessageProjection &message : std::as_const(page)) {
            if (const auto found = positions.constFind(message.id); found != positions.cend())
                merged[*found] = message;
            else
                merged.append(message);
        }
        std::stable_sort(merged.begin(), merged.end(),
                         [](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
        // The threads are built from the sorted list before it is moved into the snapshot; after
        // the move, merged must not be read.
        current.threads = EmailProjectionBuilder::threads(merged);
        current.messages = std::move(merged);
        current.updatedAt = std::max(Date::now(), current.updatedAt);
        benchmark::DoNotOptimize(workspace.store.saveSnapshot(current, true, true).messages.size());
        before += Clock::now() - start;
    }
    state.counters["before_ms"] = std::chrono::duration<double, std::milli>(before).count() / beforeRuns;
}

} // namespace

// The count is fixed because each iteration adds 100 messages, taking the workspace from 100,000
// to 101,000. Left to choose, the library would call the function repeatedly with growing counts
// and rebuild the workspace each time.
BENCHMARK(BM_ConvertAndMergePage)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
