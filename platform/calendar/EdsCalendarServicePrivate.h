#pragma once

#include "EdsCalendarService.h"
#include "EdsCalendarServiceSupport.h"

#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMultiHash>
#include <QtCore/QSet>

#include <list>
#include <map>
#include <vector>

// The desktop's calendar service: its registry or a calendar that cannot be opened, with the
// service's own sentence. Never an event's contents.
Q_DECLARE_LOGGING_CATEGORY(lcCalendarStore)

namespace halvic {

namespace eds {

/// The stored objects of one series: its own object (none for changed occurrences stored without
/// it) and its changed occurrences, as copies.
struct StoredSeries
{
    Ref<ICalComponent> master;
    std::vector<Ref<ICalComponent>> changed;
    StoredSeries copy() const;
};

} // namespace eds

/// The service's connections and what it knows of each calendar. Its functions are defined
/// beside the concern they serve: EdsCalendarService.cpp (the registry and the clients),
/// EdsCalendarServiceRanges.cpp (reading a range), EdsCalendarServiceEvents.cpp (one event) and
/// EdsCalendarServiceWriting.cpp (changes) and EdsCalendarServiceSeries.cpp (the writes of a
/// local calendar's series with changed occurrences).
struct EdsCalendarService::Private
{
    using EventKey = eds::EventKey;
    template<typename T>
    using Ref = eds::Ref<T>;

    explicit Private(std::chrono::milliseconds limit)
        : answerLimit(limit)
    {
    }

    std::chrono::milliseconds answerLimit;
    Ref<ESourceRegistry> registry;
    QString registryFailure;
    QHash<QString, ECalClient *> clients;
    /// The clients whose service left the bus ("backend-died"): nothing they ask is answered
    /// any more, and the next call opens their calendar afresh.
    QSet<ECalClient *> gone;
    /// The clients' own main context: their property changes (read-only among them) arrive on
    /// it, and the store takes them in before it reads a client, without running anything else
    /// of the caller's loop.
    GMainContext *clientContext = g_main_context_new();

    /// The changed occurrences of the series of one calendar that the store has asked about, as
    /// of one revision of the calendar.
    struct ChangedOccurrences
    {
        QString revision;
        /// By series UID: its changed occurrences (ECalComponent), none when it has none.
        QHash<QString, GSList *> series;
        /// By series UID, every changed occurrence of the calendar's series with its own start
        /// and end; none until the index query of this revision has answered.
        std::optional<QMultiHash<QString, std::pair<Date, Date>>> index;

        ChangedOccurrences() = default;
        ChangedOccurrences(const ChangedOccurrences &) = delete;
        ChangedOccurrences &operator=(const ChangedOccurrences &) = delete;
        ~ChangedOccurrences() { clear(); }
        void clear()
        {
            for (GSList *changed : std::as_const(series))
                g_slist_free_full(changed, g_object_unref);
            series.clear();
            index.reset();
        }
    };
    std::map<QString, ChangedOccurrences> changedOccurrences;

    /// The index of a calendar's changed occurrences, asked for once per revision: a view of its
    /// repeating objects that sends only what tells which series an object belongs to and when
    /// it is, and is closed once it has answered. It tells which series of a range have changed
    /// occurrences to look up (most have none), and which series have one moved into the range.
    struct IndexQuery
    {
        QString revision;
        ECalClientView *view = nullptr;
        QMultiHash<QString, std::pair<Date, Date>> changed;
        bool waiting = true;
        bool failed = false;

        IndexQuery() = default;
        IndexQuery(const IndexQuery &) = delete;
        IndexQuery &operator=(const IndexQuery &) = delete;
        ~IndexQuery() { close(); }
        void close()
        {
            if (!view)
                return;
            g_signal_handlers_disconnect_by_data(view, this);
            e_cal_client_view_stop(view, nullptr);
            g_object_unref(std::exchange(view, nullptr));
        }
        /// Drops a view that never answered without a stop call, which would wait on the same
        /// silent service; releasing the view tells the service without waiting.
        void abandon()
        {
            if (!view)
                return;
            g_signal_handlers_disconnect_by_data(view, this);
            g_object_unref(std::exchange(view, nullptr));
        }
    };
    std::map<QString, std::unique_ptr<IndexQuery>> indexQueries;

    /// Whether the caller of the call in progress still waits for it (EdsCalendarServiceCalls).
    std::function<bool()> callWanted;
    /// Refuses, before a write is sent, a call whose caller has stopped waiting for it.
    void requireWanted() const;
    /// The sentence of a failed call: the project's own "cannot be reached" when the service went
    /// away or the bus failed, otherwise the service's.
    QString failureText(const GError *error, ECalClient *client) const;

    /// Zones events are written in, by IANA id: libical's built-in zones under their plain ids,
    /// the form other programs and the store's own range queries expect. Kept for the store's life.
    QHash<QString, icaltimezone *> zones;

