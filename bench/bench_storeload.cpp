// The owner database as a user meets it: opening a large mailbox in a fresh process (the list's
// first screen, then the whole snapshot) and single changes to it (one message marked read, one
// archive receipt applied), each from the call to the durable write.
//
// Every figure is the median of several fresh child processes (this executable started again
// with "--child"), so no run profits from the heap or caches of an earlier one; the disk cache is
// warm. The floor's children are started in turn with the store's. A change is timed several
// times in each process; "first_ms" is the first of them, the one a user meets after a start;
// "ready_ms" what the store does before it, in the idle time after the load, so that the first
// costs what later ones cost (EmailSQLiteStore::readyForChanges); "unreadied_first_ms" the first
// change made right after the load, before the readying has run, and "unreadied_ms" the median
// of the changes that follow it in that process, all before the readying. "listed_*" are the
// same changes with the screen's lists held a second time, as what the list derives from them
// holds them in the application: "listed_first_ms" and "listed_ms" the whole change after the
// readying, "listed_unreadied_*" before it, "*_screen_ms" the screen's part of each, and
// "*_release_ms" the old lists let go when the list is derived again (apart from the change). The executable holds the
// store and what it needs, no GUI, QML or web engine libraries (see bench/CMakeLists.txt), so a peak is the store's
// own; "process_MB" is the peak of a child that loads nothing, the part of every peak the store cannot change. Each is
// printed beside a floor measured the same way: the same rows selected and copied out with SQLite alone, or the same
// rows updated in one transaction. "before_ms" is the path the store took until now, run in the same process: reading
// through the date index with a JSON tree per row, and a whole rebuild and diff for every change.
//
// Two mailboxes of 100,000 messages: 25,000 four-message conversations, and the performance
// fixture, whose rows run to a kilobyte and more. Each is stored once with the page size of
// new files and once with the 4 KiB pages earlier versions created.
#include "BenchMailbox.h"
#include "BenchSupport.h"
#include "core/commands/EmailMailCommandEntry.h"
#include "core/model/EmailFixtureData.h"
#include "core/model/EmailMessageLabelRules.h"
#include "core/store/EmailProjectionBuilder.h"
#include "core/store/EmailProjectionStore.h"
#include "crypto/Crypto.h"
#include "keychain/InMemoryKeychain.h"
#include "tests/support/ConfirmedCommand.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"owner-1"_s;
constexpr int childRuns = 5;
constexpr int changeRuns = 9;

QString databasePathUnder(const QString &root)
{
    return QDir(root).filePath(crypto::sha256Hex(owner.toUtf8()) + u"/mail.sqlite"_s);
}

// Conversations of four: each message answers the one before it, every fourth is the user's
// own sent reply. Deterministic, so runs compare.
ChunkedList<EmailMessageProjection> conversations(int count)
{
    ChunkedList<EmailMessageProjection> messages;
    messages.reserve(count);
    for (int i = count - 1; i >= 0; --i) {
        const int conversation = i / 4;
        const int position = i % 4;
        EmailMessageProjection m;
        m.id = u"msg-%1"_s.arg(i, 6, 10, QLatin1Char('0'));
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

// The measured mailbox cut to `count` messages, newest first. Its threads are rebuilt as the
// store rebuilds them after any change.
ChunkedList<EmailMessageProjection> fixtureMessages(int count)
{
    return bench::mailboxMessages(qint64(count), Date(800000000.0));
}

EmailWorkspaceSnapshot snapshotOf(const ChunkedList<EmailMessageProjection> &messages)
{
    return EmailWorkspaceSnapshot::make(messages, EmailProjectionBuilder::threads(messages), {}, {},
                                        Date::fromEpochMilliseconds(1800000000000));
}

std::shared_ptr<EmailLocalKeyProviding> keys()
{
    return std::make_shared<EmailKeychainLocalKeys>(std::make_shared<InMemoryKeychain>());
}

/// Stores `snapshot` below `root` as the owner's database; with `pageSize`, the file is made
/// with that page size first, as an earlier version would have made it.
void prepare(const QString &root, const EmailWorkspaceSnapshot &snapshot, std::optional<int> pageSize)
{
    const QString path = databasePathUnder(root);
    QDir().mkpath(QFileInfo(path).path());
    if (pageSize) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const QByteArray sql = "PRAGMA page_size=" + QByteArray::number(*pageSize) + "; CREATE TABLE placeholder(x)";
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    EmailSQLiteStore(QUrl::fromLocalFile(path), owner, keys()).saveSnapshot(snapshot, false);
}

// ---- What one child process measures ----

/// The high-water mark of this process's resident memory. (getrusage would report the parent's
/// peak: a child started by fork inherits it.)
double peakMegabytes()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

template<typename F>
double milliseconds(F &&work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

/// The rows of the snapshot's kinds selected and copied out, as the floor of any load.
qsizetype rawSelect(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QList<QByteArray> payloads;
    for (const char *kind : {"message", "thread"}) {
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT sort_value, payload FROM records WHERE owner = ? AND kind = ? ORDER BY entity_id",
                           -1, &select, nullptr);
        sqlite3_bind_text(select, 1, "owner-1", -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 2, kind, -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW)
            payloads.append(
                QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 1)), sqlite3_column_bytes(select, 1)));
        sqlite3_finalize(select);
    }
    sqlite3_close_v2(db);
    return payloads.size();
}

