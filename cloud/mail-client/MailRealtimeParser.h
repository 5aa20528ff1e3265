#pragma once

#include "MailRealtimeEvent.h"

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QStringList>

#include <deque>

namespace halvic {

/// Turns event-stream bytes, in chunks split anywhere, into change notices. Only a line feed
/// ends a line; payloads that are not a notice are skipped. Limits keep a broken or hostile
/// server from growing memory without bound: past one, the parser stops and `overLimit` holds.
class MailRealtimeParser
{
public:
    static constexpr qsizetype kMaximumLineBytes = 1 << 20;
    static constexpr qsizetype kMaximumEventDataBytes = 4 << 20;
    static constexpr qsizetype kMaximumPendingEvents = 10'000;

    /// Parses `bytes`; returns false once a limit is passed (then nothing more is parsed).
    bool feed(QByteArrayView bytes);
    bool overLimit() const { return m_overLimit; }

    /// Events parsed and not taken yet, oldest first.
    std::deque<MailRealtimeEvent> &events() { return m_events; }
    const std::deque<MailRealtimeEvent> &events() const { return m_events; }

    /// The envelope form {"data": event} first, then a bare event; none when neither decodes.
    static std::optional<MailRealtimeEvent> decodePayload(const QByteArray &payload);

private:
    void handleLine(QByteArrayView line);
    void dispatch();

    QByteArray m_line;
    QStringList m_dataLines;
    qsizetype m_dataBytes = 0;
    std::deque<MailRealtimeEvent> m_events;
    bool m_overLimit = false;
};

} // namespace halvic
