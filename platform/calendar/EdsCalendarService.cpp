/*
 * Finds the desktop's calendars through Evolution Data Server, opens a client for each and reports
 * its kind, colour and whether it can be changed. Public calls go through Private, which keeps one
 * registry and one client per calendar id and opens both on first use. Client signals are queued
 * on clientContext, and takeInClientChanges has to run before gone or the read-only flag is
 * consulted. A client found in gone is forgotten and opened again on its next use.
 */
#include "EdsCalendarService.h"
#include "EdsCalendarServiceEvents.h"
#include "EdsCalendarServicePrivate.h"
#include "EdsCalendarStore.h"

using namespace Qt::StringLiterals;

// The desktop's calendar service: its registry or a calendar that cannot be opened, with the
// service's own sentence. Never an event's contents.
Q_LOGGING_CATEGORY(lcCalendarStore, "halvic.platform.calendar", QtInfoMsg)

namespace halvic {

using namespace eds;

namespace {

// Maps the backend name to a kind; "ews" and "microsoft365" both give exchange, and an unknown
// name gives other.
SystemCalendarKind kindOf(ESource *source)
{
    // Asked first because e_source_get_extension would create a missing extension instead of
    // returning null.
    if (!e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR))
        return SystemCalendarKind::other;
    auto *backend = static_cast<ESourceBackend *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
    const QString name = text(e_source_backend_get_backend_name(backend));
    static constexpr std::pair<QStringView, SystemCalendarKind> backendKinds[] = {
        {u"local", SystemCalendarKind::local},           {u"caldav", SystemCalendarKind::calDAV},
        {u"google", SystemCalendarKind::google},         {u"ews", SystemCalendarKind::exchange},
        {u"microsoft365", SystemCalendarKind::exchange}, {u"webcal", SystemCalendarKind::subscription},
        {u"contacts", SystemCalendarKind::birthdays},
    };
    return valueNamed(name, backendKinds).value_or(SystemCalendarKind::other);
}

} // namespace

// Index queries go before the clients. The context is released last, since events left behind by
// the clients are still dispatched on it.
EdsCalendarService::Private::~Private()
{
    for (icaltimezone *zone : std::as_const(zones))
        icaltimezone_free(zone, 1);
    indexQueries.clear();
    changedOccurrences.clear();
    for (ECalClient *client : std::as_const(clients)) {
        // Matches handlers by their data pointer, so none can later write into this object once it
        // is destroyed.
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
    }
    takeInClientChanges();
    g_main_context_unref(clientContext);
}

void EdsCalendarService::Private::takeInClientChanges()
{
    // FALSE means do not block: the loop handles what is ready and ends as soon as nothing is.
    while (g_main_context_iteration(clientContext, FALSE)) { }
}

void EdsCalendarService::setCallWanted(std::function<bool()> wanted)
{
    d->callWanted = std::move(wanted);
}

void EdsCalendarService::Private::requireWanted() const
{
    // Without a predicate every call counts as wanted. An unwanted one ends with the same error as
    // an unreachable service.
    if (callWanted && !callWanted())
        throw SystemCalendarError(EdsCalendarStore::unreachableText({}));
}

// Either argument may be null. Without an error the result is empty, unless the client is known to
// be gone, which counts as a transport failure.
QString EdsCalendarService::Private::failureText(const GError *error, ECalClient *client) const
{
    // A service that went away or does not answer is the same failure to the user whatever the
    // bus said about it; the bus's own sentence goes to the log only.
    const bool transport = (client && gone.contains(client))
        || (error
            && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR
                || g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_DBUS_ERROR)
                || g_error_matches(error, E_CLIENT_ERROR, E_CLIENT_ERROR_REPOSITORY_OFFLINE)));
    const QString said = error ? QString::fromUtf8(error->message) : QString();
    if (!transport)
        return said;
    qCWarning(lcCalendarStore).noquote() << "the calendar service cannot be reached:" << said;
    return EdsCalendarStore::unreachableText({});
}

QString EdsCalendarService::Private::unansweredReason(ECalClient *client) const
{
    if (gone.contains(client))
        return u"the calendar service went away"_s;
    return u"no answer within %1 ms"_s.arg(answerLimit.count());
}

// Drops everything kept for one calendar, so the next client call opens it afresh. An unknown id
// does nothing.
void EdsCalendarService::Private::forget(const QString &calendarId)
{
    ECalClient *client = clients.take(calendarId);
    if (!client)
        return;
    indexQueries.erase(calendarId);
    changedOccurrences.erase(calendarId);
    g_signal_handlers_disconnect_by_data(client, this);
    // Must happen before the reference is released: a later client could get the same address and
    // would be taken for dead.
    gone.remove(client);
    g_object_unref(client);
}