/// How the store read a snapshot until now: by the date index, each payload copied and parsed
/// into a JSON tree, no sharing.
qsizetype treeLoad(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    ChunkedList<EmailMessageProjection> messages;
    ChunkedList<EmailThreadProjection> threads;
    for (const char *kind : {"message", "thread"}) {
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT payload FROM records WHERE owner = ? AND kind = ? "
                           "ORDER BY sort_value DESC, entity_id ASC",
                           -1, &select, nullptr);
        sqlite3_bind_text(select, 1, "owner-1", -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 2, kind, -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const QByteArray payload(static_cast<const char *>(sqlite3_column_blob(select, 0)),
                                     sqlite3_column_bytes(select, 0));
            if (kind[0] == 'm')
                messages.append(EmailMessageProjection::fromJson(json::parse(payload)));
            else
                threads.append(EmailThreadProjection::fromJson(json::parse(payload)));
        }
        sqlite3_finalize(select);
    }
    sqlite3_close_v2(db);
    return messages.size() + threads.size();
}

/// The same two rows the change writes, updated in one transaction with the store's settings.
double rawUpdate(const QString &path, const EmailWorkspaceSnapshot &snapshot, qsizetype messageIndex)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON", nullptr, nullptr,
                 nullptr);
    // The write-ahead log set up before the timing, as the store does after a load.
    sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr);
    const EmailMessageProjection &message = snapshot.messages.at(messageIndex);
    const auto thread = std::find_if(snapshot.threads.cbegin(), snapshot.threads.cend(),
                                     [&](const auto &t) { return t.messageIDs.contains(message.id); });
    const QByteArray messageRow = json::encode(message.toJson());
    const QByteArray threadRow = json::encode(thread->toJson());
    const QByteArray messageID = message.id.toUtf8();
    const QByteArray threadID = thread->id.toUtf8();
    return milliseconds([&] {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt *update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE records SET payload = ? WHERE owner = 'owner-1' AND kind = ? AND entity_id = ?",
                           -1, &update, nullptr);
        for (const auto &[kind, id, row] :
             {std::tuple{"message", &messageID, &messageRow}, std::tuple{"thread", &threadID, &threadRow}}) {
            sqlite3_bind_blob(update, 1, row->constData(), int(row->size()), SQLITE_STATIC);
            sqlite3_bind_text(update, 2, kind, -1, SQLITE_STATIC);
            sqlite3_bind_text(update, 3, id->constData(), int(id->size()), SQLITE_STATIC);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        sqlite3_exec(db, "UPDATE state SET revision = revision + 1 WHERE owner = 'owner-1'; COMMIT", nullptr, nullptr,
                     nullptr);
    });
}

