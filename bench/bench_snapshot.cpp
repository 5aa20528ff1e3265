// Encoding and decoding of a whole workspace snapshot, each against the cost of Qt's own JSON
// work on the same document: parsing plus reading every value for decoding, writing the same
// tree for encoding.
#include "BenchSupport.h"
#include "core/model/EmailWorkspaceSnapshot.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <chrono>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

// A mailbox shaped like a real one: three messages per thread, a few providers and accounts,
// realistic text lengths, some optional fields present and some absent.
EmailWorkspaceSnapshot syntheticSnapshot(int messageCount)
{
    const QList<MailProvider> providers{MailProvider::gmail, MailProvider::outlook, MailProvider::imap};
    const QString snippet = u"Thanks for the update on the quarterly numbers; could we go over the draft on "
                            "Thursday before the review?"_s;
    ChunkedList<EmailMessageProjection> messages;
    ChunkedList<EmailThreadProjection> threads;
    messages.reserve(messageCount);
    // The extra one makes room for a last thread that is not full: 10000 messages give 10000 / 3 =
    // 3333 full threads and one more that holds only message 9999.
    threads.reserve(messageCount / 3 + 1);
    for (int i = 0; i < messageCount; ++i) {
        // Provider and account are picked by the thread index, not by i, so the messages of one
        // thread agree on both. Message 7 falls in thread 2, which gives imap and account-2.
        const int threadIndex = i / 3;
        EmailMessageProjection message;
        message.id = u"msg-%1"_s.arg(i, 7, 10, QLatin1Char('0'));
        message.provider = providers[threadIndex % providers.size()];
        message.accountId = u"account-%1"_s.arg(threadIndex % 4);
        message.providerMessageId = u"<%1.CAF3x9k@mail.example.com>"_s.arg(i);
        // The first message of a thread answers nothing. The others rebuild the provider id of the
        // message before them, so this pattern has to match the one used for providerMessageId.
        if (i % 3 != 0)
            message.inReplyToProviderMessageId = u"<%1.CAF3x9k@mail.example.com>"_s.arg(i - 1);
        message.providerThreadId = u"thread-%1"_s.arg(threadIndex, 7, 10, QLatin1Char('0'));
        message.sender = u"Person %1 <person%1@example.com>"_s.arg(i % 97);
        message.recipients = {u"me@example.com"_s, u"team-%1@example.com"_s.arg(i % 13)};
        if (i % 4 == 0)
            message.ccRecipients = {u"boss@example.com"_s};
        message.subject = u"Quarterly planning, round %1"_s.arg(threadIndex % 500);
        message.snippet = snippet;
        if (i % 2 == 0)
            message.bodyPreview = QString(snippet + u" Best, and see the attached notes."_s);
        // Times rise with i, so the last message of a thread is also its newest. The step of 37.25
        // leaves a fraction on three values in four (message 1 gets 700000037.25), so dates with
        // and without one are both encoded.
        message.receivedAt = Date(700000000.0 + i * 37.25);
        message.isUnread = i % 5 == 0;
        message.isFlagged = i % 17 == 0;
        message.labels = {u"INBOX"_s, i % 2 ? u"CATEGORY_UPDATES"_s : u"IMPORTANT"_s};
        message.hasAttachments = i % 6 == 0;
        if (message.hasAttachments)
            message.attachmentHints = {u"notes-%1.pdf"_s.arg(i)};
        messages.append(message);

        // A thread is closed on its third message, or early when the messages run out. The append
        // above must come first, because the id loop reads the list up to and including message i.
        if (i % 3 == 2 || i == messageCount - 1) {
            QStringList ids;
            for (int j = threadIndex * 3; j <= i; ++j)
                ids.append(messages[j].id);
            // Subject, sender, time, flags and labels are taken from the last message of the
            // thread. Every tenth thread, starting with thread 0, also carries a replied action,
            // so that optional field occurs in both states.
            threads.append(EmailThreadProjection::make(
                u"thread-%1"_s.arg(threadIndex), message.provider, message.accountId, message.providerThreadId,
                message.subject, message.sender, {message.sender, u"me@example.com"_s}, snippet, ids,
                message.receivedAt, message.isUnread, message.isFlagged, message.labels, std::nullopt,
                threadIndex % 10 == 0
                    ? std::optional(EmailThreadUserAction{EmailThreadUserActionKind::replied, message.receivedAt})
                    : std::nullopt,
                message.hasAttachments ? 1 : 0));
        }
    }
    return EmailWorkspaceSnapshot::make(std::move(messages), std::move(threads), {}, {}, Date(800000000.5));
}

// Reads every value once, as any decoder must at the least.
qint64 walk(const QJsonValue &value)
{
    // The sum gives the caller one number that depends on the values read, so the compiler cannot
    // drop the reads. For {"a":[true,"xy"]} it is 1 for the key, 1 for true and 2 for the string,
    // 4 in all.
    switch (value.type()) {
    case QJsonValue::Object: {
        qint64 sum = 0;
        // Both iterators must come from one object that outlives the loop; calling toObject() for
        // each end would compare iterators of two different temporaries.
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            sum += it.key().size() + walk(it.value());
        return sum;
    }
    case QJsonValue::Array: {
        qint64 sum = 0;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            sum += walk(element);
        return sum;
    }
    case QJsonValue::String: return value.toString().size();
    case QJsonValue::Double: return static_cast<qint64>(value.toDouble());
    case QJsonValue::Bool: return value.toBool() ? 1 : 0;
    default: return 0;
    }
}

// Times the whole benchmark loop with a steady clock and divides by the iteration count, which
// gives a mean to set against the floor the caller measured beforehand.
template<typename F>
void measureAgainstFloor(benchmark::State &state, double floorSeconds, F work)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (auto _ : state)
        work();
    const double own = std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
    bench::reportRatio(state, floorSeconds, own);
}

void BM_SnapshotEncode(benchmark::State &state)
{
    const EmailWorkspaceSnapshot snapshot = syntheticSnapshot(int(state.range(0)));
    // The tree is built before the floor is timed, so the floor pays for writing text only, while
    // encoded() starts from the snapshot itself.
    const QJsonObject tree = snapshot.toJson();
    const double floor =
        bench::secondsPerRun([&] { benchmark::DoNotOptimize(QJsonDocument(tree).toJson(QJsonDocument::Compact)); });
    measureAgainstFloor(state, floor, [&] { benchmark::DoNotOptimize(snapshot.encoded()); });
    // This encodes once more, after the timing has ended, so the byte count does not affect the
    // ratio.
    state.counters["bytes"] = double(snapshot.encoded().size());
}

void BM_SnapshotDecode(benchmark::State &state)
{
    // The input is the encoder's own output, made before any timing starts.
    const QByteArray bytes = syntheticSnapshot(int(state.range(0))).encoded();
    const double floor =
        bench::secondsPerRun([&] { benchmark::DoNotOptimize(walk(QJsonDocument::fromJson(bytes).object())); });
    measureAgainstFloor(state, floor,
                        [&] { benchmark::DoNotOptimize(EmailWorkspaceSnapshot::decode(bytes, Date(0))); });
}

} // namespace

// The argument is the message count read through state.range(0). Two sizes a factor of ten apart
// show whether the cost per message grows with the mailbox.
BENCHMARK(BM_SnapshotEncode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotDecode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
