#pragma once

#include <QtCore/QString>

namespace halvic {

/// Where the body of one message stands: what the thread view shows while it waits.
struct EmailContentCacheStatus
{
    enum class Kind { missing, memoryCached, diskCached, loading, failed };

    Kind kind = Kind::missing;
    /// The text shown for a failed fetch; empty otherwise.
    QString failureMessage;

    static EmailContentCacheStatus missing() { return {Kind::missing, {}}; }
    static EmailContentCacheStatus memoryCached() { return {Kind::memoryCached, {}}; }
    static EmailContentCacheStatus diskCached() { return {Kind::diskCached, {}}; }
    static EmailContentCacheStatus loading() { return {Kind::loading, {}}; }
    static EmailContentCacheStatus failed(const QString &message) { return {Kind::failed, message}; }

    bool operator==(const EmailContentCacheStatus &) const = default;
};

} // namespace halvic
