#include "core/calendar/EmailCalendarInviteParserPrivate.h"

#include "core/store/EmailStorageHelpers.h"

#include <QtCore/QLocale>
#include <QtCore/QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic::detail {

std::optional<EmailCalendarRecurrence> parseRecurrenceRule(const QString &value, ZoneResolver &zones)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(value).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals <= 0 || equals == part.size() - 1)
            continue;
        parts.insert(part.first(equals).toString().toUpper(), part.mid(equals + 1).toString());
    }
    const QString frequencyText = parts.value(u"FREQ"_s).toUpper();
    EmailCalendarRecurrenceFrequency frequency;
    if (frequencyText == u"DAILY"_s)
        frequency = EmailCalendarRecurrenceFrequency::daily;
    else if (frequencyText == u"WEEKLY"_s)
        frequency = EmailCalendarRecurrenceFrequency::weekly;
    else if (frequencyText == u"MONTHLY"_s)
        frequency = EmailCalendarRecurrenceFrequency::monthly;
    else if (frequencyText == u"YEARLY"_s)
        frequency = EmailCalendarRecurrenceFrequency::yearly;
    else
        return std::nullopt;
    const auto interval = parts.contains(u"INTERVAL"_s) ? strictInteger(parts.value(u"INTERVAL"_s)) : std::nullopt;
    const auto count = parts.contains(u"COUNT"_s) ? strictInteger(parts.value(u"COUNT"_s)) : std::nullopt;
    // The end of a repeat is kept: an invitation added without it would repeat forever.
    std::optional<Date> until;
    if (parts.contains(u"UNTIL"_s)) {
        if (const auto parsed = parseDateText(parts.value(u"UNTIL"_s), {}, zones))
            until = parsed->date;
    }
    return EmailCalendarRecurrence(frequency, std::max(1, interval.value_or(1)), until, count, value);
}

/// The rule for repeats the calendar is given, the second sentence of each refusal: the
/// calendar's repetition has no unit below a day and no times of day of its own, so a rule by
/// the hour or finer, or one that picks several times of a day, would be shown as another repeat
/// than the one written (and floods the calendar service with occurrences on every read).
const QString repeatRuleText = u"Only repeats by the day, week, month or year, at one time of day, are added to the "
                               "calendar; it was not added."_s;

/// Why a rule is not written into the desktop's calendar: its frequency is finer than a day,
/// whatever its interval, or its BYHOUR, BYMINUTE and BYSECOND parts give more than one time.
std::optional<QString> repeatRefusal(const QString &rule)
{
    QHash<QString, QString> parts;
    for (const QStringView part : QStringView(rule).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        if (equals > 0)
            parts.insert(part.first(equals).toString().trimmed().toUpper(), part.mid(equals + 1).toString().trimmed());
    }
    const QString frequency = parts.value(u"FREQ"_s).toUpper();
    if (frequency == u"HOURLY"_s || frequency == u"MINUTELY"_s || frequency == u"SECONDLY"_s)
        return u"This invitation repeats by the hour, minute or second. "_s + repeatRuleText;
    // The times of a day are every hour with every minute with every second the parts name.
    const auto distinct = [&](const QString &key) {
        QSet<int> values;
        for (const QStringView value : QStringView(parts.value(key)).split(u',')) {
            if (const auto number = strictInteger(value.trimmed()))
                values.insert(*number);
        }
        return std::max<qsizetype>(1, values.size());
    };
    if (distinct(u"BYHOUR"_s) * distinct(u"BYMINUTE"_s) * distinct(u"BYSECOND"_s) > 1)
        return u"This invitation repeats at several times of a day. "_s + repeatRuleText;
    return std::nullopt;
}

/// A value of the invitation named in a sentence: cut short when long.
QString quotedValue(const QString &value)
{
    const QString shown = value.trimmed();
    return u'"' + (shown.size() > 40 ? shown.left(40) + u'\u2026' : shown) + u'"';
}

/// The dates of every `name` property (EXDATE, RDATE), each value in its own zone. Counted
/// against `budget`; a period cannot be carried, and a value that is no date refuses the
/// invitation: without it the series would show an occurrence the sender took out, or miss one
/// the sender added.
QList<EmailCalendarInviteTime> seriesDates(const QList<ICalField> &event, QStringView name, ZoneResolver &zones,
                                           qint64 &budget, std::optional<QString> &refusal)
{
    QList<EmailCalendarInviteTime> dates;
    for (const ICalField &field : event) {
        if (field.name != name)
            continue;
        if (field.parameters.value(u"VALUE"_s).trimmed().toUpper() == u"PERIOD"_s || field.value.contains(u'/')) {
            if (!refusal)
                refusal = u"This invitation adds occurrences of their own length, which the calendar cannot "
                          "store; it was not added."_s;
            continue;
        }
        for (const QString &value : field.value.split(u',', Qt::SkipEmptyParts)) {
            if (--budget < 0)
                throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
            if (const auto parsed = parseDateText(value, field.parameters, zones))
                dates.append(inviteTime(*parsed));
            else if (!refusal)
                refusal = (name == u"EXDATE" ? u"The date %1 this invitation takes out of its series cannot be read; "
                                               "it was not added."_s
                                             : u"The date %1 this invitation adds to its series cannot be read; it "
                                               "was not added."_s)
                              .arg(quotedValue(value));
        }
    }
    return dates;
}

