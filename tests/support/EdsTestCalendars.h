#pragma once

// Calendars added to the private Evolution Data Server of a test (tests/support/run-with-eds.sh).

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>
#include <QtCore/QTimeZone>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

namespace halvic::test {

/// A local calendar added to the private registry, once the calendar service opens it; its
/// identifier, or empty when it could not be added. `color` may be null.
///
/// The service's calendar factory learns of a new source from the registry on its own, after the
/// commit has returned: opened at once, the calendar could be refused ("No such source for UID").
inline QString addLocalCalendar(ESourceRegistry *registry, const char *title, bool writable,
                                const char *color = nullptr)
{
    GError *error = nullptr;
    ESource *source = e_source_new(nullptr, nullptr, &error);
    e_source_set_parent(source, "local-stub");
    e_source_set_display_name(source, title);
    auto *calendar = static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(calendar, "local");
    if (color)
        e_source_selectable_set_color(E_SOURCE_SELECTABLE(calendar), color);
    if (!writable) {
        auto *local = static_cast<ESourceLocal *>(e_source_get_extension(source, E_SOURCE_EXTENSION_LOCAL_BACKEND));
        e_source_local_set_writable(local, FALSE);
    }
    const bool committed = e_source_registry_commit_source_sync(registry, source, nullptr, &error);
    const QString uid = QString::fromUtf8(e_source_get_uid(source));
    if (!committed) {
        qWarning("commit failed: %s", error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(source);
        return QString();
    }
    const QDeadlineTimer deadline(10000);
    for (;;) {
        EClient *client =
            e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
        if (client) {
            g_object_unref(client);
            break;
        }
        if (deadline.hasExpired()) {
            qWarning("calendar %s never opened: %s", title, error ? error->message : "");
            g_clear_error(&error);
            g_object_unref(source);
            return QString();
        }
        g_clear_error(&error);
        g_usleep(20'000);
    }
    g_object_unref(source);
    return uid;
}

/// The instant of a time the service's own expansion gave: a whole day as midnight UTC of its
/// date, a time in its zone (UTC when it has none).
inline QDateTime instantOfExpandedTime(ICalTime *time)
{
    if (i_cal_time_is_date(time))
        return QDateTime(QDate(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time)),
                         QTime(0, 0), QTimeZone::utc());
    ICalTimezone *zone = i_cal_time_get_timezone(time);
    ICalTimezone *utc = i_cal_timezone_get_utc_timezone();
    return QDateTime::fromSecsSinceEpoch(qint64(i_cal_time_as_timet_with_zone(time, zone ? zone : utc)),
                                         QTimeZone::utc());
}

} // namespace halvic::test
