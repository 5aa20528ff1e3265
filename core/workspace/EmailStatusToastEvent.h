#pragma once

#include "foundation/Date.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace halvic {

/// A transient note for the mail screen: the outcome of an operation, with an Undo button when
/// `undoLabel` is set. Every event has a fresh id, so the same text twice shows twice.
struct EmailStatusToastEvent
{
    QUuid id;
    QString message;
    std::optional<QString> undoLabel;
    Date postedAt;

    bool operator==(const EmailStatusToastEvent &) const = default;

    /// A fresh event posted now.
    static EmailStatusToastEvent make(const QString &message, std::optional<QString> undoLabel = std::nullopt)
    {
        return {QUuid::createUuid(), message, std::move(undoLabel), Date::now()};
    }
};

} // namespace halvic
