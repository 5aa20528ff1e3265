/*
 * Sets up a calendar screen, its model and a fake event store for tests to fill and inspect.
 * Events are put straight into the store's list, while invitations take the model's own import
 * path as calendar text. Everything is built in the constructor, and the members are declared in
 * the order in which they depend on each other.
 */
#pragma once

#include "core/calendar-ui/EmailCalendarScreen.h"
#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/FakeSystemCalendarStore.h"
#include "foundation/UserDefaults.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

namespace halvic::test {

// Builds an instant that does not depend on the machine's time zone. utc(2026, 12, 12, 20) is the
// default start of addInvite, 20261212T200000Z.
inline Date utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
}

/// A calendar model over a fake store, in the zone `zone`, with the screen over it. Defaults live
/// in a scratch file that a second screen can share.
struct CalendarUiFixture
{
    explicit CalendarUiFixture(const QString &zone = QStringLiteral("UTC"))
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , store(std::make_shared<FakeSystemCalendarStore>())
        , states(std::make_shared<EmailCalendarInviteStateStore>(defaults))
    {
        // Written before the model is built over the same defaults, so the zone is in place at its
        // first read.
        defaults.setValue(EmailCalendarViewModel::selectedTimeZoneKey, zone);
        store->storedCalendars = {
            SystemCalendar{QStringLiteral("work"), QStringLiteral("Work"), QStringLiteral("Office"),
                           QStringLiteral("#3B82F6"), true, SystemCalendarKind::local},
            SystemCalendar{QStringLiteral("holidays"), QStringLiteral("Holidays"), QStringLiteral("Office"),
                           QStringLiteral("#E11D48"), false, SystemCalendarKind::subscription}};
        model = std::make_unique<EmailCalendarViewModel>(std::make_shared<EmailCalendarEventKitClient>(store),
                                                         EmailCalendarInviteParser(), states, defaults);
        screen = std::make_unique<EmailCalendarScreen>(model.get(), defaults);
    }

    // Ids count up from ev-1 with the size of the list. The model is not told of the new event.
    // Use the returned reference before the next call, as appending may move the elements.
    SystemCalendarEvent &addEvent(const QString &title, Date start, Date end, bool allDay = false,
                                  const QString &calendar = QStringLiteral("work"))
    {
        SystemCalendarEvent event;
        event.id = QStringLiteral("ev-%1").arg(store->storedEvents.size() + 1);
        event.calendarId = calendar;
        event.title = title;
        event.startDate = start;
        event.endDate = end;
        event.isAllDay = allDay;
        store->storedEvents.append(event);
        return store->storedEvents.last();
    }

    /// An invitation imported from a message's attachment, waited for until it is listed.
    void addInvite(const QString &uid, const QString &title, const QString &start = QStringLiteral("20261212T200000Z"),
                   const QString &end = QStringLiteral("20261212T210000Z"))
    {
        // Calendar text needs CRLF line ends. The arguments are inserted as they are, so a title
        // with commas or semicolons must arrive already escaped.
        const QString text = QStringLiteral("BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:") + uid
            + QStringLiteral("\r\nSUMMARY:") + title + QStringLiteral("\r\nDTSTART:") + start
            + QStringLiteral("\r\nDTEND:") + end + QStringLiteral("\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        EmailAttachmentProjection attachment;
        attachment.fileName = QStringLiteral("invite.ics");
        attachment.providerAttachmentId = QStringLiteral("att-") + uid;
        EmailMessageProjection message;
        message.id = QStringLiteral("m-") + uid;
        message.accountId = QStringLiteral("acct");
        message.provider = MailProvider::gmail;
        message.providerThreadId = QStringLiteral("t-") + uid;
        // The list must grow past this count; an import that adds nothing fails the test when the
        // wait runs out.
        const auto before = model->pendingInvites().size();
        model->ingestAttachmentInvite(text.toUtf8(), attachment, message, std::nullopt);
        QTRY_VERIFY(model->pendingInvites().size() > before);
        settle();
    }

    /// Runs what the model and the screen queued: refreshes and the screen's build.
    static void settle()
    {
        // Delivers posted events without running an event loop, so timers do not fire here;
        // whatever depends on one needs a QTRY wait.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    // Members are destroyed in reverse order: the screen before the model it points to, and the
    // folder after the defaults stored in it.
    QTemporaryDir dir;
    UserDefaults defaults;
    std::shared_ptr<FakeSystemCalendarStore> store;
    std::shared_ptr<EmailCalendarInviteStateStore> states;
    std::unique_ptr<EmailCalendarViewModel> model;
    std::unique_ptr<EmailCalendarScreen> screen;
};

} // namespace halvic::test
