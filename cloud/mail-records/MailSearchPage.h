#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// One hit of a live provider search.
struct MailSearchResult
{
    QString accountId;
    std::optional<QString> emailId; ///< the cloud's id, when the cloud already indexed the message
    QString provider;
    QString providerMessageId;
    QString subject;
    QString from;
    std::optional<QString> preview;
    std::optional<qint64> receivedAt; ///< milliseconds since 1970
    std::optional<QString> threadId;

    /// "provider:accountId:providerMessageId", joined unescaped.
    QString providerIdentity() const;
    /// The identity for selection and lists: `emailId` when present (even empty), otherwise
    /// `providerIdentity`. Two hits can share it and still differ; sets hash every field.
    QString id() const;

    bool operator==(const MailSearchResult &) const = default;

    static MailSearchResult fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

size_t qHash(const MailSearchResult &result, size_t seed = 0) noexcept;

/// One account whose provider search failed.
struct MailProviderSearchFailure
{
    QString accountId;
    QString message; ///< the cloud's text, shown as plain text
    QString provider;

    /// "provider:accountId".
    QString id() const;

    bool operator==(const MailProviderSearchFailure &) const = default;

    static MailProviderSearchFailure fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

size_t qHash(const MailProviderSearchFailure &failure, size_t seed = 0) noexcept;

/// One page of a provider search.
struct MailSearchPage
{
    QList<MailProviderSearchFailure> failures;
    QList<MailSearchResult> items;
    std::optional<QString> nextCursor; ///< absent on the last page

    bool operator==(const MailSearchPage &) const = default;

    static MailSearchPage fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
