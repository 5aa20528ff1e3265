#include "EmailWorkspaceViewModel.h"

#include "core/calendar/EmailCalendarViewModel.h"

#include "calendar/SystemCalendarStore.h"

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// Where no calendar store was given: the calendar says so instead of showing an empty store.
class NoSystemCalendarStore : public SystemCalendarStore
{
public:
    std::optional<QString> unavailableReason() override { return u"No calendar store is set up for this window."_s; }
    QList<SystemCalendar> calendars() override { return {}; }
    std::optional<QString> defaultCalendarId() override { return std::nullopt; }
    QList<SystemCalendarEvent> events(Date, Date, const QSet<QString> &) override { return {}; }
    std::optional<SystemCalendarEvent> event(const QString &) override { return std::nullopt; }
    SystemCalendarEvent save(const std::optional<QString> &, const SystemCalendarEventChanges &) override
    {
        throw SystemCalendarError(*unavailableReason());
    }
    void remove(const QString &, SystemCalendarSpan) override { throw SystemCalendarError(*unavailableReason()); }
};

} // namespace

void EmailWorkspaceViewModel::initCalendar(std::shared_ptr<SystemCalendarStore> store)
{
    if (!store)
        store = std::make_shared<NoSystemCalendarStore>();
    m_calendar = new EmailCalendarViewModel(std::make_shared<EmailCalendarEventKitClient>(std::move(store)),
                                            EmailCalendarInviteParser(),
                                            std::make_shared<EmailCalendarInviteStateStore>(*m_context->defaults()),
                                            *m_context->defaults(), EmailCalendarRefreshScheduler::standard(), this);
    if (!m_context->m_calendarInviteImporter) {
        // The calendar is a child of this model: the importer never outlives it in use.
        m_context->m_calendarInviteImporter = std::shared_ptr<EmailCalendarInviteImporter>(m_calendar, [](auto *) {});
    }
    connect(this, &EmailWorkspaceViewModel::snapshotChanged, this, &EmailWorkspaceViewModel::handMailToCalendar);
    connect(this, &EmailWorkspaceViewModel::messageContentsChanged, this, &EmailWorkspaceViewModel::handMailToCalendar);
    // The calendar screen does not show its status line: what it must tell goes to the toast.
    connect(m_calendar, &EmailCalendarViewModel::noticePosted, this, &EmailWorkspaceViewModel::report);
}

void EmailWorkspaceViewModel::handMailToCalendar()
{
    m_calendar->updateMailSnapshot(snapshot(), messageContents());
}

} // namespace halvic
