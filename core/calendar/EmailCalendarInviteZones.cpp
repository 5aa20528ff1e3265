#include "core/calendar/EmailCalendarInviteParserPrivate.h"

#include "calendar/IcsTimeZone.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace halvic::detail {

/// The zone database's zone a TZID names: any name of the system's database (its backward and
/// Etc names too), a Windows zone name, or a name that ends in a database name after a prefix of
/// the sending program's ("/example.org/Europe/Berlin").
QTimeZone databaseZone(const QString &tzid)
{
    const QString name = tzid.trimmed();
    if (name.isEmpty())
        return {};
    if (const QTimeZone zone = systemDatabaseZone(name); zone.isValid())
        return zone;
    if (const QByteArray iana = QTimeZone::windowsIdToDefaultIanaId(name.toUtf8()); !iana.isEmpty())
        return QTimeZone(iana);
    // The longest tail of two or three path parts that names a zone.
    const QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype take = std::min<qsizetype>(3, parts.size()); take >= 2; --take) {
        if (const QTimeZone zone = systemDatabaseZone(parts.mid(parts.size() - take).join(u'/')); zone.isValid())
            return zone;
    }
    return {};
}

/// A zone as libical is given it: each part's repeating rule starts again from a year shortly
/// before `year` (in step with its interval), so that its expansion does not walk every year since
/// the part's own start, often 1601. A rule with a count or an end keeps its start. The parts are
/// those libical reads, so a line that is not well formed cannot hide one from the count. Returns
/// the work the zone's expansion may take; the count stops once past the budget.
qint64 rebaseZone(IcsZoneDefinition &definition, int year)
{
    const int restart = year - 2;
    qint64 work = 0;
    for (qsizetype i = 0; i < definition.parts().size(); ++i) {
        const IcsZoneDefinition::Part &part = definition.parts().at(i);
        work += part.dateCount;
        int fromYear = part.startYear;
        // A part with two rules starts both at once: it is only ever counted from its own start.
        const QString rule = part.rules.size() == 1 ? part.rules.first() : QString();
        if (!rule.isEmpty() && part.startDate.isValid() && fromYear < restart && !rule.contains(u"COUNT="_s)
            && !rule.contains(u"UNTIL="_s)) {
            const bool yearly = rule.contains(u"FREQ=YEARLY"_s);
            int interval = 1;
            for (const QStringView piece : QStringView(rule).split(u';')) {
                if (piece.startsWith(u"INTERVAL="))
                    interval = std::max(1, piece.mid(9).toInt());
            }
            const int moved = yearly ? restart - (restart - fromYear) % interval : restart;
            const QDate rebased(moved, part.startDate.month(), part.startDate.day());
            // Only a yearly rule, or one of a period that a year holds whole, stays in step.
            if (rebased.isValid() && (yearly || interval == 1)) {
                definition.moveStart(i, rebased);
                fromYear = moved;
            }
        }
        for (const QString &each : part.rules)
            work += ruleWork(each, fromYear, std::max(year, QDate::currentDate().year()) + 6);
        if (work > zoneWorkBudget)
            return work;
    }
    return work;
}

ZoneResolver::ZoneResolver(const QStringList &lines)
    : m_lines(lines)
{
}

std::optional<QString> ZoneResolver::definition(const QString &tzid) const
{
    const auto at = m_own.constFind(tzid);
    return at == m_own.cend() || !at->zone ? std::nullopt : std::optional<QString>(at->block);
}

ParsedDate ZoneResolver::resolve(const QString &tzid, QDate date, QTime time)
{
    auto at = m_database.constFind(tzid);
    if (at == m_database.cend())
        at = m_database.insert(tzid, databaseZone(tzid));
    if (const QTimeZone &known = *at; known.isValid()) {
        const Date instant = Date::fromSecondsSince1970(double(QDateTime(date, time, known).toSecsSinceEpoch()));
        if (const auto renamed = offsetZone(known))
            return {instant, false, std::nullopt, *renamed};
        return {instant, false, QString::fromUtf8(known.id()), std::nullopt};
    }
    const IcsZone *own = ownZone(tzid, date.year());
    if (own) {
        if (const auto seconds = own->epochSeconds(date, time))
            return {Date::fromSecondsSince1970(double(*seconds)), false, std::nullopt, tzid};
    }
    // Nothing defines the zone: the time is kept to show the invitation, which cannot be added
    // (on the desktop's clock it would land at another instant than the sender's).
    if (!m_undefined)
        m_undefined = tzid;
    return {Date::fromSecondsSince1970(double(QDateTime(date, time).toSecsSinceEpoch())), false, std::nullopt,
            std::nullopt};
}

