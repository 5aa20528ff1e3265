#pragma once

#include "core/calendar/EmailCalendarEventDraft.h"
#include "core/calendar/EmailCalendarPendingInvite.h"
#include "foundation/UserFacingError.h"

#include "calendar/SystemCalendarStore.h"

#include <memory>

// The only place where the calendar touches the desktop's calendar store: it turns the store's
// calendars and occurrences into the calendar's own values and writes drafts and invitations back.

namespace halvic {

class EmailCalendarEventKitError : public UserFacingError
{
public:
    enum class Kind { readOnlyCalendar, saveFailed, missingCalendar };

    static EmailCalendarEventKitError readOnlyCalendar(QString title)
    {
        return {Kind::readOnlyCalendar, std::move(title)};
    }
    static EmailCalendarEventKitError saveFailed(QString message) { return {Kind::saveFailed, std::move(message)}; }
    static EmailCalendarEventKitError missingCalendar() { return {Kind::missingCalendar, {}}; }

    Kind kind() const { return m_kind; }
    QString displayMessage() const override;

private:
    EmailCalendarEventKitError(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }
    Kind m_kind;
    QString m_payload;
};

class EmailCalendarEventKitClient
{
public:
    static inline const QString fallbackColorHex = QStringLiteral("#3B82F6");

    explicit EmailCalendarEventKitClient(std::shared_ptr<SystemCalendarStore> store);

    EmailCalendarAuthorizationState authorizationState() const;
    /// There is no permission to ask for on this desktop: asking again looks whether the
    /// calendar service answers now.
    EmailCalendarAuthorizationState requestFullAccess() const;
    /// Writable calendars first, then by title (case-insensitive, in the user's locale).
    QList<EmailCalendarSource> calendars() const;
    /// Ordered by start, then title; all calendars when `calendarIDs` names none that exists.
    QList<EmailCalendarEvent> events(Date from, Date to, const QSet<QString> &calendarIDs) const;
    /// Throws EmailCalendarEventKitError or the store's error; nothing is saved then.
    EmailCalendarEvent save(const EmailCalendarEventDraft &draft) const;
    /// `newEventUID`, when given, is the UID the event is made with (as for a draft's).
    EmailCalendarEvent addInvite(const EmailCalendarPendingInvite &invite, const QString &calendarID,
                                 const std::optional<QString> &newEventUID = std::nullopt) const;
    /// An identifier that names no event is not an error; a lookup that cannot be made is.
    void deleteEvent(const QString &eventID, SystemCalendarSpan span) const;
    std::optional<QString> defaultWritableCalendarID() const;

    static QString colorHex(const QString &storedColor);
    static std::optional<MailProvider> provider(const SystemCalendar &calendar);
    static QString invitationNotes(const EmailCalendarPendingInvite &invite);
    /// Writes into `changes` the rest of the series as the invitation sent it: its excluded, extra
    /// and moved occurrences and the sender's own zone. Throws saveFailed, with the reason, for
    /// an invitation that cannot be added as sent.
    static void carrySeries(const EmailCalendarPendingInvite &invite, SystemCalendarEventChanges &changes);
    /// Why a save of one occurrence with a changed repeat is refused.
    static QString occurrenceRepeatRefusal();
    EmailCalendarEvent convert(const SystemCalendarEvent &event, const QList<SystemCalendar> &calendars) const;

private:
    SystemCalendarEventChanges apply(const EmailCalendarEventDraft &draft,
                                     const QList<SystemCalendar> &calendars) const;

    std::shared_ptr<SystemCalendarStore> m_store;
};

} // namespace halvic
