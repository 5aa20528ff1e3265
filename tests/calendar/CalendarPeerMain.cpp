// Another program holding a calendar of the desktop's calendar service open, as a second
// calendar program does: its own process and its own client of the service's library.
//
//   halvic_calendar_peer SOURCE-UID
//
// Once the calendar is open it writes "open"; when it cannot be opened, "failed: SENTENCE", and
// it ends with 1. Each line "expand FROM TO" (seconds since 1970) on standard input is answered
// with the occurrences the service's own expansion gives for that range, one line each,
// "START END SUMMARY" (seconds since 1970), ordered by start, then "done". The calendar stays
// open until standard input ends.

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Occurrence = std::tuple<long long, long long, std::string>;

long long secondsOf(ICalTime *time, ECalClient *client)
{
    ICalTimezone *zone = i_cal_time_get_timezone(time);
    if (i_cal_time_is_date(time) || !zone)
        zone = e_cal_client_get_default_timezone(client);
    return static_cast<long long>(i_cal_time_as_timet_with_zone(time, zone ? zone : i_cal_timezone_get_utc_timezone()));
}

struct Expansion
{
    ECalClient *client;
    std::vector<Occurrence> found;
};

gboolean collect(ICalComponent *component, ICalTime *start, ICalTime *end, gpointer data, GCancellable *, GError **)
{
    auto *expansion = static_cast<Expansion *>(data);
    const char *summary = i_cal_component_get_summary(component);
    expansion->found.emplace_back(secondsOf(start, expansion->client), secondsOf(end, expansion->client),
                                  summary ? summary : "");
    return TRUE;
}

ECalClient *openCalendar(const char *uid, std::string &failure)
{
    GError *error = nullptr;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        failure = error ? error->message : "no registry";
        g_clear_error(&error);
        return nullptr;
    }
    ESource *source = e_source_registry_ref_source(registry, uid);
    g_object_unref(registry);
    if (!source) {
        failure = "no such calendar";
        return nullptr;
    }
    EClient *client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, guint32(-1), nullptr, &error);
    g_object_unref(source);
    if (!client) {
        failure = error ? error->message : "not opened";
        g_clear_error(&error);
        return nullptr;
    }
    return E_CAL_CLIENT(client);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: halvic_calendar_peer SOURCE-UID\n";
        return 2;
    }
    std::string failure;
    ECalClient *client = openCalendar(argv[1], failure);
    if (!client) {
        std::cout << "failed: " << failure << std::endl;
        return 1;
    }
    std::cout << "open" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        long long from = 0;
        long long to = 0;
        if (!(words >> command >> from >> to) || command != "expand") {
            std::cout << "unknown: " << line << std::endl;
            continue;
        }
        Expansion expansion{client, {}};
        e_cal_client_generate_instances_sync(client, time_t(from), time_t(to), nullptr, collect, &expansion);
        std::sort(expansion.found.begin(), expansion.found.end());
        for (const auto &[start, end, summary] : expansion.found)
            std::cout << start << ' ' << end << ' ' << summary << '\n';
        std::cout << "done" << std::endl;
    }
    g_object_unref(client);
    return 0;
}