EmailMailCommandEntry archiveEntry(const EmailMessageProjection &message, int run)
{
    EmailMailCommandEntry e;
    e.id = u"op-%1"_s.arg(run);
    e.owner = owner;
    e.action = u"archive"_s;
    e.createdAt = Date::fromEpochMilliseconds(1'765'000'001'000);
    e.updatedAt = e.createdAt;
    e.messages = {message};
    return e;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

/// Runs one measurement in this process and prints "milliseconds peak-megabytes first-milliseconds
/// ready-milliseconds".
int runChild(const QString &mode, const QString &root)
{
    // How the figures look on a machine with fewer cores: the load decodes on the global pool.
    if (const int threads = qEnvironmentVariableIntValue("HALVIC_BENCH_THREADS"); threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    const QString path = databasePathUnder(root);
    double elapsed = 0;
    // The first change after the load, on its own: the median hides a cost paid only once.
    double first = 0;
    // What the store does in idle time after a load for the first change (readyForChanges).
    double ready = 0;
    // Of a change's time, the screen's part: its copy taking the change (first and median).
    double screenFirst = 0;
    double screenMedian = 0;
    // The old lists let go by the list (median).
    double release = 0;
    if (mode == u"idle"_s) {
        // The process alone: libraries and the application object, what every peak includes.
    } else if (mode == u"first-screen"_s) {
        elapsed = milliseconds([&] {
            EmailProjectionStore store(nullptr, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                                       QUrl::fromLocalFile(root), owner, keys(), std::nullopt);
            const std::optional<EmailWorkspaceFirstScreen> screen = store.loadFirstScreen(200);
            if (!screen || screen->threads.size() != 200)
                qFatal("the first screen did not load");
        });
    } else if (mode == u"load"_s) {
        elapsed = milliseconds([&] {
            EmailProjectionStore store(nullptr, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                                       QUrl::fromLocalFile(root), owner, keys(), std::nullopt);
            if (store.loadSnapshot(false).messages.isEmpty())
                qFatal("the snapshot did not load");
        });
    } else if (mode == u"tree-load"_s) {
        elapsed = milliseconds([&] { benchmark::DoNotOptimize(treeLoad(path)); });
    } else if (mode == u"floor-load"_s) {
        elapsed = milliseconds([&] { benchmark::DoNotOptimize(rawSelect(path)); });
    } else {
        // Changes: the workspace is loaded (not timed), then each change is timed from the call
        // until it is durable; the median of several changes of different messages is printed.
        // As the app does: the screen and the actor take the loaded snapshot, then the actor has
        // the store readied for changes (timed apart); the actor's copy shares the store's lists
        // and is handed over for each change, and the screen makes the same change to its lists
        // (timed with it), each copying only the chunks it writes into. "-held" is how the app did it before: the
        // caller keeps the snapshot it got last, sharing the store's lists, so the store must copy the lists it
        // changes;
        // "-alone" holds nothing; "-unreadied" is the app's way with the change made right after
        // the load, before any readying. "-listed" (with or without "-unreadied") also holds the
        // screen's lists a second time, as the list's index, rows and the calendar do in the app
        // until they are derived again after the change (the screen's part is timed apart too),
        // and after the change the list lets the old ones go.
        const bool listed = mode.contains(u"-listed"_s);
        const QString kind = QString(mode).remove(u"-listed"_s);
        const bool alone = kind.endsWith(u"-alone"_s);
        const bool shared = kind.endsWith(u"-held"_s);
        const bool unreadied = kind.endsWith(u"-unreadied"_s);
        const bool screened = !alone && !shared && !kind.endsWith(u"-before"_s) && !kind.endsWith(u"-floor"_s);
        const QString change = alone ? kind.chopped(6) : shared ? kind.chopped(5) : unreadied ? kind.chopped(10) : kind;
        EmailProjectionStore store(nullptr, EmailProjectionStore::workspaceSnapshotKey, std::nullopt, std::nullopt,
                                   QUrl::fromLocalFile(root), owner, keys(), std::nullopt);
        EmailWorkspaceSnapshot held = store.loadSnapshot(false);
        EmailWorkspaceSnapshot screen;
        if (screened)
            screen = held;
        const bool readied = !unreadied && !kind.endsWith(u"-before"_s) && !kind.endsWith(u"-floor"_s);
        if (readied)
            ready = milliseconds([&] { store.readyForChanges(); });
        std::optional<EmailWorkspaceSnapshotPatch> patch;
        // What the list derived from the screen's lists, holding them until it is derived again.
        EmailWorkspaceSnapshot listing;
        if (listed)
            listing = screen;
        QList<double> screenTimes;
        const auto keep = [&](EmailWorkspaceSnapshot snapshot) {
            if (alone)
                return;
            held = std::move(snapshot);
            if (!screened)
                return;
            screenTimes.append(milliseconds([&] {
                if (!patch || !patch->applyTo(screen))
                    qFatal("the screen's copy could not take the change");
            }));
        };
        // After the change, apart from it: the list is derived again from the screen's new lists
        // (letting the old ones go).
        QList<double> releaseTimes;
        const auto afterChange = [&] {
            if (!listed)
                return;
            releaseTimes.append(milliseconds([&] { listing = screen; }));
        };
        if (alone)
            held = {};
        QList<double> times;
        for (int run = 0; run < changeRuns; ++run) {
            const qsizetype index = 1000 + run * 7919;
            // Read from the copy the caller holds: a snapshot asked of the store here would share
            // its lists until the next turn.
            const EmailMessageProjection message = (screened    ? screen
                                                        : alone ? store.loadSnapshot(false)
                                                                : held)
                                                       .messages.at(index);
            patch.reset();
            if (change == u"mark-read"_s) {
                times.append(milliseconds([&] {
                    keep(store.applyMessageActions(
                        {{message.isUnread ? MailMessageAction::markRead : MailMessageAction::markUnread, message}},
                        screened ? &held : nullptr, screened ? &patch : nullptr));
                }));
            } else if (change == u"mark-read-before"_s) {
                times.append(milliseconds([&] {
                    EmailWorkspaceSnapshot next = store.loadSnapshot(false);
                    next.messages[index] = applying(
                        message, message.isUnread ? MailMessageAction::markRead : MailMessageAction::markUnread);
                    next.threads = EmailProjectionBuilder::threads(next.messages);
                    next.updatedAt = std::max(Date::now(), next.updatedAt);
                    store.saveSnapshot(next, true, false);
                }));
            } else if (change == u"mark-read-floor"_s) {
                times.append(rawUpdate(path, held, index));
            } else if (change == u"receipt"_s || change == u"receipt-before"_s) {
                const EmailOverviewCacheSession session = *store.currentSession();
                const EmailMailCommandEntry entry = archiveEntry(message, run);
                store.saveMailCommand(entry, 0, session);
                const EmailMailCommandEntry answer = test::confirmedEntry(entry, 1'765'000'002'000);
                store.saveMailCommand(answer, 1, session);
                if (change == u"receipt"_s) {
                    times.append(milliseconds([&] {
                        keep(store
                                 .applyMailCommandReceipt(answer, session, screened ? &held : nullptr,
                                                          screened ? &patch : nullptr)
                                 .second);
                    }));
                } else {
                    // The receipt as it was applied until now: the whole snapshot rebuilt and diffed.
                    times.append(milliseconds([&] {
                        EmailWorkspaceSnapshot next = store.loadSnapshot(false);
                        next.messages[index] = applying(message, MailMessageAction::archive);
                        next.threads = EmailProjectionBuilder::threads(next.messages);
                        next.updatedAt = std::max(Date::now(), next.updatedAt);
                        store.saveSnapshot(next, true, false);
                        EmailMailCommandEntry settled = answer;
                        settled.revision += 1;
                        settled.localAppliedIds = {message.id};
                        store.saveMailCommand(settled, answer.revision, session);
                    }));
                }
            } else {
                qFatal("unknown mode");
            }
            afterChange();
        }
        elapsed = median(times);
        first = times.value(0);
        screenFirst = screenTimes.value(0);
        screenMedian = median(screenTimes);
        release = median(releaseTimes);
    }
    std::printf("%.3f %.1f %.3f %.3f %.3f %.3f %.3f\n", elapsed, peakMegabytes(), first, ready, screenFirst,
                screenMedian, release);
    return 0;
}

// ---- The parent: mailboxes, child processes, counters ----

struct Measurement
{
    double milliseconds = 0;
    double peakMegabytes = 0;
    double firstMilliseconds = 0;
    double readyMilliseconds = 0;
    double screenFirstMilliseconds = 0;
    double screenMilliseconds = 0;
    double releaseMilliseconds = 0;
};

/// One child process's figures: milliseconds, peak megabytes, first change's milliseconds, the
/// store's readying for changes.
Measurement inChild(const QString &mode, const QString &root)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, mode, root});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        qFatal("child %s failed: %s", qPrintable(mode), child.readAllStandardError().constData());
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    return {fields.value(0).toDouble(), fields.value(1).toDouble(), fields.value(2).toDouble(),
            fields.value(3).toDouble(), fields.value(4).toDouble(), fields.value(5).toDouble(),
            fields.value(6).toDouble()};
}

