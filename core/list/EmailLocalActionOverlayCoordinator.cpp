/*
 * Keeps the optimistic mail actions that are still pending and answers which threads they touch.
 * `add` files an entry and returns a copy, whose id is the handle that `remove` needs later. Each
 * change to the list is made before `entriesChanged` goes out, so a directly connected slot
 * already reads the new state. The identifier sets are worked out from the entries on each call,
 * so there is no second record to keep in step.
 */
#include "EmailLocalActionOverlayCoordinator.h"

namespace halvic {

QSet<QString> EmailLocalActionOverlayEntry::threadIDs() const
{
    QSet<QString> ids;
    ids.reserve(targets.size());
    for (const EmailLocalActionTarget &target : targets)
        ids.insert(target.threadID);
    return ids;
}

QSet<QString> EmailLocalActionOverlayEntry::messageIDs() const
{
    QSet<QString> ids;
    for (const EmailLocalActionTarget &target : targets) {
        for (const EmailMessageProjection &message : target.messages)
            ids.insert(message.id);
    }
    return ids;
}

EmailLocalActionOverlayCoordinator::EmailLocalActionOverlayCoordinator(QObject *parent)
    : QObject(parent)
{
}

EmailLocalActionOverlayEntry EmailLocalActionOverlayCoordinator::add(MailMessageAction action,
                                                                     QList<EmailLocalActionTarget> targets)
{
    EmailLocalActionOverlayEntry entry{QUuid::createUuid(), action, std::move(targets), Date::now()};
    m_entries.append(entry);
    Q_EMIT entriesChanged();
    return entry;
}

void EmailLocalActionOverlayCoordinator::remove(const QUuid &entryID)
{
    m_entries.removeIf([&](const EmailLocalActionOverlayEntry &entry) { return entry.id == entryID; });
    Q_EMIT entriesChanged();
}

void EmailLocalActionOverlayCoordinator::removeAll()
{
    m_entries.clear();
    Q_EMIT entriesChanged();
}

QSet<QString> EmailLocalActionOverlayCoordinator::pendingThreadIDs() const
{
    QSet<QString> ids;
    for (const EmailLocalActionOverlayEntry &entry : m_entries) {
        for (const EmailLocalActionTarget &target : entry.targets)
            ids.insert(target.threadID);
    }
    return ids;
}

bool EmailLocalActionOverlayCoordinator::hasPendingThread(const QString &threadID) const
{
    // Stops at the first match and builds no set, which makes it cheaper than `pendingThreadIDs`
    // for a question about one thread.
    for (const EmailLocalActionOverlayEntry &entry : m_entries) {
        for (const EmailLocalActionTarget &target : entry.targets) {
            if (target.threadID == threadID)
                return true;
        }
    }
    return false;
}

} // namespace halvic
