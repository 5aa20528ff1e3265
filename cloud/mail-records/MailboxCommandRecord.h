#pragma once

#include "MailBatchActionIssue.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

namespace halvic {

/// The cloud's record of one mailbox change (archive, trash, junk, unarchive, read state):
/// per message, what the provider did and whether the message's projection caught up.
///
/// The action, status and projection words stay plain strings: a word this client does not
/// know decodes and is kept, and only makes `isValid` false, so a newer cloud never makes a
/// stored journal entry unreadable. Times are cloud milliseconds, carried unchanged.
struct MailboxCommandRecord
{
    /// One message of the command.
    struct Source
    {
        QString emailId;
        std::optional<QString> accountId;
        std::optional<QString> providerMessageId;
        std::optional<QString> newProviderMessageId; ///< carried, not interpreted
        std::optional<qint64> confirmedAt;
        std::optional<bool> requestedIsRead; ///< required by read-state commands only
        QString status; ///< "pending", "confirmed", "skipped", "failed", "uncertain"
        std::optional<QString> reason;
        QString projection; ///< "pending", "applied", "superseded"

        /// The provider confirmed the change and the local projection shows it.
        bool isApplied() const;

        bool operator==(const Source &) const = default;

        static Source fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    qint64 schemaVersion = 0; ///< 2 for "set_read_state", 1 for every other action
    QString id;
    QString operationId;
    QString action; ///< "archive", "trash", "junk", "unarchive", "set_read_state"
    qint64 revision = 0;
    QString status; ///< "pending", "executing", "confirmed", "partial", "failed", "uncertain"
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    QList<Source> sources;

    /// Whether the record may be trusted; the tests run in a fixed order, stopping at the
    /// first that fails.
    bool isValid() const;
    bool isPending() const;
    /// `emailId` of every applied source, in the order of `sources`.
    QStringList appliedEmailIds() const;
    /// One issue per source that is not applied, in the order of `sources`.
    QList<MailBatchActionIssue> issues() const;

    bool operator==(const MailboxCommandRecord &) const = default;

    static MailboxCommandRecord fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The undo window the cloud offers for a command.
struct MailboxUndoAvailability
{
    bool available = false;
    std::optional<qint64> expiresAt; ///< first millisecond since 1970 at which undo is closed
    std::optional<QString> reason;

    /// The window is open at `date`: available, with an end, and the date's millisecond count
    /// (truncated toward zero) before `expiresAt`.
    bool isCurrent(Date date) const;

    bool operator==(const MailboxUndoAvailability &) const = default;

    static MailboxUndoAvailability fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

/// The reply of the command-status request.
struct MailboxCommandResponse
{
    MailboxCommandRecord command;
    MailboxUndoAvailability undoAvailability;

    bool operator==(const MailboxCommandResponse &) const = default;

    static MailboxCommandResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
