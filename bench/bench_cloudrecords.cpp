// Decoding one full page of the message listing: the sync subsystem decodes pages of 200
// while a first sync or a backfill runs, so this is the records' hottest path.
#include "BenchSupport.h"
#include "cloud/mail-records/MailMessageListResponse.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

constexpr int pageSize = 200;

// A page shaped like a real mailbox: every message has recipients, labels and a preview;
// every fifth one lists an attachment. Deterministic, so runs compare.
QByteArray messagePage()
{
    QJsonArray items;
    for (int i = 0; i < pageSize; ++i) {
        QJsonObject message{
            {u"id"_s, u"msg_%1"_s.arg(i, 6, 10, QLatin1Char('0'))},
            {u"accountId"_s, u"acct_%1"_s.arg(i % 3)},
            {u"provider"_s, i % 3 == 2 ? u"outlook"_s : u"gmail"_s},
            {u"providerMessageId"_s, u"<%1.%2@mail.example.com>"_s.arg(i).arg(1700000000 + i)},
            {u"threadId"_s, u"thread_%1"_s.arg(i / 4)},
            {u"from"_s, u"Sender %1 <sender%1@example.com>"_s.arg(i % 37)},
            {u"to"_s, QJsonArray{u"me@example.com"_s, u"team%1@example.com"_s.arg(i % 5)}},
            {u"cc"_s, QJsonArray{u"cc%1@example.org"_s.arg(i % 11)}},
            {u"subject"_s, u"Quarterly planning notes, part %1"_s.arg(i)},
            {u"preview"_s,
             u"Here are the notes from today's meeting. We agreed to move the review to Thursday "
             "and to share the draft figures by the end of the week. Item %1."_s.arg(i)},
            {u"receivedAt"_s, qint64(1700000000000) + i * 60000},
            {u"updatedAt"_s, qint64(1700000000000) + i * 60000 + 500},
            {u"isRead"_s, i % 4 != 0},
            {u"isFlagged"_s, i % 17 == 0},
            {u"hasAttachments"_s, i % 5 == 0},
            {u"labels"_s, QJsonArray{u"INBOX"_s, u"CATEGORY_UPDATES"_s, u"Label_%1"_s.arg(i % 7)}},
            {u"state"_s, u"active"_s},
        };
        if (i % 5 == 0) {
            message.insert(u"attachments"_s,
                           QJsonArray{QJsonObject{{u"id"_s, u"att_%1"_s.arg(i)},
                                                  {u"fileName"_s, u"figures-%1.pdf"_s.arg(i)},
                                                  {u"contentType"_s, u"application/pdf"_s},
                                                  {u"size"_s, 48213 + i},
                                                  {u"isInline"_s, false}}});
        }
        items.append(message);
    }
    const QJsonObject page{{u"items"_s, items},
                           {u"nextCursor"_s, u"cursor_200"_s},
                           {u"serverTime"_s, qint64(1700000020000)},
                           {u"indexFreshAsOf"_s, qint64(1700000010000)}};
    return json::encode(page);
}

void BM_DecodeMessageListPage(benchmark::State &state)
{
    const QByteArray bytes = messagePage();
    // The floor is parsing alone: what the records add on top of it is what this measures.
    const double floor = bench::secondsPerRun([&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes)); });
    qint64 decoded = 0;
    for (auto _ : state) {
        const MailMessageListResponse page = MailMessageListResponse::fromJson(json::parse(bytes));
        decoded += page.items.size();
        benchmark::DoNotOptimize(page);
    }
    if (decoded != qint64(state.iterations()) * pageSize)
        state.SkipWithError("the page did not decode to 200 messages");
    state.SetItemsProcessed(qint64(state.iterations()) * pageSize);
    state.SetBytesProcessed(qint64(state.iterations()) * bytes.size());
    state.counters["page_bytes"] = double(bytes.size());
    const double own =
        bench::secondsPerRun([&] { benchmark::DoNotOptimize(MailMessageListResponse::fromJson(json::parse(bytes))); });
    bench::reportRatio(state, floor, own);
}
BENCHMARK(BM_DecodeMessageListPage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
