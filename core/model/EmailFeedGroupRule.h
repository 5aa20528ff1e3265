#pragma once

#include "core/model/CaseIterable.h"
#include "foundation/Date.h"
#include "foundation/RawEnum.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// Who made a group rule.
enum class EmailFeedGroupRuleSource { user, generated };

template<>
struct CaseList<EmailFeedGroupRuleSource>
{
    static constexpr std::array all{EmailFeedGroupRuleSource::user, EmailFeedGroupRuleSource::generated};
};

QString toRaw(EmailFeedGroupRuleSource source);
template<>
std::optional<EmailFeedGroupRuleSource> fromRaw<EmailFeedGroupRuleSource>(const QString &raw);
/// "Custom" for the user's own rules, "From Feed" for generated ones.
QString label(EmailFeedGroupRuleSource source);

/// A named description of which mails belong together in the Overview and how the assistant
/// should treat them.
struct EmailFeedGroupRule
{
    QString id;
    QString name;
    QString matchDescription;
    QString treatmentDescription;
    EmailFeedGroupRuleSource source = EmailFeedGroupRuleSource::user;
    /// The group the rule was derived from, when there is one.
    std::optional<QString> sourceGroupID;
    Date updatedAt;

    bool operator==(const EmailFeedGroupRule &) const = default;

    /// A new user rule with a fresh identifier and placeholder texts for the user to replace.
    static EmailFeedGroupRule blank(Date now);

    static EmailFeedGroupRule fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
