#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// The cloud's record of a request to delete a draft at the provider. Provider, status and
/// projection words stay plain strings: an unknown word decodes and is kept, and only makes
/// `isValid` false. Times are cloud milliseconds, carried unchanged.
struct MailDraftDeleteCommand
{
    qint64 schemaVersion = 0;
    QString id; ///< for a command this client requested: `canonicalID(tenantId, operationId)`
    QString operationId;
    std::optional<QString> discardOf; ///< echo of the request's send-command digest
    QString draftId;
    QString accountId;
    QString provider; ///< "gmail", "outlook", "icloud"
    QString providerRevision;
    QString status; ///< "pending", "executing", "confirmed", "conflict", "unsupported", "failed", "uncertain"
    QString projection; ///< "pending", "applied", "preserved"
    std::optional<QString> reason;
    qint64 revision = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    /// The identifier the cloud must give the delete command of `operationId` for a tenant:
    /// "draft_delete_" and the lower-case hex SHA-256 of {"operationId":…,"tenantId":…} written
    /// canonically (sorted keys, "/" unescaped). Both sides compute it, so the bytes are fixed.
    static QString canonicalID(const QString &tenantId, const QString &operationId);

    bool isApplied() const;
    /// Whether the record may be trusted; the tests run in a fixed order, stopping at the
    /// first that fails. Whether `id` is the canonical one is the caller's check: only it
    /// knows the tenant.
    bool isValid() const;

    bool operator==(const MailDraftDeleteCommand &) const = default;

    static MailDraftDeleteCommand fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The reply of the draft delete and draft-delete status requests.
struct MailDraftDeleteResponse
{
    MailDraftDeleteCommand command;
    bool deleted = false;
    bool ok = false;
    std::optional<bool> replayed; ///< answered from an earlier request with the same key

    /// The command is valid, and `deleted` and `ok` both say exactly whether it was applied.
    bool isValid() const;

    bool operator==(const MailDraftDeleteResponse &) const = default;

    static MailDraftDeleteResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
