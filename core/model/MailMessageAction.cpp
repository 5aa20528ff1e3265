/*
 * Turns mail actions and their request and result records into stored text and JSON and back. The
 * text from toRaw is the shared vocabulary: fromRaw recognises an action by comparing with it, and
 * both records use that pair for their action field. The wording for the user and the reversal of
 * an action are separate switches, so changing a status text leaves the stored form alone.
 */
#include "MailMessageAction.h"

#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <array>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The list fromRaw searches. An action that is left out here would still be written by toRaw but
// could not be read back.
constexpr std::array everyAction{
    MailMessageAction::markRead, MailMessageAction::markUnread, MailMessageAction::flag,  MailMessageAction::unflag,
    MailMessageAction::archive,  MailMessageAction::unarchive,  MailMessageAction::trash, MailMessageAction::untrash};

} // namespace

QString toRaw(MailMessageAction action)
{
    switch (action) {
    case MailMessageAction::markRead: return u"markRead"_s;
    case MailMessageAction::markUnread: return u"markUnread"_s;
    case MailMessageAction::flag: return u"flag"_s;
    case MailMessageAction::unflag: return u"unflag"_s;
    case MailMessageAction::archive: return u"archive"_s;
    case MailMessageAction::unarchive: return u"unarchive"_s;
    case MailMessageAction::trash: return u"trash"_s;
    case MailMessageAction::untrash: return u"untrash"_s;
    }
    // The switch has no default, so a compiler can warn when a new action lacks a case. Reaching
    // this point with a value outside the enum is undefined behaviour in release builds.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<MailMessageAction> fromRaw<MailMessageAction>(const QString &raw)
{
    // Searching through toRaw keeps the spellings in one place, so reading and writing cannot
    // drift apart. The comparison is exact: "markRead" is found, "markread" yields nullopt.
    for (MailMessageAction action : everyAction) {
        if (raw == toRaw(action))
            return action;
    }
    return std::nullopt;
}

QString statusText(MailMessageAction action)
{
    switch (action) {
    case MailMessageAction::markRead: return u"Marked read"_s;
    case MailMessageAction::markUnread: return u"Marked unread"_s;
    case MailMessageAction::flag: return u"Flagged"_s;
    case MailMessageAction::unflag: return u"Unflagged"_s;
    case MailMessageAction::archive: return u"Archived"_s;
    case MailMessageAction::unarchive: return u"Restored to Inbox"_s;
    case MailMessageAction::trash: return u"Moved to Trash"_s;
    case MailMessageAction::untrash: return u"Restored from Trash"_s;
    }
    Q_UNREACHABLE();
    return {};
}

// The cases form four pairs that point at each other, so applying inverse twice gives the first
// action again: archive, unarchive, archive. A new action needs a case in both directions.
MailMessageAction inverse(MailMessageAction action)
{
    switch (action) {
    case MailMessageAction::markRead: return MailMessageAction::markUnread;
    case MailMessageAction::markUnread: return MailMessageAction::markRead;
    case MailMessageAction::flag: return MailMessageAction::unflag;
    case MailMessageAction::unflag: return MailMessageAction::flag;
    case MailMessageAction::archive: return MailMessageAction::unarchive;
    case MailMessageAction::unarchive: return MailMessageAction::archive;
    case MailMessageAction::trash: return MailMessageAction::untrash;
    case MailMessageAction::untrash: return MailMessageAction::trash;
    }
    Q_UNREACHABLE();
    return action;
}

MailMessageActionRequest MailMessageActionRequest::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailMessageActionRequest request;
    request.action = reader.required(u"action"_s, json::enumeration(fromRaw<MailMessageAction>));
    request.message = reader.required(u"message"_s, &EmailMessageProjection::fromJson);
    return request;
}

// The keys must stay the same as those fromJson asks for.
QJsonObject MailMessageActionRequest::toJson() const
{
    QJsonObject object;
    object.insert(u"action"_s, toRaw(action));
    object.insert(u"message"_s, message.toJson());
    return object;
}

MailMessageActionResult MailMessageActionResult::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    MailMessageActionResult result;
    result.action = reader.required(u"action"_s, json::enumeration(fromRaw<MailMessageAction>));
    result.messageID = reader.string(u"messageID"_s);
    result.providerMessageId = reader.string(u"providerMessageId"_s);
    result.completedAt = reader.date(u"completedAt"_s);
    return result;
}

QJsonObject MailMessageActionResult::toJson() const
{
    QJsonObject object;
    object.insert(u"action"_s, toRaw(action));
    object.insert(u"messageID"_s, messageID);
    object.insert(u"providerMessageId"_s, providerMessageId);
    object.insert(u"completedAt"_s, json::fromDate(completedAt));
    return object;
}

} // namespace halvic
