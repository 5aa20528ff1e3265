#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace halvic {

/// The accounts one Overview covers; its storage key names the Overview's saved copy.
struct EmailOverviewCacheScope
{
    QStringList accountIds;
    QStringList connectedAccountIds;

    EmailOverviewCacheScope() = default;
    /// Without duplicates and sorted, so any order and repetition of the same accounts is one scope.
    EmailOverviewCacheScope(const QStringList &accountIds, const QStringList &connectedAccountIds);

    bool operator==(const EmailOverviewCacheScope &) const = default;

    /// 64 lower-case hex digits of the SHA-256 of the scope's compact JSON with sorted keys.
    QString storageKey() const;

    /// Takes both lists as stored: a copy written under another order keeps its own key.
    static EmailOverviewCacheScope fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
