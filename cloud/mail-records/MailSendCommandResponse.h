#pragma once

#include "MailSendReceipt.h"

namespace halvic {

/// The reply of the send-command status and reconcile requests.
struct MailSendCommandResponse
{
    /// The cloud's record of one send operation. Status and evidence words stay plain strings:
    /// an unknown word decodes and is kept, and only makes `isValid` false. Times are cloud
    /// milliseconds, carried unchanged.
    struct Command
    {
        /// The latest check of the provider for this send.
        struct Reconciliation
        {
            struct Evidence
            {
                QString kind; ///< "accepted" or "unproven"
                std::optional<QString> providerMessageId;
                std::optional<QString> threadId;
                std::optional<QString> reason;

                bool operator==(const Evidence &) const = default;

                static Evidence fromJson(const QJsonValue &value);
                QJsonObject toJson() const;
            };

            qint64 checkedAt = 0;
            Evidence evidence;

            bool operator==(const Reconciliation &) const = default;

            static Reconciliation fromJson(const QJsonValue &value);
            QJsonObject toJson() const;
        };

        struct Failure
        {
            std::optional<qint64> status;
            std::optional<QString> code;
            std::optional<QString> message;

            bool operator==(const Failure &) const = default;

            static Failure fromJson(const QJsonValue &value);
            QJsonObject toJson() const;
        };

        qint64 schemaVersion = 0;
        QString id; ///< a command digest (64 lower-case hex characters)
        QString accountId;
        qint64 createdAt = 0;
        qint64 updatedAt = 0;
        QString status; ///< "prepared", "dispatching", "accepted", "failed", "rejected", "uncertain"
        std::optional<Reconciliation> reconciliation;
        std::optional<MailSendReceipt> response; ///< present exactly when the send was accepted
        std::optional<Failure> failure;
        std::optional<bool> canRetry; ///< absent counts as "no"
        std::optional<QString> retryOf;
        std::optional<QString> retriedBy;
        std::optional<QString> discardRequestedBy; ///< "draft_delete_" + 64 hex, a draft-delete command id

        /// Whether status, receipt, evidence and links agree; the tests run in a fixed order,
        /// stopping at the first that fails.
        bool isValid() const;
        /// The cloud allows sending this failed operation again, and nothing has retried or
        /// discarded it yet. Does not test validity.
        bool permitsExplicitRetry() const;

        bool operator==(const Command &) const = default;

        static Command fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    Command command;

    bool operator==(const MailSendCommandResponse &) const = default;

    static MailSendCommandResponse fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
