#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

namespace halvic {

/// Proof that a caller still works for the sign-in it started under: the owner whose database
/// was open and the projection store's database generation at that moment. Every owner
/// activation draws a new generation, so a session taken before it never matches again.
struct EmailOverviewCacheSession
{
    QString owner;
    QUuid generation;

    bool operator==(const EmailOverviewCacheSession &) const = default;
};

} // namespace halvic
