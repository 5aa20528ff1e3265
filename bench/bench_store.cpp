// The owner database and the thread builder on a 100,000-message mailbox: saving and loading the
// whole snapshot (first sync, start-up) and rebuilding every thread (after each sync change).
// Each time is printed beside a floor measured in the same run: the same rows inserted and
// selected with SQLite alone, and the same messages merely sorted by date.
#include "BenchSupport.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailSQLiteStore.h"
#include "keychain/InMemoryKeychain.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

constexpr int messageCount = 100000;
// Must divide messageCount exactly: the thread check below expects 100000 / 4 = 25000, and a
// remainder would add a conversation that the integer division does not count.
constexpr int messagesPerConversation = 4;

// Conversations of four: each message answers the one before it, every fourth is the user's
// own sent reply, so the builder walks real reply chains. Deterministic, so runs compare.
ChunkedList<EmailMessageProjection> mailbox()
{
    ChunkedList<EmailMessageProjection> messages;
    messages.reserve(messageCount);
    for (int i = 0; i < messageCount; ++i) {
        // Message 7 is in conversation 1 at position 3, so it is a sent reply; message 8 starts
        // conversation 2 and answers nothing.
        const int conversation = i / messagesPerConversation;
        const int position = i % messagesPerConversation;
        EmailMessageProjection m;
        m.id = u"msg-%1"_s.arg(i, 6, 10, QLatin1Char('0'));
        // Provider and account both follow conversation % 3, so an account never mixes providers:
        // acct-2 is outlook, acct-0 and acct-1 are gmail.
        m.provider = conversation % 3 == 2 ? MailProvider::outlook : MailProvider::gmail;
        m.accountId = u"acct-%1"_s.arg(conversation % 3);
        m.providerMessageId = u"<%1.%2@mail.example.com>"_s.arg(i).arg(1700000000 + i);
        if (position > 0)
            m.inReplyToProviderMessageId = u"<%1.%2@mail.example.com>"_s.arg(i - 1).arg(1700000000 + i - 1);
        m.providerThreadId = u"pt-%1"_s.arg(conversation);
        m.sender = position == 3 ? u"me@example.com"_s : u"Sender %1 <sender%1@example.com>"_s.arg(conversation % 97);
        m.recipients = {u"me@example.com"_s, u"team%1@example.com"_s.arg(i % 5)};
        m.ccRecipients = {u"cc%1@example.org"_s.arg(i % 11)};
        m.subject = u"Quarterly planning notes, part %1"_s.arg(conversation);
        m.snippet = u"Here are the notes from today's meeting. Item %1."_s.arg(i);
        m.bodyPreview = u"<p>Here are the notes from <b>today's</b> meeting &amp; the figures. Item %1.</p>"_s.arg(i);
        // One minute apart, so list order is also time order, oldest first. The product needs 64
        // bits: 99999 * 60000 is 5999940000, more than a 32-bit int holds.
        m.receivedAt = Date::fromEpochMilliseconds(qint64(1700000000000) + qint64(i) * 60000);
        m.isUnread = i % 4 == 0;
        m.isFlagged = i % 17 == 0;
        m.labels = position == 3 ? QStringList{u"SENT"_s, u"sent-mode:reply"_s}
                                 : QStringList{u"INBOX"_s, u"CATEGORY_UPDATES"_s, u"Label_%1"_s.arg(i % 7)};
        m.hasAttachments = i % 5 == 0;
        messages.append(std::move(m));
    }
    return messages;
}

struct Fixture
{
    // Must stay declared before snapshot, whose initializer reads it; members are initialised in
    // the order of their declaration.
    ChunkedList<EmailMessageProjection> messages = mailbox();
    EmailWorkspaceSnapshot snapshot = EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages),
                                                                   {}, {}, Date::fromEpochMilliseconds(1800000000000));
};

const Fixture &fixture()
{
    // Built on the first call and then shared by the benchmarks, which fetch it before they time
    // anything. It is const because a change made by one would alter the input of the next.
    static const Fixture shared;
    return shared;
}

