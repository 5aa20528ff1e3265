#pragma once

#include "core/model/EmailMessageProjection.h"
#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The eight changes a user makes to messages, each with its reversal.
enum class MailMessageAction { markRead, markUnread, flag, unflag, archive, unarchive, trash, untrash };

QString toRaw(MailMessageAction action);
template<>
std::optional<MailMessageAction> fromRaw<MailMessageAction>(const QString &raw);
/// Short past-tense text shown in the status toast when the action is taken.
QString statusText(MailMessageAction action);
/// The action that undoes this one.
MailMessageAction inverse(MailMessageAction action);

/// One action on one message, as the caller saw the message when asking.
struct MailMessageActionRequest
{
    MailMessageAction action = MailMessageAction::markRead;
    EmailMessageProjection message;

    bool operator==(const MailMessageActionRequest &) const = default;

    static MailMessageActionRequest fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// One completed action on one message. Note the two key spellings: `messageID` and
/// `providerMessageId`.
struct MailMessageActionResult
{
    MailMessageAction action = MailMessageAction::markRead;
    QString messageID;
    QString providerMessageId;
    Date completedAt;

    bool operator==(const MailMessageActionResult &) const = default;

    static MailMessageActionResult fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
