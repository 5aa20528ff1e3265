#pragma once

#include "core/calendar/EmailCalendarPendingInvite.h"

#include <QtCore/QHash>

namespace halvic {

class UserDefaults;

/// What the user did with each invitation, across launches: a map from invitation id to status
/// under one user-defaults key, as compact JSON. Invitations themselves are never stored.
class EmailCalendarInviteStateStore
{
public:
    static inline const QString standardKey = QStringLiteral("halvic.email.calendar.pendingInviteStates");

    EmailCalendarInviteStateStore(UserDefaults &defaults, QString key = standardKey);

    /// Empty when nothing usable is stored.
    QHash<QString, EmailCalendarPendingInviteStatus> load() const;
    /// Stored statuses applied, one invitation per id (the later one wins), by start then title.
    QList<EmailCalendarPendingInvite> merge(const QList<EmailCalendarPendingInvite> &invites) const;
    void setStatus(EmailCalendarPendingInviteStatus status, const QString &inviteID);
    void save(const QHash<QString, EmailCalendarPendingInviteStatus> &statuses);
    void reset();

private:
    UserDefaults &m_defaults;
    QString m_key;
};

} // namespace halvic