/// The medians of `runs` children of each mode, started in turn (one of each, then again), so a
/// change in the machine's load meets every mode alike.
QList<Measurement> inChildren(const QStringList &modes, const QString &root, int runs = childRuns)
{
    QList<QList<Measurement>> runsOf(modes.size());
    for (int run = 0; run < runs; ++run) {
        for (qsizetype mode = 0; mode < modes.size(); ++mode)
            runsOf[mode].append(inChild(modes.at(mode), root));
    }
    QList<Measurement> medians;
    for (const QList<Measurement> &measured : std::as_const(runsOf)) {
        QList<double> times;
        QList<double> peaks;
        QList<double> firsts;
        for (const Measurement &one : measured) {
            times.append(one.milliseconds);
            peaks.append(one.peakMegabytes);
            firsts.append(one.firstMilliseconds);
        }
        medians.append({median(times), median(peaks), median(firsts)});
    }
    return medians;
}

struct Mailbox
{
    QTemporaryDir current; // the page size of new files
    QTemporaryDir earlier; // 4 KiB pages
    qsizetype messages = 0;
    qsizetype threads = 0;
};

Mailbox &mailbox(const std::string &name, int count)
{
    static std::map<std::string, std::unique_ptr<Mailbox>> prepared;
    const std::string key = name + std::to_string(count);
    auto &slot = prepared[key];
    if (!slot) {
        slot = std::make_unique<Mailbox>();
        const EmailWorkspaceSnapshot snapshot =
            snapshotOf(name == "conversations" ? conversations(count) : fixtureMessages(count));
        prepare(slot->current.path(), snapshot, std::nullopt);
        prepare(slot->earlier.path(), snapshot, 4096);
        slot->messages = snapshot.messages.size();
        slot->threads = snapshot.threads.size();
    }
    return *slot;
}

