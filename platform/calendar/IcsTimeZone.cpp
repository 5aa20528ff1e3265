#include "IcsTimeZone.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <libical/ical.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace halvic {

bool isZoneFileName(QStringView name)
{
    if (name.isEmpty() || name.size() > 200)
        return false;
    for (const QStringView part : name.split(u'/')) {
        if (part.isEmpty() || part.front() == u'.' || part.front() == u'-')
            return false;
        for (const QChar c : part) {
            const char16_t u = c.unicode();
            const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                || u == u'_' || u == u'-' || u == u'+' || u == u'.';
            if (!allowed)
                return false;
        }
    }
    return true;
}

namespace {

/// Whether a file of the database holds a zone of that name. The files that are no zone's name
/// are left out: "localtime" is the desktop's own zone, "posixrules" the rules of bare POSIX
/// strings, and the "right" copies count leap seconds that no calendar's clock does.
bool databaseHolds(const QString &name)
{
    if (!isZoneFileName(name) || name == u"localtime"_s || name == u"posixrules"_s || name.startsWith(u"right/"_s))
        return false;
    // Where Qt reads its zones from.
    for (const QString &directory : {u"/usr/share/zoneinfo/"_s, u"/usr/lib/zoneinfo/"_s}) {
        QFile file(directory + name);
        if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly))
            return file.read(4) == "TZif";
    }
    return false;
}

} // namespace

QTimeZone systemDatabaseZone(const QString &name)
{
    const QByteArray id = name.toUtf8();
    if (QTimeZone::isTimeZoneIdAvailable(id))
        return QTimeZone(id);
    // Each name is looked up once: an invitation's dates name their zones again and again.
    static std::mutex mutex;
    static QHash<QString, QTimeZone> known;
    {
        const std::lock_guard lock(mutex);
        if (const auto at = known.constFind(name); at != known.cend())
            return *at;
    }
    const QTimeZone zone = databaseHolds(name) ? QTimeZone(id) : QTimeZone();
    const std::lock_guard lock(mutex);
    // Names from mail are many and mostly wrong: the record of them stays small.
    if (known.size() >= 1024)
        known.clear();
    known.insert(name, zone);
    return zone;
}

namespace {

/// The VTIMEZONE a text holds, as libical parses it; none when it holds another component.
icalcomponent *vtimezoneComponent(const QString &vtimezone)
{
    const QByteArray text = vtimezone.toUtf8();
    icalcomponent *component = icalcomponent_new_from_string(text.constData());
    if (component && icalcomponent_isa(component) != ICAL_VTIMEZONE_COMPONENT) {
        icalcomponent_free(component);
        return nullptr;
    }
    return component;
}

} // namespace

std::unique_ptr<IcsZoneDefinition> IcsZoneDefinition::fromBlock(const QString &vtimezone)
{
    icalcomponent *component = vtimezoneComponent(vtimezone);
    return component ? std::unique_ptr<IcsZoneDefinition>(new IcsZoneDefinition(component)) : nullptr;
}

IcsZoneDefinition::IcsZoneDefinition(icalcomponent *component)
    : m_component(component)
{
    // libical expands the zone's STANDARD and DAYLIGHT components, and only those: a part's lines
    // that are not well formed count as what libical made of them.
    for (icalcomponent *part = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); part;
         part = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind kind = icalcomponent_isa(part);
        if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT)
            continue;
        Part read;
        if (icalproperty *start = icalcomponent_get_first_property(part, ICAL_DTSTART_PROPERTY)) {
            const icaltimetype time = icalproperty_get_dtstart(start);
            read.startYear = time.year;
            read.startDate = QDate(time.year, time.month, time.day);
        }
        for (icalproperty *rule = icalcomponent_get_first_property(part, ICAL_RRULE_PROPERTY); rule;
             rule = icalcomponent_get_next_property(part, ICAL_RRULE_PROPERTY)) {
            struct icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
            // A rule libical cannot read is one it does not expand.
            if (recurrence.freq == ICAL_NO_RECURRENCE)
                continue;
            char *written = icalrecurrencetype_as_string_r(&recurrence);
            read.rules.append(QString::fromUtf8(written ? written : ""));
            icalmemory_free_buffer(written);
        }
        for (icalproperty *date = icalcomponent_get_first_property(part, ICAL_RDATE_PROPERTY); date;
             date = icalcomponent_get_next_property(part, ICAL_RDATE_PROPERTY))
            ++read.dateCount;
        m_partComponents.append(part);
        m_parts.append(std::move(read));
    }
}

IcsZoneDefinition::~IcsZoneDefinition()
{
    icalcomponent_free(m_component);
}

void IcsZoneDefinition::moveStart(qsizetype index, QDate date)
{
    icalproperty *start = icalcomponent_get_first_property(m_partComponents.at(index), ICAL_DTSTART_PROPERTY);
    if (!start || !date.isValid())
        return;
    const icaltimetype time = icalproperty_get_dtstart(start);
    // Written as text: libical's setter refuses a time after year 3000, which its parser reads.
    QString value = date.toString(u"yyyyMMdd"_s);
    if (!time.is_date)
        value += u"T%1%2%3"_s.arg(time.hour, 2, 10, QChar(u'0'))
                     .arg(time.minute, 2, 10, QChar(u'0'))
                     .arg(time.second, 2, 10, QChar(u'0'))
            + (icaltime_is_utc(time) ? u"Z"_s : QString());
    icalproperty_set_value_from_string(start, value.toUtf8().constData(), time.is_date ? "DATE" : "DATE-TIME");
    m_parts[index].startYear = date.year();
    m_parts[index].startDate = date;
}

QString IcsZoneDefinition::text() const
{
    char *written = icalcomponent_as_ical_string_r(m_component);
    const QString text = QString::fromUtf8(written ? written : "");
    icalmemory_free_buffer(written);
    return text;
}

std::unique_ptr<IcsZone> IcsZone::fromBlock(const QString &vtimezone)
{
    icalcomponent *component = vtimezoneComponent(vtimezone);
    if (!component)
        return nullptr;
    icaltimezone *zone = icaltimezone_new();
    // The zone owns the component only once it has taken it (a block without a TZID is refused).
    if (!icaltimezone_set_component(zone, component)) {
        icalcomponent_free(component);
        icaltimezone_free(zone, 1);
        return nullptr;
    }
    return std::unique_ptr<IcsZone>(new IcsZone(zone));
}

IcsZone::~IcsZone()
{
    icaltimezone_free(m_zone, 1);
}

std::optional<qint64> IcsZone::epochSeconds(QDate date, QTime time) const
{
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    icaltimetype local = icaltime_null_time();
    local.year = date.year();
    local.month = date.month();
    local.day = date.day();
    local.hour = time.hour();
    local.minute = time.minute();
    local.second = time.second();
    local.is_date = 0;
    local.zone = m_zone;
    return static_cast<qint64>(icaltime_as_timet_with_zone(local, m_zone));
}

std::optional<qint64> icsZoneTimeToEpochSeconds(const QString &vtimezone, QDate date, QTime time)
{
    const auto zone = IcsZone::fromBlock(vtimezone);
    return zone ? zone->epochSeconds(date, time) : std::nullopt;
}

} // namespace halvic
