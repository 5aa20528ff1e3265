#include "EmailOverviewCacheScope.h"

#include "crypto/Crypto.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {
QStringList uniqueSorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}
} // namespace

EmailOverviewCacheScope::EmailOverviewCacheScope(const QStringList &accountIds, const QStringList &connectedAccountIds)
    : accountIds(uniqueSorted(accountIds))
    , connectedAccountIds(uniqueSorted(connectedAccountIds))
{
}

QString EmailOverviewCacheScope::storageKey() const
{
    // The object's two keys already come out sorted; the default style escapes "/", and saved
    // copies are found again only while every byte of this text stays the same.
    return crypto::sha256Hex(json::encode(toJson(), json::JsonStyle::Default));
}

EmailOverviewCacheScope EmailOverviewCacheScope::fromJson(const QJsonValue &value)
{
    const json::ObjectReader reader(value);
    EmailOverviewCacheScope scope;
    scope.accountIds = reader.stringList(u"accountIds"_s);
    scope.connectedAccountIds = reader.stringList(u"connectedAccountIds"_s);
    return scope;
}

QJsonObject EmailOverviewCacheScope::toJson() const
{
    return QJsonObject{
        {u"accountIds"_s, json::fromStringList(accountIds)},
        {u"connectedAccountIds"_s, json::fromStringList(connectedAccountIds)},
    };
}

} // namespace halvic