struct RawRow
{
    // Owns its bytes, because rawInsert binds pointers into them without copying.
    QByteArray kind, id, account, sortValue, payload;
};

// The rows the store writes for the snapshot, already encoded: the floor pays for SQLite only.
QList<RawRow> rawRows(const EmailWorkspaceSnapshot &snapshot)
{
    QList<RawRow> rows;
    for (const auto &m : snapshot.messages)
        rows.append({"message", m.id.toUtf8(), m.accountId.toUtf8(),
                     QByteArray::number(EmailSQLiteStore::epochMilliseconds(m.receivedAt)), json::encode(m.toJson())});
    // Threads follow the messages as rows of their own, so 100000 messages in 25000 threads make
    // 125000 rows.
    for (const auto &t : snapshot.threads)
        rows.append({"thread", t.id.toUtf8(), t.accountId.toUtf8(),
                     QByteArray::number(EmailSQLiteStore::epochMilliseconds(t.newestMessageAt)),
                     json::encode(t.toJson())});
    return rows;
}

void exec(sqlite3 *db, const char *sql)
{
    // Accepts several statements in one string. A failure ends the program, since a statement that
    // did nothing would make the floor look cheaper than it is.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        qFatal("benchmark statement failed: %s", sqlite3_errmsg(db));
}

// One connection, the store's pragmas and table, one prepared insert reused in one transaction.
void rawInsert(const QString &path, const QList<RawRow> &rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    exec(db,
         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;"
         "CREATE TABLE records(owner TEXT NOT NULL, kind TEXT NOT NULL, entity_id TEXT NOT NULL, "
         "account_id TEXT NOT NULL, sort_value INTEGER NOT NULL, payload BLOB NOT NULL, "
         "protection_version INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(owner, kind, entity_id)) WITHOUT ROWID;"
         "CREATE INDEX records_page ON records(owner, kind, sort_value DESC, entity_id ASC);"
         "CREATE INDEX records_account_page ON records(owner, kind, account_id, sort_value DESC, entity_id ASC);"
         "BEGIN IMMEDIATE");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO records VALUES ('owner', ?, ?, ?, ?, ?, 0)", -1, &insert, nullptr);
    for (const RawRow &row : rows) {
        // SQLITE_STATIC tells SQLite to keep the pointer instead of copying, so the row must stay
        // unchanged until the step is done. The const list outlives the statement.
        sqlite3_bind_text(insert, 1, row.kind.constData(), int(row.kind.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, row.id.constData(), int(row.id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, row.account.constData(), int(row.account.size()), SQLITE_STATIC);
        // Bound as text, but the column's INTEGER affinity stores it as a number, so the indexes
        // sort by value and not by digits.
        sqlite3_bind_text(insert, 4, row.sortValue.constData(), int(row.sortValue.size()), SQLITE_STATIC);
        sqlite3_bind_blob(insert, 5, row.payload.constData(), int(row.payload.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            qFatal("benchmark insert failed");
        // A statement must be reset before it can be bound and run again. The old bindings survive
        // the reset, and the next row replaces all five.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The single commit makes the rows durable together, so the floor includes the cost of syncing
    // under synchronous=FULL.
    exec(db, "COMMIT");
    sqlite3_close_v2(db);
}

qsizetype rawSelect(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QList<QByteArray> payloads;
    for (const char *kind : {"message", "thread"}) {
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT payload, entity_id, account_id, protection_version FROM records "
                           "WHERE owner = ? AND kind = ? ORDER BY sort_value DESC, entity_id ASC",
                           -1, &select, nullptr);
        // Must equal the owner given in storeAt, which wrote this file. With another owner the
        // query would return no rows and no error, and the floor would measure nothing.
        sqlite3_bind_text(select, 1, "owner-1", -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 2, kind, -1, SQLITE_STATIC);
        // The blob pointer is valid only until the next step, so the payload is copied out here.
        // This also charges the floor for bringing the data into memory.
        while (sqlite3_step(select) == SQLITE_ROW)
            payloads.append(
                QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 0)), sqlite3_column_bytes(select, 0)));
        sqlite3_finalize(select);
    }
    sqlite3_close_v2(db);
    return payloads.size();
}

// Each call builds a separate store with a keychain object of its own, so a caller can reopen the
// same path without reusing an earlier store's memory.
std::unique_ptr<EmailSQLiteStore> storeAt(const QString &path)
{
    return std::make_unique<EmailSQLiteStore>(
        QUrl::fromLocalFile(path), u"owner-1"_s,
        std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>()));
}

