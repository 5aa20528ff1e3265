#include "EdsCalendarServiceEvents.h"
#include "EdsCalendarServicePrivate.h"
#include "EdsCalendarServiceTimes.h"

#include <QtCore/QHash>

using namespace Qt::StringLiterals;

namespace halvic {

using namespace eds;

namespace {

struct InstanceCollector
{
    ECalClient *client;
    QString calendarId;
    QSet<QString> userAddresses;
    Date from;
    Date to;
    QList<SystemCalendarEvent> *events;
};

void collectOccurrence(InstanceCollector &collector, ICalComponent *component, Date startDate, Date endDate,
                       const icaltimetype *start)
{
    // The store is asked for a day more on each side (zoned events near the edges are otherwise
    // dropped); what lies outside the range is left out here.
    if (startDate < collector.to && std::max(endDate, startDate) >= collector.from)
        collector.events->append(eventOf(component, collector.calendarId, collector.userAddresses, startDate, endDate,
                                         collector.client, start));
}

gboolean collectInstance(ICalComponent *component, ICalTime *instanceStart, ICalTime *instanceEnd, gpointer data,
                         GCancellable *, GError **)
{
    const auto *start = static_cast<icaltimetype *>(i_cal_object_get_native(I_CAL_OBJECT(instanceStart)));
    const auto *end = static_cast<icaltimetype *>(i_cal_object_get_native(I_CAL_OBJECT(instanceEnd)));
    collectOccurrence(*static_cast<InstanceCollector *>(data), component, instantOf(*start), instantOf(*end), start);
    return TRUE;
}

/// The one occurrence of an event in UTC that neither repeats nor is an occurrence of a series,
/// read off its own times: what the recurrence expansion gives for it, without the expansion's
/// cost (most of a month read's own time went there). Nothing for any other event.
std::optional<std::pair<Date, Date>> singleUtcOccurrence(icalcomponent *component)
{
    for (const icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY, ICAL_EXDATE_PROPERTY,
                                         ICAL_EXRULE_PROPERTY, ICAL_RECURRENCEID_PROPERTY}) {
        if (icalcomponent_get_first_property(component, kind))
            return std::nullopt;
    }
    const icaltimetype start = icalcomponent_get_dtstart(component);
    if (icaltime_is_null_time(start) || start.is_date || !icaltime_is_utc(start))
        return std::nullopt;
    // The end from DTEND, else from DURATION; a point in time without either.
    icaltimetype end = icalcomponent_get_dtend(component);
    if (icaltime_is_null_time(end))
        end = start;
    else if (end.is_date || !icaltime_is_utc(end))
        return std::nullopt;
    const time_t startSeconds = icaltime_as_timet(start);
    const time_t endSeconds = std::max(startSeconds, icaltime_as_timet(end));
    return std::pair{Date::fromSecondsSince1970(double(startSeconds)), Date::fromSecondsSince1970(double(endSeconds))};
}

/// The UIDs of the repeating series among stored objects (ICalComponent), and of the series of
/// the changed occurrences among them; with `changedOnly`, of the latter only.
QSet<QString> seriesOf(GSList *objects, bool changedOnly = false)
{
    QSet<QString> series;
    for (GSList *item = objects; item; item = item->next) {
        icalcomponent *component = native(static_cast<ICalComponent *>(item->data));
        if (icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY)
            || (!changedOnly
                && (icalcomponent_get_first_property(component, ICAL_RRULE_PROPERTY)
                    || icalcomponent_get_first_property(component, ICAL_RDATE_PROPERTY))))
            series.insert(text(icalcomponent_get_uid(component)));
    }
    return series;
}

} // namespace

