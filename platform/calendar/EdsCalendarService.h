#pragma once

#include "calendar/SystemCalendarStore.h"

#include <chrono>
#include <functional>
#include <memory>

namespace halvic {

/// The service as EdsCalendarStore drives it from the store's own thread.
class EdsCalendarServiceCalls : public SystemCalendarStore
{
public:
    /// Set before each call, on the service's thread: whether the call's caller still waits for
    /// its answer. It is asked before every write is sent, so a write whose caller gave up (and
    /// told the user it failed) is never made afterwards. Empty: always.
    virtual void setCallWanted(std::function<bool()> wanted) = 0;
};

/// The desktop's calendar store over libecal, as EdsCalendarStore describes it. Lives in a module
/// of its own (libHalvicEdsCalendar), which EdsCalendarStore loads on its first call: the
/// service's libraries are then loaded only by a process that uses the calendar.
class EdsCalendarService final : public EdsCalendarServiceCalls
{
public:
    explicit EdsCalendarService(std::chrono::milliseconds answerLimit);
    ~EdsCalendarService() override;

    std::optional<QString> unavailableReason() override;
    QList<SystemCalendar> calendars() override;
    std::optional<QString> defaultCalendarId() override;
    QList<SystemCalendarEvent> events(Date from, Date to, const QSet<QString> &calendarIds) override;
    std::optional<SystemCalendarEvent> event(const QString &eventId) override;
    SystemCalendarEvent save(const std::optional<QString> &eventId, const SystemCalendarEventChanges &changes) override;
    void remove(const QString &eventId, SystemCalendarSpan span) override;
    void setCallWanted(std::function<bool()> wanted) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace halvic

/// Made by the module for EdsCalendarStore; the caller owns the store.
extern "C" Q_DECL_EXPORT halvic::EdsCalendarServiceCalls *halvicEdsCalendarService(qint64 answerLimitMilliseconds);