void BM_SaveSnapshot100k(benchmark::State &state)
{
    const Fixture &f = fixture();
    // Encoded before the floor is timed; the store has to do its own encoding inside the measured
    // save.
    const QList<RawRow> rows = rawRows(f.snapshot);
    const double floor = bench::secondsPerRun([&] {
        QTemporaryDir dir;
        rawInsert(dir.filePath(u"raw.sqlite"_s), rows);
    });
    const auto save = [&] {
        // A new directory per run means each save starts without a database. It is declared before
        // the store so that the store is destroyed first and the files are removed after it.
        QTemporaryDir dir;
        auto store = storeAt(dir.filePath(u"mail.sqlite"_s));
        benchmark::DoNotOptimize(store->saveSnapshot(f.snapshot, false));
    };
    for (auto _ : state)
        save();
    state.SetItemsProcessed(qint64(state.iterations()) * rows.size());
    // The save is run again through the helper that timed the floor, so both sides of the ratio
    // are measured the same way.
    bench::reportRatio(state, floor, bench::secondsPerRun(save));
}
BENCHMARK(BM_SaveSnapshot100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadSnapshot100k(benchmark::State &state)
{
    const Fixture &f = fixture();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"mail.sqlite"_s);
    // The store is a temporary that is gone at the end of this statement, before the floor and the
    // loads open the file.
    storeAt(path)->saveSnapshot(f.snapshot, false);
    const double floor = bench::secondsPerRun([&] { benchmark::DoNotOptimize(rawSelect(path)); });
    // A fresh store each time: the revision-keyed cache would otherwise answer without reading.
    const auto load = [&] {
        const EmailWorkspaceSnapshot loaded = storeAt(path)->loadSnapshot();
        // Guards the figure: a load that returned too few messages would otherwise pass as a fast
        // one.
        if (loaded.messages.size() != messageCount)
            qFatal("the snapshot did not load whole");
        benchmark::DoNotOptimize(loaded);
    };
    for (auto _ : state)
        load();
    state.SetItemsProcessed(qint64(state.iterations()) * (f.snapshot.messages.size() + f.snapshot.threads.size()));
    bench::reportRatio(state, floor, bench::secondsPerRun(load));
}
BENCHMARK(BM_LoadSnapshot100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BuildThreads100k(benchmark::State &state)
{
    const ChunkedList<EmailMessageProjection> &messages = fixture().messages;
    const double floor = bench::secondsPerRun([&] {
        // Each run sorts a fresh copy, since the fixture is shared and a sorted input would be
        // less work. The messages lie oldest first and are sorted newest first, so the order is
        // fully reversed.
        ChunkedList<EmailMessageProjection> sorted = messages;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto &a, const auto &b) { return a.receivedAt > b.receivedAt; });
        benchmark::DoNotOptimize(sorted);
    });
    const auto build = [&] {
        const auto threads = EmailProjectionBuilder::threads(messages);
        // Expects 25000 threads. A builder that missed reply links or merged conversations would
        // give another count and stop the program instead of reporting a time.
        if (threads.size() != messageCount / messagesPerConversation)
            qFatal("the conversations were not rebuilt");
        benchmark::DoNotOptimize(threads);
    };
    for (auto _ : state)
        build();
    state.SetItemsProcessed(qint64(state.iterations()) * messages.size());
    bench::reportRatio(state, floor, bench::secondsPerRun(build));
}
BENCHMARK(BM_BuildThreads100k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