void EdsCalendarService::Private::startIndexQuery(ECalClient *client, const QString &calendarId)
{
    auto query = std::make_unique<IndexQuery>();
    query->revision = revisionOf(client);
    ErrorHolder error;
    g_main_context_push_thread_default(clientContext);
    // Series and their changed occurrences are what "has-recurrences?" matches.
    if (e_cal_client_get_view_sync(client, "(has-recurrences?)", &query->view, nullptr, &error.error)) {
        GSList *fields = nullptr;
        for (const char *field : {"UID", "RECURRENCE-ID", "DTSTART", "DTEND", "DURATION"})
            fields = g_slist_prepend(fields, const_cast<char *>(field));
        e_cal_client_view_set_fields_of_interest(query->view, fields, nullptr);
        g_slist_free(fields);
        e_cal_client_view_set_flags(query->view, E_CAL_CLIENT_VIEW_FLAGS_NOTIFY_INITIAL, nullptr);
        g_signal_connect(query->view, "objects-added",
                         G_CALLBACK(+[](ECalClientView *, const GSList *objects, gpointer data) {
                             auto *query = static_cast<IndexQuery *>(data);
                             for (const GSList *item = objects; item; item = item->next) {
                                 icalcomponent *object = native(static_cast<ICalComponent *>(item->data));
                                 if (!icalcomponent_get_first_property(object, ICAL_RECURRENCEID_PROPERTY))
                                     continue;
                                 const Date start = instantOf(icalcomponent_get_dtstart(object));
                                 const icaltimetype end = icalcomponent_get_dtend(object);
                                 query->changed.insert(text(icalcomponent_get_uid(object)),
                                                       {start, icaltime_is_null_time(end) ? start : instantOf(end)});
                             }
                         }),
                         query.get());
        g_signal_connect(query->view, "complete",
                         G_CALLBACK(+[](ECalClientView *, const GError *failure, gpointer data) {
                             auto *query = static_cast<IndexQuery *>(data);
                             query->failed = failure != nullptr;
                             query->waiting = false;
                         }),
                         query.get());
        e_cal_client_view_start(query->view, &error.error);
    }
    g_main_context_pop_thread_default(clientContext);
    if (error.error) {
        qCWarning(lcCalendarStore).noquote()
            << "the changed occurrences of calendar" << calendarId << "cannot be listed:" << error.message();
        query->close();
        query->failed = true;
        query->waiting = false;
    }
    indexQueries[calendarId] = std::move(query);
}

const QMultiHash<QString, std::pair<Date, Date>> *
EdsCalendarService::Private::changedIndex(ECalClient *client, const QString &calendarId, ChangedOccurrences &known)
{
    if (known.index)
        return &*known.index;
    auto query = indexQueries.find(calendarId);
    // A query sent before the calendar's last change may have missed it.
    if (query == indexQueries.end() || query->second->revision != known.revision) {
        startIndexQuery(client, calendarId);
        query = indexQueries.find(calendarId);
    }
    // The view's "complete" is a signal: no call's time-out ends this wait when the service
    // stalls or dies in the middle of the scan.
    IndexQuery &pendingQuery = *query->second;
    if (!waitFor(client, [&pendingQuery] { return !pendingQuery.waiting; })) {
        qCWarning(lcCalendarStore).noquote()
            << "the changed occurrences of calendar" << calendarId << "cannot be listed:" << unansweredReason(client);
        pendingQuery.abandon();
        indexQueries.erase(query);
        return nullptr;
    }
    query->second->close();
    const bool answered = !query->second->failed;
    if (answered)
        known.index = std::move(query->second->changed);
    indexQueries.erase(query);
    return answered ? &*known.index : nullptr;
}

QString EdsCalendarService::Private::revisionOf(ECalClient *client)
{
    takeInClientChanges();
    gchar *revision = nullptr;
    e_client_get_backend_property_sync(E_CLIENT(client), CLIENT_BACKEND_PROPERTY_REVISION, &revision, nullptr, nullptr);
    const QString result = text(revision);
    g_free(revision);
    return result;
}

EdsCalendarService::Private::ChangedOccurrences &
EdsCalendarService::Private::knownAtCurrentRevision(ECalClient *client, const QString &calendarId)
{
    const QString revision = revisionOf(client);
    ChangedOccurrences &known = changedOccurrences[calendarId];
    if (revision.isEmpty() || revision != known.revision)
        known.clear();
    known.revision = revision;
    return known;
}

