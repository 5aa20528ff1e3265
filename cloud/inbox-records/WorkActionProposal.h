#pragma once

#include "foundation/Date.h"

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QStringList>

#include <optional>

namespace halvic {

/// The exact outside action that a bot proposes and the user may approve before the bot acts.
struct WorkActionProposal
{
    struct Detail
    {
        QString label;
        QString value;

        bool operator==(const Detail &) const = default;
        static Detail fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    struct Attachment
    {
        QString name;
        QString reference;
        QString version;

        bool operator==(const Attachment &) const = default;
        static Attachment fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    /// Money involved; the value stays the decimal text the cloud sent.
    struct Amount
    {
        QString currency;
        QString decimalValue;

        bool operator==(const Amount &) const = default;
        static Amount fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    /// The action's time frame, kept as the cloud's texts.
    struct Schedule
    {
        QString availabilityCheckedAt;
        QString endsAt;
        QString startsAt;
        QString timeZone;

        bool operator==(const Schedule &) const = default;
        static Schedule fromJson(const QJsonValue &value);
        QJsonObject toJson() const;
    };

    qint64 schemaVersion = 0;
    QString kind;
    QString title;
    QString summary;
    QString service;
    QString operation;
    std::optional<QString> destination;
    std::optional<QString> content;
    QStringList participants;
    QList<Detail> details;
    QList<Attachment> attachments;
    std::optional<Amount> amount;
    std::optional<Schedule> schedule;
    /// End of the approval window in milliseconds since 1970, always; the seconds-or-milliseconds
    /// rule of the other inbox timestamps does not apply here.
    qint64 validUntil = 0;

    /// Whether the proposal is in a format this client knows and may still be approved at `moment`.
    bool isCurrent(Date moment) const;

    bool operator==(const WorkActionProposal &) const = default;

    /// Strict: no defaults; only "destination", "content", "amount" and "schedule" may be missing.
    static WorkActionProposal fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
