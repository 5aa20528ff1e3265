// Writes of a series with changed occurrences in a local calendar, in the one form its backend
// indexes right.
//
// The local backend answers range queries, its own and those of every program's expansion
// (e_cal_client_generate_instances_sync, and views of a range), from an index of each stored
// object's time span that it keeps beside the objects. A changed occurrence enters that index only
// when it is created together with its series (or when the calendar is loaded from its file):
// written on its own as a change of one occurrence it never enters it, and a changed copy leaves
// the old copy in; a change of the whole series takes every changed occurrence out; a changed
// occurrence removed on its own stays in. Until the calendar is loaded again, every program then
// shows the occurrence at the time its series' rule gives, or its old copy. Removing the whole
// series takes every one of its entries out, and a create of the series with all its changed
// occurrences in one call puts each in: that is how such a series is written here. A change of
// the series' own object alone is written as a change of that object only, which keeps its
// changed occurrences' entries as they are.

#include "EdsCalendarServicePrivate.h"
#include "EdsCalendarServiceTimes.h"

#include <algorithm>
#include <cstdlib>

namespace halvic {

using namespace eds;

namespace {

/// The components of a series to write, its own object first.
GSList *componentList(const StoredSeries &series)
{
    GSList *list = nullptr;
    for (auto changed = series.changed.crbegin(); changed != series.changed.crend(); ++changed)
        list = g_slist_prepend(list, changed->get());
    if (series.master)
        list = g_slist_prepend(list, series.master.get());
    return list;
}

bool createTogether(ECalClient *client, const StoredSeries &series, ErrorHolder &error)
{
    GSList *list = componentList(series);
    if (!list)
        return true;
    GSList *uids = nullptr;
    const bool created =
        e_cal_client_create_objects_sync(client, list, E_CAL_OPERATION_FLAG_NONE, &uids, nullptr, &error.error);
    g_slist_free(list);
    g_slist_free_full(uids, g_free);
    return created;
}

Ref<ICalComponent> cloned(ICalComponent *component)
{
    return Ref<ICalComponent>(component ? i_cal_component_clone(component) : nullptr);
}

/// The stored copy of `component` in `series`: the object with the same RECURRENCE-ID instant.
ICalComponent *counterpart(const StoredSeries &series, ICalComponent *component, ECalClient *client)
{
    const auto id = changedOccurrenceId(native(component), client);
    if (!id)
        return series.master.get();
    for (const Ref<ICalComponent> &changed : series.changed) {
        if (changedOccurrenceId(native(changed.get()), client) == id)
            return changed.get();
    }
    return nullptr;
}

/// Stamps the objects of `series` that differ from their stored copies as modified now, as the
/// service does with a change: a create keeps the stamps it is given.
void markChanged(const StoredSeries &series, const StoredSeries &previous, ECalClient *client)
{
    const icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
    const auto mark = [&](ICalComponent *component) {
        if (ICalComponent *stored = counterpart(previous, component, client)) {
            char *before = icalcomponent_as_ical_string_r(native(stored));
            char *after = icalcomponent_as_ical_string_r(native(component));
            const bool same = qstrcmp(before, after) == 0;
            free(before);
            free(after);
            if (same)
                return;
        }
        icalcomponent *changed = native(component);
        while (icalproperty *property = icalcomponent_get_first_property(changed, ICAL_LASTMODIFIED_PROPERTY)) {
            icalcomponent_remove_property(changed, property);
            icalproperty_free(property);
        }
        icalcomponent_add_property(changed, icalproperty_new_lastmodified(now));
    };
    if (series.master)
        mark(series.master.get());
    for (const Ref<ICalComponent> &changed : series.changed)
        mark(changed.get());
}

} // namespace

StoredSeries StoredSeries::copy() const
{
    StoredSeries copied;
    copied.master = cloned(master.get());
    for (const Ref<ICalComponent> &occurrence : changed)
        copied.changed.push_back(cloned(occurrence.get()));
    return copied;
}

bool EdsCalendarService::Private::writesSeriesWhole(ECalClient *client)
{
    ESource *source = e_client_get_source(E_CLIENT(client));
    if (!source || !e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
        return false;
    auto *backend = static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    return g_strcmp0(e_source_backend_get_backend_name(backend), "local") == 0;
}

ECalObjModType EdsCalendarService::Private::seriesObjectChange(ECalClient *client)
{
    // The local backend changes the series' own object alone for a change of "this" without a
    // RECURRENCE-ID; for a change of "all" it drops the changed occurrences from its index.
    return writesSeriesWhole(client) ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL;
}

StoredSeries EdsCalendarService::Private::storedSeries(ECalClient *client, const QString &uid)
{
    GSList *objects = nullptr;
    ErrorHolder error;
    if (!e_cal_client_get_objects_for_uid_sync(client, uid.toUtf8().constData(), &objects, nullptr, &error.error))
        throw SystemCalendarError(failureText(error.error, client));
    StoredSeries series;
    for (GSList *item = objects; item; item = item->next) {
        ICalComponent *component = e_cal_component_get_icalcomponent(static_cast<ECalComponent *>(item->data));
        if (!component)
            continue;
        if (icalcomponent_get_first_property(native(component), ICAL_RECURRENCEID_PROPERTY))
            series.changed.push_back(cloned(component));
        else if (!series.master)
            series.master = cloned(component);
    }
    g_slist_free_full(objects, g_object_unref);
    return series;
}

void EdsCalendarService::Private::createSeries(ECalClient *client, const StoredSeries &series)
{
    ErrorHolder error;
    requireWanted();
    if (!createTogether(client, series, error))
        throw SystemCalendarError(failureText(error.error, client));
}

void EdsCalendarService::Private::writeSeriesWhole(ECalClient *client, const QString &uid, const StoredSeries &series,
                                                   const StoredSeries &previous)
{
    markChanged(series, previous, client);
    requireWanted();
    ErrorHolder removeError;
    if (!e_cal_client_remove_object_sync(client, uid.toUtf8().constData(), nullptr, E_CAL_OBJ_MOD_ALL,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, &removeError.error))
        throw SystemCalendarError(failureText(removeError.error, client));
    // Made again whether or not the caller still waits: stopping here would lose the series.
    ErrorHolder createError;
    if (createTogether(client, series, createError))
        return;
    ErrorHolder restoreError;
    if (!createTogether(client, previous, restoreError))
        qCWarning(lcCalendarStore).noquote()
            << "a repeating event could not be written back as it was:" << restoreError.message();
    throw SystemCalendarError(failureText(createError.error, client));
}

void EdsCalendarService::Private::writeOccurrenceWithSeries(ECalClient *client, const QString &uid,
                                                            ICalComponent *occurrence)
{
    const StoredSeries previous = storedSeries(client, uid);
    StoredSeries written = previous.copy();
    const auto id = changedOccurrenceId(native(occurrence), client);
    const auto same = std::find_if(written.changed.begin(), written.changed.end(), [&](const Ref<ICalComponent> &c) {
        return changedOccurrenceId(native(c.get()), client) == id;
    });
    if (same != written.changed.end())
        *same = cloned(occurrence);
    else
        written.changed.push_back(cloned(occurrence));
    writeSeriesWhole(client, uid, written, previous);
}

bool EdsCalendarService::Private::removeOccurrenceWithSeries(ECalClient *client, const QString &uid,
                                                             const QString &recurrenceId)
{
    const StoredSeries previous = storedSeries(client, uid);
    StoredSeries written = previous.copy();
    const auto removed = std::find_if(written.changed.begin(), written.changed.end(), [&](const Ref<ICalComponent> &c) {
        return changedOccurrenceId(native(c.get()), client) == recurrenceId;
    });
    if (removed == written.changed.end())
        return false;
    // The series no longer gives that occurrence: an exception date of the same value and zone as
    // its RECURRENCE-ID, which is written in the series' own form.
    if (written.master) {
        icalproperty *rid = icalcomponent_get_first_property(native(removed->get()), ICAL_RECURRENCEID_PROPERTY);
        icalproperty *exdate = icalproperty_new_exdate(icalproperty_get_recurrenceid(rid));
        for (const icalparameter_kind kind : {ICAL_TZID_PARAMETER, ICAL_VALUE_PARAMETER}) {
            if (icalparameter *parameter = icalproperty_get_first_parameter(rid, kind))
                icalproperty_add_parameter(exdate, icalparameter_new_clone(parameter));
        }
        icalcomponent_add_property(native(written.master.get()), exdate);
    }
    written.changed.erase(removed);
    writeSeriesWhole(client, uid, written, previous);
    return true;
}

} // namespace halvic