void EdsCalendarService::Private::startSeriesLookups(ECalClient *client, const ChangedOccurrences &known,
                                                     const QSet<QString> &series, SeriesLookups &pending)
{
    QSet<QString> asked;
    for (const SeriesLookups::Lookup &lookup : pending.lookups)
        asked.insert(lookup.uid);
    g_main_context_push_thread_default(clientContext);
    for (const QString &uid : series) {
        if (known.series.contains(uid) || asked.contains(uid))
            continue;
        SeriesLookups::Lookup &lookup = pending.lookups.emplace_back();
        lookup.uid = uid;
        lookup.remaining = &pending.remaining;
        ++pending.remaining;
        e_cal_client_get_objects_for_uid(
            client, uid.toUtf8().constData(), pending.cancellable,
            [](GObject *source, GAsyncResult *result, gpointer data) {
                auto *lookup = static_cast<SeriesLookups::Lookup *>(data);
                lookup->answered =
                    e_cal_client_get_objects_for_uid_finish(E_CAL_CLIENT(source), result, &lookup->objects, nullptr);
                if (!lookup->answered)
                    lookup->objects = nullptr;
                --*lookup->remaining;
            },
            &lookup);
    }
    g_main_context_pop_thread_default(clientContext);
}

QList<SystemCalendarEvent> EdsCalendarService::Private::readRange(ECalClient *client, const QString &calendarId,
                                                                  Date from, Date to)
{
    QList<SystemCalendarEvent> found;
    InstanceCollector collector{client, calendarId, userAddresses(client), from, to, &found};
    // The store is asked for a day more on each side: zoned events near the edges are
    // otherwise dropped. What lies outside the range is left out by the collector.
    const time_t queryFrom = time_t(from.secondsSince1970()) - 86400;
    const time_t queryTo = time_t(to.secondsSince1970()) + 86400;
    gchar *isoFrom = isodate_from_time_t(queryFrom);
    gchar *isoTo = isodate_from_time_t(queryTo);
    gchar *query = g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))", isoFrom, isoTo);
    g_free(isoFrom);
    g_free(isoTo);
    GSList *objects = nullptr;
    ErrorHolder error;
    const bool listed = e_cal_client_get_object_list_sync(client, query, &objects, nullptr, &error.error);
    g_free(query);
    if (!listed) {
        qCWarning(lcCalendarStore).noquote() << "the events of a calendar cannot be read:" << error.message();
        return found;
    }
    // The series of the range, and those of the changed occurrences the range query returned
    // (whose copies may be older than the stored ones: their series' lookups bring those).
    QSet<QString> series = seriesOf(objects);
    ChangedOccurrences &known = knownAtCurrentRevision(client, calendarId);
    if (const auto *index = changedIndex(client, calendarId, known)) {
        // Only series with changed occurrences are looked up: those of the range, and those
        // with one moved into it (a day more on each side for times of zones the index does
        // not resolve). The local backend's range answer shows neither an occurrence changed
        // while the calendar is open nor, when that one was moved past its series' days, the
        // series itself.
        const Date near = Date::fromSecondsSince1970(double(queryFrom - 86400));
        const Date far = Date::fromSecondsSince1970(double(queryTo + 86400));
        // A series the range answer shows a changed occurrence of is looked up whatever the index
        // holds: the answer tells the calendar as it is now, the index is kept for as long as
        // its revision stays the same, and one it missed would hide the changed occurrence
        // behind its rule's own for that long.
        QSet<QString> changed = seriesOf(objects, true);
        for (const QString &uid : std::as_const(changed)) {
            if (!index->contains(uid))
                qCWarning(lcCalendarStore).noquote()
                    << "the index of calendar" << calendarId << "misses a changed occurrence the range holds";
        }
        for (auto at = index->cbegin(); at != index->cend(); ++at) {
            if (series.contains(at.key()) || (at->first < far && std::max(at->second, at->first) >= near))
                changed.insert(at.key());
        }
        series = changed;
    }
    SeriesLookups pending;
    startSeriesLookups(client, known, series, pending);

    ICalTimezone *utc = i_cal_timezone_get_utc_timezone();
    ICalTime *start = i_cal_time_new_from_timet_with_zone(queryFrom, FALSE, utc);
    ICalTime *end = i_cal_time_new_from_timet_with_zone(queryTo, FALSE, utc);
    for (GSList *item = objects; item; item = item->next) {
        auto *component = static_cast<ICalComponent *>(item->data);
        // Changed occurrences come with their series' lookup, whether or not the range
        // query returns them.
        if (icalcomponent_get_first_property(native(component), ICAL_RECURRENCEID_PROPERTY))
            continue;
        if (const auto single = singleUtcOccurrence(native(component))) {
            collectOccurrence(collector, component, single->first, single->second, nullptr);
            continue;
        }
        e_cal_recur_generate_instances_sync(component, start, end, collectInstance, &collector,
                                            e_cal_client_tzlookup_cb, client, e_cal_client_get_default_timezone(client),
                                            nullptr, nullptr);
    }
    g_object_unref(start);
    g_object_unref(end);
    g_slist_free_full(objects, g_object_unref);
    applyChangedOccurrences(client, calendarId, collector.userAddresses, series, pending, from, to, found);
    return found;
}

