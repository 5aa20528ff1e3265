#pragma once

#include "calendar/SystemCalendarStore.h"

#include <chrono>
#include <memory>

namespace halvic {

/// The desktop's calendar store, Evolution Data Server: the registry's enabled calendar sources
/// and their events, through libecal.
///
/// The service is called on a thread of the store's own (libecal's `_sync` calls block until the
/// service answers, and a stopped service never does). A caller waits for the answer at most
/// `callLimit`, with its thread's event loop turning meanwhile, so a window stays live: its timers
/// fire and it repaints, and other calls may come in from them (they wait their turn). The user's
/// input waits until the answer, so that no press runs inside the call of an earlier one. A call
/// not answered in time gives the "cannot be reached" state: lists find nothing, the lookup of one
/// event and every write are refused, and further calls return at once until the service has
/// answered the call it hangs in; then the next call (a retry) reaches it again. A write is sent
/// only while its caller still waits: each write asks the service something first, and a call
/// given up on is not carried out later behind the user's back. Only a write already sent when the
/// wait ran out may still be made, and its failure says so. The registry and one client per
/// calendar are opened on first use and kept; a calendar whose service went away is opened
/// afresh. Use one store from one thread at a time.
///
/// The service's libraries load with the store's first call, not with the process: a start that
/// does not show the calendar neither waits for them nor holds them. When they cannot be loaded
/// the store is unavailable, with the loader's sentence, and reads find nothing.
class EdsCalendarStore : public SystemCalendarStore
{
public:
    /// How long a read waits for answers of the calendar service that come as its signals (the
    /// index of a calendar's changed occurrences, which no call's time-out bounds) or from calls
    /// in flight together (the lookups of series): by default as long as the service's clients
    /// wait for any one call.
    static constexpr std::chrono::milliseconds defaultAnswerLimit = std::chrono::minutes(3);

    /// How long a caller waits for any one call.
    static constexpr std::chrono::milliseconds defaultCallLimit = std::chrono::seconds(10);

    explicit EdsCalendarStore(std::chrono::milliseconds answerLimit = defaultAnswerLimit,
                              std::chrono::milliseconds callLimit = defaultCallLimit);
    ~EdsCalendarStore() override;

    std::optional<QString> unavailableReason() override;
    QList<SystemCalendar> calendars() override;
    std::optional<QString> defaultCalendarId() override;
    QList<SystemCalendarEvent> events(Date from, Date to, const QSet<QString> &calendarIds) override;
    std::optional<SystemCalendarEvent> event(const QString &eventId) override;
    SystemCalendarEvent save(const std::optional<QString> &eventId, const SystemCalendarEventChanges &changes) override;
    void remove(const QString &eventId, SystemCalendarSpan span) override;

    /// The sentence shown while the calendar service cannot be reached.
    static QString unreachableText(const QString &reason);
    /// The reason given while a call goes unanswered.
    static QString unansweredText(std::chrono::milliseconds callLimit);
    /// The reason given when a write had been sent before its call went unanswered.
    static QString unansweredWriteText(std::chrono::milliseconds callLimit);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace halvic