    ~Private();

    void takeInClientChanges();

    /// Runs the clients' context until `done` holds, the answer limit has passed, or the service
    /// of `client` has gone; whether `done` holds.
    template<typename Done>
    bool waitFor(ECalClient *client, Done done)
    {
        if (done())
            return true;
        bool expired = false;
        GSource *timer = g_timeout_source_new(guint(answerLimit.count()));
        g_source_set_callback(
            timer,
            +[](gpointer data) -> gboolean {
                *static_cast<bool *>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, clientContext);
        while (!done() && !expired && !gone.contains(client))
            g_main_context_iteration(clientContext, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return done();
    }

    /// Why a wait of `waitFor` ended unanswered, for the log.
    QString unansweredReason(ECalClient *client) const;

    /// Closes the client of a calendar whose service went away, with what was known of the
    /// calendar through it.
    void forget(const QString &calendarId);

    ESourceRegistry *openRegistry();

    QList<ESource *> enabledCalendars();

    /// The client of a calendar, opened once; none when it cannot be opened.
    ECalClient *client(const QString &calendarId, QString *failure = nullptr);

    /// Sends the index query of a calendar (in place of one still in flight). Its answer arrives
    /// on the clients' context.
    void startIndexQuery(ECalClient *client, const QString &calendarId);

    /// The index of a calendar's changed occurrences at the revision `known` is of, asked for
    /// again when the one in hand is of another revision; none when the calendar cannot give it.
    const QMultiHash<QString, std::pair<Date, Date>> *changedIndex(ECalClient *client, const QString &calendarId,
                                                                   ChangedOccurrences &known);

    /// Lookups of the changed occurrences of series, in flight together on the clients' context.
    struct SeriesLookups
    {
        struct Lookup
        {
            QString uid;
            GSList *objects = nullptr;
            int *remaining = nullptr;
            bool answered = false;
        };
        /// A list: each lookup's address is its answer's destination while it is in flight.
        std::list<Lookup> lookups;
        int remaining = 0;
        /// Cancels the lookups still in flight when the wait for them ends unanswered.
        GCancellable *cancellable = g_cancellable_new();

        SeriesLookups() = default;
        SeriesLookups(const SeriesLookups &) = delete;
        SeriesLookups &operator=(const SeriesLookups &) = delete;
        ~SeriesLookups() { g_object_unref(cancellable); }
    };

    /// The revision of a calendar as the client last heard of it; empty when its backend keeps none.
    QString revisionOf(ECalClient *client);

    /// What is known of a calendar's series, emptied when the calendar's revision moved (or when
    /// its backend keeps none: then nothing tells when the calendar changed, and every read asks
    /// again).
    ChangedOccurrences &knownAtCurrentRevision(ECalClient *client, const QString &calendarId);

    /// Sends one lookup for each series neither known nor already asked about. The answers are
    /// awaited by `applyChangedOccurrences`.
    void startSeriesLookups(ECalClient *client, const ChangedOccurrences &known, const QSet<QString> &series,
                            SeriesLookups &pending);

    /// The occurrences of a range in one calendar. One range query; the series it returns are
    /// expanded here (the store's own expansion, e_cal_client_generate_instances_sync, wraps and
    /// copies every object and occurrence and asks about each series one after another), while
    /// the lookups of their changed occurrences are already on their way.
    QList<SystemCalendarEvent> readRange(ECalClient *client, const QString &calendarId, Date from, Date to);

    /// The range query of the local backend misses an occurrence changed on its own (a detached
    /// instance) after the calendar was opened, or returns an older copy of it: each changed
    /// occurrence of a series, as its lookup found it, replaces the one generated from the rule,
    /// or joins the range when it was moved into it. What a series holds is kept while the
    /// calendar's revision stays the same (it changes with every change of the calendar, by this
    /// store or by anyone else), so reading a range again, or the one beside it, asks only about
    /// series not asked before.
    void applyChangedOccurrences(ECalClient *client, const QString &calendarId, const QSet<QString> &userAddresses,
                                 const QSet<QString> &series, SeriesLookups &pending, Date from, Date to,
                                 QList<SystemCalendarEvent> &found);

    /// The addresses that are the user's in a calendar: the calendar account's own address and
    /// every enabled mail identity's address and aliases, lower-cased. Read afresh on each call,
    /// as the user may add an account meanwhile.
    QSet<QString> userAddresses(ECalClient *client);

    /// The zone `id` names, under that plain id, made known to the calendar of `client` so that
    /// the service and every other program expand the event's repeats in it; none (UTC) for
    /// UTC or a zone libical does not know.
    const icaltimezone *writtenZone(const QString &id, ECalClient *client);

    /// The zone a VTIMEZONE block defines (one no zone database names), made known to the
    /// calendar of `client` under the block's own TZID. Throws when it cannot be.
    const icaltimezone *definedZone(const QString &vtimezone, ECalClient *client);
    /// The EXDATE and RDATE properties of a new series, each in its own zone.
    void addSeriesDates(icalcomponent *component, const SystemCalendarEventChanges &changes, ECalClient *client);
    using StoredSeries = eds::StoredSeries;
    /// Whether the calendar's series with changed occurrences are written whole: the local
    /// backend's index of times is right only for a series created with its changed occurrences
    /// in one call (EdsCalendarServiceSeries.cpp).
    bool writesSeriesWhole(ECalClient *client);
    /// The kind of change that writes a series' own object and keeps its changed occurrences.
    ECalObjModType seriesObjectChange(ECalClient *client);
    /// Throws, with the service's sentence, when the series cannot be read.
    StoredSeries storedSeries(ECalClient *client, const QString &uid);
    /// Replaces what the calendar holds of the series `uid` (`previous`) with `series`, made in one
    /// create, its objects that differ from their stored copies stamped as modified now; when that
    /// create is refused, `previous` is made again and the refusal thrown.
    void writeSeriesWhole(ECalClient *client, const QString &uid, const StoredSeries &series,
                          const StoredSeries &previous);
    /// Writes one changed occurrence, new or changed again, with its whole series.
    void writeOccurrenceWithSeries(ECalClient *client, const QString &uid, ICalComponent *occurrence);
    /// Removes the changed occurrence `recurrenceId` (as `changedOccurrenceId` gives it) with
    /// the whole series, which then excludes its date; false when the series holds none such.
    bool removeOccurrenceWithSeries(ECalClient *client, const QString &uid, const QString &recurrenceId);
    /// Creates a series and its changed occurrences in one call; throws when refused.
    void createSeries(ECalClient *client, const StoredSeries &series);
    /// The changed occurrences of the new series `uid`, to write; throws when one cannot be.
    std::vector<Ref<ICalComponent>> changedOccurrenceComponents(ECalClient *client, const QString &uid,
                                                                const SystemCalendarEventChanges &changes,
                                                                const icaltimezone *seriesZone);
    /// Writes changed occurrences into the series `uid` just made, each as a change of one
    /// occurrence; throws at the first refused.
    void writeChangedOccurrences(ECalClient *client, const QString &uid,
                                 const std::vector<Ref<ICalComponent>> &occurrences);

    /// Whether the calendar takes changes: the source's own mark counts, as a local calendar
    /// marked read-only still takes writes from its backend. Its title in `title`.
    bool allowsChanges(const QString &calendarId, ECalClient *client, QString *title = nullptr);

    /// Refuses a change of a calendar that does not take changes, before anything is written.
    void requireChanges(const QString &calendarId, ECalClient *client);

    /// The stored component an identifier names: one occurrence of a series, or a single event
    /// (whose listed identifier may carry its start as well). False, with the store's sentence,
    /// when there is none. A changed occurrence is matched by its RECURRENCE-ID as an instant,
    /// in whatever zone it was written.
    bool fetch(ECalClient *client, const EventKey &key, Ref<ICalComponent> &component, bool &isOccurrence,
               QString &failure, bool *missing = nullptr);
    /// Whether the calendar holds an event of that UID; throws when the service cannot tell.
    bool isStored(ECalClient *client, const QString &uid);
    /// Removes the occurrence `key` names and every later one of its series, in writes every
    /// backend keeps: the series' rules end before it, and its later dates and changed
    /// occurrences go. Earlier occurrences, deletions and changes stay as they are.
    void removeFromOccurrenceOn(ECalClient *client, const EventKey &key);

    /// The event an identifier names, as `event` gives it.
    std::optional<SystemCalendarEvent> readEvent(const QString &eventId);

    /// The client of a calendar that takes changes; throws, with the service's sentence, when
    /// the calendar cannot be opened or does not take changes.
    ECalClient *writableClient(const QString &calendarId);
    /// Forgets what is known of a calendar's series before it is changed: the revision that
    /// tells of the change may reach this process after the call's answer.
    void forgetSeries(const QString &calendarId);
    /// Writes the changes into the stored event `key` names, in its own calendar.
    void modifyInPlace(ECalClient *client, const EventKey &key, const SystemCalendarEventChanges &changes,
                       const icaltimezone *zone);
    /// Makes the event in `target` with `uid`: new, or a copy of the one `key` names in `source`,
    /// with the changes written into it. The UID it was made with.
    QString create(ECalClient *target, ECalClient *source, const std::optional<EventKey> &key,
                   const SystemCalendarEventChanges &changes, const icaltimezone *zone, const QString &uid);
    /// The event just made in a calendar, read back; a repeating one as its first occurrence,
    /// with that occurrence's identity.
    SystemCalendarEvent readBackCreated(ECalClient *target, const QString &calendarId, const QString &uid);
};

} // namespace halvic