void EdsCalendarService::Private::applyChangedOccurrences(ECalClient *client, const QString &calendarId,
                                                          const QSet<QString> &userAddresses,
                                                          const QSet<QString> &series, SeriesLookups &pending,
                                                          Date from, Date to, QList<SystemCalendarEvent> &found)
{
    if (!waitFor(client, [&pending] { return pending.remaining == 0; })) {
        qCWarning(lcCalendarStore).noquote() << "the changed occurrences of calendar" << calendarId
                                             << "cannot be looked up:" << unansweredReason(client);
        // Each lookup writes its answer into `pending`: the cancelled ones are awaited, and
        // come back at once.
        g_cancellable_cancel(pending.cancellable);
        while (pending.remaining > 0)
            g_main_context_iteration(clientContext, TRUE);
    }
    ChangedOccurrences &known = changedOccurrences[calendarId];
    for (SeriesLookups::Lookup &lookup : pending.lookups) {
        // Only the changed occurrences are kept; the series' own object came with the range.
        GSList *changed = nullptr;
        for (GSList *item = lookup.objects; item; item = item->next) {
            auto *component = static_cast<ECalComponent *>(item->data);
            ICalComponent *wrapped = e_cal_component_get_icalcomponent(component);
            if (wrapped && icalcomponent_get_first_property(native(wrapped), ICAL_RECURRENCEID_PROPERTY))
                changed = g_slist_prepend(changed, g_object_ref(component));
        }
        g_slist_free_full(std::exchange(lookup.objects, nullptr), g_object_unref);
        // A series the service did not answer for is asked about again on the next read.
        if (lookup.answered)
            known.series.insert(lookup.uid, changed);
        else
            g_slist_free_full(changed, g_object_unref);
    }
    QHash<QString, qsizetype> indexOf;
    for (qsizetype i = 0; i < found.size(); ++i)
        indexOf.insert(found[i].id, i);
    for (const QString &uid : series) {
        for (GSList *item = known.series.value(uid); item; item = item->next) {
            ICalComponent *component = e_cal_component_get_icalcomponent(static_cast<ECalComponent *>(item->data));
            SystemCalendarEvent changed =
                eventOf(component, calendarId, userAddresses, std::nullopt, std::nullopt, client);
            const auto at = indexOf.constFind(changed.id);
            if (at != indexOf.cend())
                found[*at] = std::move(changed);
            else if (changed.startDate < to && std::max(changed.endDate, changed.startDate) >= from)
                // Moved here from a day the range does not show.
                found.append(std::move(changed));
        }
    }
    if (known.revision.isEmpty())
        known.clear();
    found.removeIf([&](const SystemCalendarEvent &event) {
        return !(event.startDate < to && std::max(event.endDate, event.startDate) >= from);
    });
}

QList<SystemCalendarEvent> EdsCalendarService::events(Date from, Date to, const QSet<QString> &calendarIds)
{
    QList<SystemCalendarEvent> events;
    const QList<ESource *> sources = d->enabledCalendars();
    for (ESource *source : sources) {
        const QString id = text(e_source_get_uid(source));
        if (!calendarIds.isEmpty() && !calendarIds.contains(id))
            continue;
        ECalClient *client = d->client(id);
        if (!client)
            continue;
        events.append(d->readRange(client, id, from, to));
    }
    for (ESource *source : sources)
        g_object_unref(source);
    return events;
}

} // namespace halvic
