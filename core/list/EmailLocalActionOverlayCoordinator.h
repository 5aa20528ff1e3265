#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/MailMessageAction.h"
#include "foundation/Date.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUuid>

namespace halvic {

/// One thread touched by an optimistic action, with its messages as they were when the action
/// began, in thread order.
struct EmailLocalActionTarget
{
    QString threadID;
    ChunkedList<EmailMessageProjection> messages;
    bool operator==(const EmailLocalActionTarget &) const = default;
};

/// One optimistic read or flag action, from the moment it is shown until its commit ends.
struct EmailLocalActionOverlayEntry
{
    QUuid id;
    MailMessageAction action = MailMessageAction::markRead;
    QList<EmailLocalActionTarget> targets;
    Date startedAt;

    QSet<QString> threadIDs() const;
    /// A message named by two targets counts once.
    QSet<QString> messageIDs() const;
    bool operator==(const EmailLocalActionOverlayEntry &) const = default;
};

/// The optimistic actions in flight, oldest first. Every fresh copy of the mail data (an adopted
/// snapshot, a derivation of the list) re-applies them in this order, so data that arrives before
/// a commit ends still shows the action. Lives on the GUI thread; work elsewhere gets a copy of
/// `entries()`. Nothing is stored: the overlay is empty at launch and after sign-out.
class EmailLocalActionOverlayCoordinator : public QObject
{
    Q_OBJECT

public:
    explicit EmailLocalActionOverlayCoordinator(QObject *parent = nullptr);

    const QList<EmailLocalActionOverlayEntry> &entries() const { return m_entries; }

    /// Appends an entry with a new random id. Checks nothing: callers drop the threads that
    /// `hasPendingThread` reports before asking.
    EmailLocalActionOverlayEntry add(MailMessageAction action, QList<EmailLocalActionTarget> targets);
    void remove(const QUuid &entryID);
    void removeAll();

    QSet<QString> pendingThreadIDs() const;
    bool hasPendingThread(const QString &threadID) const;

Q_SIGNALS:
    /// After every add, remove and removeAll, even one that changed nothing.
    void entriesChanged();

private:
    QList<EmailLocalActionOverlayEntry> m_entries;
};

} // namespace halvic