/// The calendar service's client library reads a TZID that ends in digits after a dash as the
/// zone its name gives without them ("Etc/GMT-3" as "Etc/GMT"), ahead of the calendar's own
/// definition. Such a zone of the database, a fixed offset, is written as a definition of its
/// own under the offset's name ("UTC+03:00"), which the library leaves to the calendar: the
/// definition's TZID, none for any other zone.
std::optional<QString> ZoneResolver::offsetZone(const QTimeZone &zone)
{
    static const QRegularExpression misread(u"-[0-9]+$"_s);
    const QString id = QString::fromUtf8(zone.id());
    const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
    if (!misread.match(id).hasMatch() || zone.hasDaylightTime()
        || zone.offsetFromUtc(QDateTime(QDate(1902, 1, 1), QTime(0, 0), QTimeZone::utc())) != offset)
        return std::nullopt;
    const int minutes = std::abs(offset) / 60;
    const QString hours = (offset < 0 ? u"-"_s : u"+"_s) + u"%1"_s.arg(minutes / 60, 2, 10, QChar(u'0'));
    const QString rest = u"%1"_s.arg(minutes % 60, 2, 10, QChar(u'0'));
    const QString name = u"UTC"_s + hours + u':' + rest;
    if (!m_own.contains(name)) {
        const QString written = hours + rest;
        OwnZone own;
        own.block = u"BEGIN:VTIMEZONE\r\nTZID:"_s + name
            + u"\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:"_s + written + u"\r\nTZOFFSETTO:"_s
            + written + u"\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"_s;
        own.zone = IcsZone::fromBlock(own.block);
        m_own.insert(name, std::move(own));
    }
    return name;
}

const IcsZone *ZoneResolver::ownZone(const QString &tzid, int year)
{
    if (const auto at = m_own.constFind(tzid); at != m_own.cend())
        return at->zone.get();
    OwnZone own;
    const auto block = rawBlock(tzid);
    if (const auto definition = block ? IcsZoneDefinition::fromBlock(*block) : nullptr) {
        m_work += rebaseZone(*definition, year);
        if (m_work > zoneWorkBudget)
            throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
        own.block = definition->text();
        // The calendar service reads the block as written here: it must find the same parts.
        const auto written = IcsZoneDefinition::fromBlock(own.block);
        if (!written || written->parts() != definition->parts())
            throw EmailCalendarInviteParserError(EmailCalendarInviteParserError::Kind::tooComplex);
        own.zone = IcsZone::fromBlock(own.block);
    }
    return m_own.insert(tzid, std::move(own))->zone.get();
}

std::optional<QString> ZoneResolver::rawBlock(const QString &tzid) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].compare(u"BEGIN:VTIMEZONE"_s, Qt::CaseInsensitive) != 0)
            continue;
        QStringList block;
        bool matches = false;
        for (; i < m_lines.size(); ++i) {
            block.append(m_lines[i]);
            const auto field = EmailCalendarInviteParser::parseContentLine(m_lines[i]);
            if (field && field->name == u"TZID"_s && field->value.trimmed() == tzid)
                matches = true;
            if (m_lines[i].compare(u"END:VTIMEZONE"_s, Qt::CaseInsensitive) == 0)
                break;
        }
        if (matches)
            return block.join(u"\r\n"_s);
    }
    return std::nullopt;
}

QString undefinedZoneRefusal(const QString &tzid)
{
    const QString name = tzid.size() > 60 ? tzid.left(60) + u'\u2026' : tzid;
    return u"This invitation's times are in the time zone \"%1\", which neither the zone database nor the "
           "invitation defines; it was not added."_s.arg(name);
}

} // namespace halvic::detail
