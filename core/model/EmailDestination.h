#pragma once

#include "core/model/CaseIterable.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The top-level places of the mail window that the destinations rail offers.
enum class EmailDestination { feed, allMail, calendar, settings };

template<>
struct CaseList<EmailDestination>
{
    static constexpr std::array all{EmailDestination::feed, EmailDestination::allMail, EmailDestination::calendar,
                                    EmailDestination::settings};
};

/// Also the destination's `id`.
QString toRaw(EmailDestination destination);
template<>
std::optional<EmailDestination> fromRaw<EmailDestination>(const QString &raw);
QString title(EmailDestination destination);
/// Name of the symbol image shown next to the title.
QString systemImage(EmailDestination destination);
/// Title of the Overview destination.
QString feedTitle();

/// Reads a stored destination. A word that names no destination gives the Overview, so a
/// remembered destination that no longer exists never blocks start-up; only a non-string fails.
EmailDestination emailDestinationFromJson(const QJsonValue &value);

/// The mailbox that the All Mail list shows.
enum class EmailMailboxFilter { combinedInbox, all, trash };

template<>
struct CaseList<EmailMailboxFilter>
{
    static constexpr std::array all{EmailMailboxFilter::combinedInbox, EmailMailboxFilter::all,
                                    EmailMailboxFilter::trash};
};

/// Also the filter's `id`.
QString toRaw(EmailMailboxFilter filter);
template<>
std::optional<EmailMailboxFilter> fromRaw<EmailMailboxFilter>(const QString &raw);
QString title(EmailMailboxFilter filter);
QString systemImage(EmailMailboxFilter filter);

} // namespace halvic