// Opens the registry once and then reuses it. A failure is not remembered as final: registry stays
// empty, so the next call tries again, and registryFailure keeps the reason for unavailableReason.
ESourceRegistry *EdsCalendarService::Private::openRegistry()
{
    if (registry)
        return registry.get();
    ErrorHolder error;
    ESourceRegistry *opened = e_source_registry_new_sync(nullptr, &error.error);
    if (!opened) {
        registryFailure = error.message();
        qCWarning(lcCalendarStore).noquote() << "the calendar registry cannot be reached:" << registryFailure;
        return nullptr;
    }
    registry = Ref<ESourceRegistry>(opened);
    registryFailure.clear();
    return opened;
}

// Every source in the result carries a reference that the caller must release. The list is empty
// when the registry cannot be opened.
QList<ESource *> EdsCalendarService::Private::enabledCalendars()
{
    QList<ESource *> sources;
    ESourceRegistry *opened = openRegistry();
    if (!opened)
        return sources;
    GList *list = e_source_registry_list_enabled(opened, E_SOURCE_EXTENSION_CALENDAR);
    for (GList *item = list; item; item = item->next)
        sources.append(static_cast<ESource *>(item->data));
    // Frees only the list nodes; the references to the sources pass to the returned list.
    g_list_free(list);
    return sources;
}

// Returns a borrowed pointer, as the reference belongs to the clients map and ends with forget. On
// null, failure is filled in when the registry or the calendar cannot be opened, but left
// untouched for an unknown id.
ECalClient *EdsCalendarService::Private::client(const QString &calendarId, QString *failure)
{
    if (ECalClient *open = clients.value(calendarId)) {
        // A "backend-died" signal may still be queued; without this step a dead client would be
        // handed out.
        takeInClientChanges();
        if (!gone.contains(open))
            return open;
        qCWarning(lcCalendarStore).noquote()
            << "the service of calendar" << calendarId << "went away; the calendar is opened again";
        forget(calendarId);
    }
    ESourceRegistry *opened = openRegistry();
    if (!opened) {
        if (failure)
            *failure = EdsCalendarStore::unreachableText({});
        return nullptr;
    }
    Ref<ESource> source(e_source_registry_ref_source(opened, calendarId.toUtf8().constData()));
    if (!source)
        return nullptr;
    ErrorHolder error;
    // No wait for "connected": local calendars never report it.
    g_main_context_push_thread_default(clientContext);
    // Connecting with clientContext as the thread's default makes the client deliver its signals
    // there. The context is popped before any return, so later code on this thread is unaffected.
    EClient *client =
        e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error.error);
    g_main_context_pop_thread_default(clientContext);
    takeInClientChanges();
    if (!client) {
        qCWarning(lcCalendarStore).noquote() << "calendar" << calendarId << "cannot be opened:" << error.message();
        if (failure)
            *failure = failureText(error.error, nullptr);
        return nullptr;
    }
    auto *calendar = E_CAL_CLIENT(client);
    clients.insert(calendarId, calendar);
    // Emitted on the clients' context when the service's name leaves the bus.
    g_signal_connect(calendar, "backend-died", G_CALLBACK(+[](EClient *died, gpointer data) {
                         // Only marks the client. Releasing it here would happen in the middle of
                         // its own signal and could invalidate a pointer that a caller still
                         // holds.
                         static_cast<Private *>(data)->gone.insert(E_CAL_CLIENT(died));
                     }),
                     this);
    // Asked ahead of the first read, which then mostly finds it answered.
    startIndexQuery(calendar, calendarId);
    return calendar;
}