double fileMegabytes(const QString &root)
{
    return double(QFileInfo(databasePathUnder(root)).size()) / (1024.0 * 1024.0);
}

void report(benchmark::State &state, const Measurement &own, double floor, double before)
{
    state.SetIterationTime(own.milliseconds / 1000.0);
    state.counters["ms"] = own.milliseconds;
    state.counters["floor_ms"] = floor;
    state.counters["ratio"] = floor > 0 ? own.milliseconds / floor : 0.0;
    if (before > 0)
        state.counters["before_ms"] = before;
}

void BM_FirstScreen(benchmark::State &state, const std::string &name, int count)
{
    Mailbox &box = mailbox(name, count);
    for (auto _ : state) {
        const QList<Measurement> measured = inChildren({u"first-screen"_s, u"floor-load"_s}, box.current.path());
        const Measurement &own = measured.at(0);
        report(state, own, measured.at(1).milliseconds, 0);
        state.counters["peak_MB"] = own.peakMegabytes;
    }
}

void BM_FullLoad(benchmark::State &state, const std::string &name, int count, bool earlierPages)
{
    Mailbox &box = mailbox(name, count);
    const QString root = earlierPages ? box.earlier.path() : box.current.path();
    for (auto _ : state) {
        const QList<Measurement> measured = inChildren({u"load"_s, u"floor-load"_s}, root);
        const Measurement &own = measured.at(0);
        const Measurement before = inChildren({u"tree-load"_s}, box.earlier.path()).at(0);
        report(state, own, measured.at(1).milliseconds, before.milliseconds);
        state.counters["peak_MB"] = own.peakMegabytes;
        state.counters["before_peak_MB"] = before.peakMegabytes;
        state.counters["process_MB"] = inChild(u"idle"_s, root).peakMegabytes;
        state.counters["file_MB"] = fileMegabytes(root);
        state.counters["messages"] = double(box.messages);
        state.counters["threads"] = double(box.threads);
    }
}

