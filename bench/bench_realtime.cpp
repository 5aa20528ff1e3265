// The realtime parser over 10 MB of change notices, fed in network-sized chunks: a long-lived
// stream must keep up with a burst of notices after a large sync without stalling the GUI thread.
#include "BenchSupport.h"
#include "cloud/mail-client/MailRealtimeParser.h"

#include <QtCore/QByteArray>

using namespace halvic;

namespace {

QByteArray eventStream(qsizetype targetBytes)
{
    QByteArray bytes;
    bytes.reserve(targetBytes + 512);
    for (int i = 0; bytes.size() < targetBytes; ++i) {
        if (i % 10 == 0)
            bytes += ": keep-alive\n\n";
        if (i % 3 == 0) {
            bytes += "event: change\nid: " + QByteArray::number(i)
                + "\ndata: {\"data\":{\"type\":\"emails.changed\","
                  "\"kind\":\"updated\",\"emailIds\":[\"msg_"
                + QByteArray::number(i) + "\",\"msg_" + QByteArray::number(i + 1)
                + "\"],\"accountIds\":[\"acct_1\"],\"updatedAt\":" + QByteArray::number(1700000000000LL + i)
                + "}}\r\n\r\n";
        } else {
            bytes += "data: {\"type\":\"sync.status\",\n"
                     "data: \"accountIds\":[\"acct_"
                + QByteArray::number(i % 4) + "\"]}\n\n";
        }
    }
    return bytes;
}

void BM_RealtimeParser(benchmark::State &state)
{
    const QByteArray bytes = eventStream(10 * 1000 * 1000);
    constexpr qsizetype kChunk = 16 * 1024;
    qint64 events = 0;
    for (auto _ : state) {
        MailRealtimeParser parser;
        for (qsizetype offset = 0; offset < bytes.size(); offset += kChunk) {
            parser.feed(QByteArrayView(bytes).sliced(offset, std::min(kChunk, bytes.size() - offset)));
            // A consumer takes events as they come, so the queue never reaches its cap.
            events += qint64(parser.events().size());
            parser.events().clear();
        }
        if (parser.overLimit()) {
            state.SkipWithError("the parser hit a limit");
            break;
        }
    }
    state.SetBytesProcessed(qint64(state.iterations()) * bytes.size());
    state.SetItemsProcessed(events);
    state.counters["stream_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_RealtimeParser)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