// Collects the addresses that stand for the user: the calendar's own, then those of the enabled
// mail identities with their aliases. All pass through comparableAddress, so they can be compared
// and duplicates collapse.
QSet<QString> EdsCalendarService::Private::userAddresses(ECalClient *client)
{
    QSet<QString> addresses;
    const auto add = [&addresses](const char *address) {
        const QString comparable = comparableAddress(text(address));
        if (!comparable.isEmpty())
            addresses.insert(comparable);
    };
    gchar *own = nullptr;
    // A failure here is not fatal; own stays null, which g_free accepts, and the mail identities
    // are still read.
    if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &own, nullptr,
                                           nullptr))
        add(own);
    g_free(own);
    ESourceRegistry *opened = openRegistry();
    if (!opened)
        return addresses;
    GList *identities = e_source_registry_list_enabled(opened, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList *item = identities; item; item = item->next) {
        auto *identity = static_cast<ESourceMailIdentity *>(
            e_source_get_extension(static_cast<ESource *>(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
        add(e_source_mail_identity_get_address(identity));
        // The aliases are the keys of the table, so the values are not fetched. The table belongs
        // to this code and is destroyed after the loop.
        if (GHashTable *aliases = e_source_mail_identity_get_aliases_as_hash_table(identity)) {
            GHashTableIter iter;
            gpointer address = nullptr;
            g_hash_table_iter_init(&iter, aliases);
            while (g_hash_table_iter_next(&iter, &address, nullptr))
                add(static_cast<const char *>(address));
            g_hash_table_destroy(aliases);
        }
    }
    // Releases the sources as well as the list, because none of them leave this function.
    g_list_free_full(identities, g_object_unref);
    return addresses;
}

// A calendar can be changed only if its source exists, a local one is marked writable, and its
// open client is not read-only. The title is filled in as soon as the source is found, even if the
// answer is then false.
bool EdsCalendarService::Private::allowsChanges(const QString &calendarId, ECalClient *client, QString *title)
{
    ESourceRegistry *opened = openRegistry();
    Ref<ESource> source(opened ? e_source_registry_ref_source(opened, calendarId.toUtf8().constData()) : nullptr);
    if (!source)
        return false;
    if (title)
        *title = text(e_source_get_display_name(source.get()));
    if (e_source_has_extension(source.get(), E_SOURCE_EXTENSION_LOCAL_BACKEND)) {
        auto *local =
            static_cast<ESourceLocal *>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_LOCAL_BACKEND));
        if (!e_source_local_get_writable(local))
            return false;
    }
    // Takes in queued changes first, so the read-only flag is current.
    takeInClientChanges();
    return client && !e_client_is_readonly(E_CLIENT(client));
}

EdsCalendarService::EdsCalendarService(std::chrono::milliseconds answerLimit)
    : d(std::make_unique<Private>(answerLimit))
{
}

EdsCalendarService::~EdsCalendarService() = default;

std::optional<QString> EdsCalendarService::unavailableReason()
{
    // Asking also tries to open the registry, so a service that has come back is noticed here.
    if (d->openRegistry())
        return std::nullopt;
    return EdsCalendarStore::unreachableText(d->registryFailure);
}

QList<SystemCalendar> EdsCalendarService::calendars()
{
    QList<SystemCalendar> calendars;
    const QList<ESource *> sources = d->enabledCalendars();
    for (ESource *source : sources) {
        SystemCalendar calendar;
        calendar.id = text(e_source_get_uid(source));
        calendar.title = text(e_source_get_display_name(source));
        if (const char *parent = e_source_get_parent(source)) {
            // The registry is open at this point, because without it there would be no sources to
            // loop over.
            Ref<ESource> account(e_source_registry_ref_source(d->registry.get(), parent));
            if (account)
                calendar.sourceTitle = text(e_source_get_display_name(account.get()));
        }
        auto *selectable =
            static_cast<ESourceSelectable *>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        calendar.color = text(e_source_selectable_get_color(selectable));
        calendar.kind = kindOf(source);
        // May open the calendar and block meanwhile. If that fails the client is null, and the
        // calendar is still listed, but as not changeable.
        ECalClient *client = d->client(calendar.id);
        calendar.allowsContentModifications = d->allowsChanges(calendar.id, client);
        calendars.append(calendar);
    }
    // Gives back the references taken by enabledCalendars, after the last use of the sources.
    for (ESource *source : sources)
        g_object_unref(source);
    return calendars;
}

// No value means that the registry is unreachable or names no default calendar.
std::optional<QString> EdsCalendarService::defaultCalendarId()
{
    ESourceRegistry *opened = d->openRegistry();
    if (!opened)
        return std::nullopt;
    Ref<ESource> source(e_source_registry_ref_default_calendar(opened));
    if (!source)
        return std::nullopt;
    return text(e_source_get_uid(source.get()));
}

} // namespace halvic

// C linkage keeps the exported name unmangled, so it can be looked up by that name at run time.
// The caller receives ownership of the new object.
extern "C" Q_DECL_EXPORT halvic::EdsCalendarServiceCalls *halvicEdsCalendarService(qint64 answerLimitMilliseconds)
{
    return new halvic::EdsCalendarService(std::chrono::milliseconds(answerLimitMilliseconds));
}
