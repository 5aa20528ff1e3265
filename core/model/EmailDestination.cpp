/*
 * Maps the mail window's destinations and mailbox filters to the words used for storage, the
 * titles shown and the symbol names. Each enum has the same set of functions: toRaw gives the
 * word, fromRaw searches the enum's case list for a word and may find none, and title and
 * systemImage serve display only. Stored destinations come in through emailDestinationFromJson,
 * which builds on fromRaw and adds a fallback.
 */
#include "EmailDestination.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"

using namespace Qt::StringLiterals;

namespace halvic {

QString toRaw(EmailDestination destination)
{
    switch (destination) {
    case EmailDestination::feed: return u"feed"_s;
    case EmailDestination::allMail: return u"allMail"_s;
    case EmailDestination::calendar: return u"calendar"_s;
    case EmailDestination::settings: return u"settings"_s;
    }
    // The switch has no default, so the compiler can warn when a new enumerator lacks a case. A
    // value outside the enum, for instance from a cast, must not get here: in a release build that
    // is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailDestination> fromRaw<EmailDestination>(const QString &raw)
{
    return rawCase<EmailDestination>(raw, allCases<EmailDestination>());
}

QString title(EmailDestination destination)
{
    switch (destination) {
    // The title comes from feedTitle, so both give the same text, while the stored word stays
    // "feed".
    case EmailDestination::feed: return feedTitle();
    case EmailDestination::allMail: return u"Mail"_s;
    case EmailDestination::calendar: return u"Calendar"_s;
    case EmailDestination::settings: return u"Settings"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString systemImage(EmailDestination destination)
{
    switch (destination) {
    case EmailDestination::feed: return u"rectangle.3.group"_s;
    case EmailDestination::allMail: return u"tray"_s;
    case EmailDestination::calendar: return u"calendar"_s;
    case EmailDestination::settings: return u"gearshape"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString feedTitle()
{
    return u"Overview"_s;
}

EmailDestination emailDestinationFromJson(const QJsonValue &value)
{
    // The type check runs first, so value_or covers only a string that fromRaw does not know:
    // "inbox", say, gives nullopt and then feed.
    return fromRaw<EmailDestination>(json::toString(value)).value_or(EmailDestination::feed);
}

QString toRaw(EmailMailboxFilter filter)
{
    switch (filter) {
    // The stored word is separate from the title: combinedInbox is shown as "Inbox" and all as
    // "Everything", so a title can be reworded without touching stored values.
    case EmailMailboxFilter::combinedInbox: return u"combinedInbox"_s;
    case EmailMailboxFilter::all: return u"all"_s;
    case EmailMailboxFilter::trash: return u"trash"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailMailboxFilter> fromRaw<EmailMailboxFilter>(const QString &raw)
{
    return rawCase<EmailMailboxFilter>(raw, allCases<EmailMailboxFilter>());
}

QString title(EmailMailboxFilter filter)
{
    switch (filter) {
    case EmailMailboxFilter::combinedInbox: return u"Inbox"_s;
    case EmailMailboxFilter::all: return u"Everything"_s;
    case EmailMailboxFilter::trash: return u"Trash"_s;
    }
    Q_UNREACHABLE();
    return {};
}

QString systemImage(EmailMailboxFilter filter)
{
    switch (filter) {
    case EmailMailboxFilter::combinedInbox: return u"tray"_s;
    case EmailMailboxFilter::all: return u"archivebox"_s;
    case EmailMailboxFilter::trash: return u"trash"_s;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace halvic