void BM_Change(benchmark::State &state, const std::string &name, int count, const QString &mode)
{
    Mailbox &box = mailbox(name, count);
    for (auto _ : state) {
        // Every child changes its own copy: earlier runs must leave no message read or archived,
        // and no journal key (each process has a keychain of its own).
        std::vector<std::unique_ptr<QTemporaryDir>> copies;
        const auto fresh = [&] {
            copies.push_back(std::make_unique<QTemporaryDir>());
            const QString root = copies.back()->path();
            QDir().mkpath(QFileInfo(databasePathUnder(root)).path());
            QFile::copy(databasePathUnder(box.current.path()), databasePathUnder(root));
            return root;
        };
        // The first change of a fresh process is what a user meets after every start: it is
        // measured in several processes, each on a copy of its own.
        // The floor is measured between them, as often.
        QList<double> ownTimes;
        QList<double> firstTimes;
        QList<double> floorTimes;
        QList<double> readyTimes;
        for (int run = 0; run < childRuns; ++run) {
            const Measurement one = inChild(mode, fresh());
            ownTimes.append(one.milliseconds);
            firstTimes.append(one.firstMilliseconds);
            readyTimes.append(one.readyMilliseconds);
            floorTimes.append(inChild(u"mark-read-floor"_s, fresh()).milliseconds);
        }
        const Measurement own{median(ownTimes), 0, median(firstTimes)};
        const Measurement floor{median(floorTimes), 0, 0};
        const Measurement alone = inChild(mode + u"-alone"_s, fresh());
        const Measurement held = inChild(mode + u"-held"_s, fresh());
        QList<double> unreadiedFirstTimes;
        QList<double> unreadiedTimes;
        for (int run = 0; run < childRuns; ++run) {
            const Measurement unreadied = inChild(mode + u"-unreadied"_s, fresh());
            unreadiedFirstTimes.append(unreadied.firstMilliseconds);
            unreadiedTimes.append(unreadied.milliseconds);
        }
        const Measurement before = inChild(mode + u"-before"_s, fresh());
        report(state, own, floor.milliseconds, before.milliseconds);
        state.counters["alone_ms"] = alone.milliseconds;
        state.counters["alone_ratio"] = floor.milliseconds > 0 ? alone.milliseconds / floor.milliseconds : 0.0;
        state.counters["held_ms"] = held.milliseconds;
        state.counters["first_ms"] = own.firstMilliseconds;
        state.counters["ready_ms"] = median(readyTimes);
        state.counters["alone_first_ms"] = alone.firstMilliseconds;
        state.counters["unreadied_first_ms"] = median(unreadiedFirstTimes);
        state.counters["unreadied_ms"] = median(unreadiedTimes);
        // With the screen's lists also held by what the list derived from them, as in the app:
        // the whole change and the screen's part of it, after the readying and before it.
        for (const bool readied : {true, false}) {
            QList<double> firstTimes;
            QList<double> firstScreenTimes;
            QList<double> laterTimes;
            QList<double> laterScreenTimes;
            QList<double> releaseTimes;
            for (int run = 0; run < childRuns; ++run) {
                const Measurement listed = inChild(mode + u"-listed"_s + (readied ? u""_s : u"-unreadied"_s), fresh());
                firstTimes.append(listed.firstMilliseconds);
                firstScreenTimes.append(listed.screenFirstMilliseconds);
                laterTimes.append(listed.milliseconds);
                laterScreenTimes.append(listed.screenMilliseconds);
                releaseTimes.append(listed.releaseMilliseconds);
            }
            const std::string prefix = readied ? "listed_" : "listed_unreadied_";
            state.counters[prefix + "first_ms"] = median(firstTimes);
            state.counters[prefix + "first_screen_ms"] = median(firstScreenTimes);
            state.counters[prefix + "ms"] = median(laterTimes);
            state.counters[prefix + "screen_ms"] = median(laterScreenTimes);
            state.counters[prefix + "release_ms"] = median(releaseTimes);
        }
    }
}

void registerAll()
{
    for (const std::string name : {"conversations", "fixture"}) {
        benchmark::RegisterBenchmark(("FirstScreen/" + name + "/100000").c_str(), BM_FirstScreen, name, 100000)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        for (int count : {10000, 100000}) {
            for (bool earlier : {false, true}) {
                benchmark::RegisterBenchmark(
                    ("FullLoad/" + name + "/" + std::to_string(count) + (earlier ? "/4KiBPages" : "")).c_str(),
                    BM_FullLoad, name, count, earlier)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        benchmark::RegisterBenchmark(("MarkRead/" + name + "/100000").c_str(), BM_Change, name, 100000, u"mark-read"_s)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ArchiveReceipt/" + name + "/100000").c_str(), BM_Change, name, 100000,
                                     u"receipt"_s)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments.at(1) == u"--child"_s)
        return runChild(arguments.at(2), arguments.at(3));
    // For profiling one measurement by hand: "--prepare conversations 100000 <folder>", then
    // "--child load <folder>" under a profiler.
    if (arguments.size() == 5 && arguments.at(1) == u"--prepare"_s) {
        const int count = arguments.at(3).toInt();
        prepare(arguments.at(4),
                snapshotOf(arguments.at(2) == u"fixture"_s ? fixtureMessages(count) : conversations(count)),
                std::nullopt);
        return 0;
    }
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
