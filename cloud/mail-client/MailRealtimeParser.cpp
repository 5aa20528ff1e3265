/*
 * Assembles event-stream bytes into lines, lines into events, and events into decoded notices
 * queued for the owner. Partial lines and the data lines of an unfinished event stay in members
 * between calls, so chunks must be fed in arrival order. A blank line completes an event, and
 * passing a limit stops parsing for good.
 */
#include "MailRealtimeParser.h"

#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

bool MailRealtimeParser::feed(QByteArrayView bytes)
{
    while (!m_overLimit && !bytes.isEmpty()) {
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView part = newline < 0 ? bytes : bytes.first(newline);
        // The limit covers the part kept from earlier chunks plus the new one. A line of exactly
        // 1048576 bytes passes, one byte more stops the parser before the buffer grows.
        if (m_line.size() + part.size() > kMaximumLineBytes) {
            m_overLimit = true;
            break;
        }
        m_line.append(part);
        if (newline < 0)
            break;
        bytes = bytes.sliced(newline + 1);
        QByteArrayView line(m_line);
        // The carriage return is cut only once the line is whole, so CR LF split across two chunks
        // still works.
        if (line.endsWith('\r'))
            line.chop(1);
        handleLine(line);
        m_line.resize(0); // keeps the capacity for the next line
    }
    return !m_overLimit;
}

void MailRealtimeParser::handleLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    if (!line.startsWith("data:"))
        return; // comments and the other fields carry nothing the client uses
    QByteArrayView value = line.sliced(5);
    if (value.startsWith(' '))
        value = value.sliced(1);
    // The extra byte stands for the line feed that joins data lines, so even empty ones count
    // towards the limit: "ab" and "c" add 3 + 2 = 5.
    m_dataBytes += value.size() + 1;
    if (m_dataBytes > kMaximumEventDataBytes) {
        m_overLimit = true;
        return;
    }
    m_dataLines.append(QString::fromUtf8(value));
}

void MailRealtimeParser::dispatch()
{
    if (m_dataLines.isEmpty())
        return;
    const QByteArray payload = m_dataLines.join(u'\n').toUtf8();
    // Cleared before decoding, so a payload that fails to decode leaves nothing behind for the
    // next event.
    m_dataLines.clear();
    m_dataBytes = 0;
    std::optional<MailRealtimeEvent> event = decodePayload(payload);
    if (!event)
        return;
    // The queue may hold 10,000 events; the next one is dropped and stops the parser, while those
    // already queued can still be taken.
    if (static_cast<qsizetype>(m_events.size()) >= kMaximumPendingEvents) {
        m_overLimit = true;
        return;
    }
    m_events.push_back(std::move(*event));
}

std::optional<MailRealtimeEvent> MailRealtimeParser::decodePayload(const QByteArray &payload)
{
    QJsonValue document;
    try {
        document = json::parse(payload);
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
    try {
        const json::ObjectReader envelope(document);
        // A `data` member that is no valid event is not final: the same document is then tried as
        // a bare event.
        if (auto inner = envelope.optional(u"data"_s, &MailRealtimeEvent::fromJson))
            return inner;
    } catch (const JsonDecodingError &) {
    }
    try {
        return MailRealtimeEvent::fromJson(document);
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
}

} // namespace halvic