const QString movedRangeRefusalText =
    u"This invitation changes an occurrence and every later one at once, which the calendar cannot store; it "
    "was not added."_s;

/// The other blocks of the series' UID that carry a RECURRENCE-ID: moved occurrences, or, when
/// cancelled, occurrences taken out of the series.
void readMovedOccurrences(EmailCalendarPendingInvite &invite, const QList<QList<ICalField>> &blocks,
                          const QList<ICalField> *series, ZoneResolver &zones, qint64 &budget)
{
    for (const QList<ICalField> &block : blocks) {
        if (&block == series || trimmedUid(block) != invite.uid)
            continue;
        const ICalField *ridField = first(block, u"RECURRENCE-ID");
        if (!ridField)
            continue;
        if (--budget < 0)
            throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
        const auto rid = parseDateText(ridField->value, ridField->parameters, zones);
        const ICalField *startField = first(block, u"DTSTART");
        const auto start = startField ? parseDateText(startField->value, startField->parameters, zones) : rid;
        const auto end = start ? inviteEndDate(block, *start, zones) : std::nullopt;
        if (!rid || !start || !end || !start->date.isSupported() || !end->date.isSupported()) {
            if (!invite.addRefusal)
                invite.addRefusal = u"One of this invitation's changed occurrences has no dates the calendar can "
                                    "read; it was not added."_s;
            continue;
        }
        if (ridField->parameters.value(u"RANGE"_s).trimmed().toUpper() == u"THISANDFUTURE"_s) {
            if (!invite.addRefusal)
                invite.addRefusal = movedRangeRefusalText;
            continue;
        }
        const ICalField *status = first(block, u"STATUS");
        if (status && status->value.trimmed().toUpper() == u"CANCELLED"_s) {
            invite.exceptionDates.append(inviteTime(*rid));
            continue;
        }
        EmailCalendarInviteOccurrence moved;
        moved.recurrenceID = inviteTime(*rid);
        const ICalField *summary = first(block, u"SUMMARY");
        moved.title = (summary ? trimmedNonEmpty(summary->value) : std::nullopt).value_or(invite.title);
        moved.startDate = start->date;
        moved.endDate = end->date;
        moved.isAllDay = start->isAllDay;
        moved.timeZoneID = start->isAllDay ? std::nullopt : start->zoneId;
        const ICalField *location = first(block, u"LOCATION");
        moved.location = location ? trimmedNonEmpty(location->value) : invite.location;
        const ICalField *description = first(block, u"DESCRIPTION");
        moved.notes = description ? trimmedNonEmpty(description->value) : invite.notes;
        invite.movedOccurrences.append(std::move(moved));
    }
}

/// Why the series is more than the calendar takes from one invitation (see maximumListedDates),
/// counted before any of its dates is read.
std::optional<QString> seriesWorkRefusal(const EmailCalendarPendingInvite &invite, const QList<ICalField> &event,
                                         const QList<QList<ICalField>> &blocks)
{
    if (!first(event, u"RRULE") && !first(event, u"RDATE"))
        return std::nullopt;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    qint64 listed = 0;
    for (const ICalField &field : event) {
        if (field.name == u"EXDATE"_s || field.name == u"RDATE"_s)
            listed += valueCount(field.value);
    }
    if (listed > EmailCalendarInviteParser::maximumListedDates)
        return u"This invitation lists %1 dates of its series, and a series with more than %2 listed dates is not "
               "added to the calendar."_s.arg(english.toString(listed),
                                              english.toString(EmailCalendarInviteParser::maximumListedDates));
    qint64 changed = 0;
    for (const QList<ICalField> &block : blocks) {
        if (&block != &event && first(block, u"RECURRENCE-ID") && trimmedUid(block) == invite.uid)
            ++changed;
    }
    if (changed > EmailCalendarInviteParser::maximumChangedOccurrences)
        return u"This invitation changes %1 occurrences of its series, and a series with more than %2 changed "
               "occurrences is not added to the calendar."_s.arg(
                   english.toString(changed), english.toString(EmailCalendarInviteParser::maximumChangedOccurrences));
    if (!invite.recurrence)
        return std::nullopt;
    const QString limit = english.toString(EmailCalendarInviteParser::maximumRuleOccurrences);
    if (const auto count = invite.recurrence->occurrenceCount) {
        if (*count > EmailCalendarInviteParser::maximumRuleOccurrences)
            return u"This invitation repeats %1 times, and a repeat with a count over %2 is not added to the calendar."_s
                .arg(english.toString(*count), limit);
        return std::nullopt;
    }
    // A read of any day from today on goes through the occurrences before it.
    const Date today = Date::now();
    const Date end = std::min(invite.recurrence->endDate.value_or(today), today);
    const double years = std::max(0.0, end.secondsSince(invite.startDate)) / (365.2425 * 86400);
    const qint64 before = qint64(std::ceil(years * double(occurrencesPerYear(*invite.recurrence))));
    if (before > EmailCalendarInviteParser::maximumRuleOccurrences)
        return u"This invitation repeats up to %1 times before today, and a repeat with more than %2 occurrences "
               "before today is not added to the calendar."_s.arg(english.toString(before), limit);
    return std::nullopt;
}

} // namespace halvic::detail
