#pragma once

#include "core/list/EmailLocalArchiveState.h"

#include <QtCore/QObject>

namespace halvic {

/// The optimistic archive state of the mail window. Threads it holds are hidden from the inbox
/// views, and confirmed ones have their inbox labels stripped from adopted snapshots until the
/// snapshot catches up. Used on the GUI thread by the workspace model only.
class EmailArchiveCoordinator : public QObject
{
    Q_OBJECT

public:
    explicit EmailArchiveCoordinator(EmailLocalArchiveState initialState = {}, QObject *parent = nullptr);

    const EmailLocalArchiveState &state() const { return m_state; }
    /// Notifies only when the new state differs.
    void setState(const EmailLocalArchiveState &state);

    QSet<QString> pendingThreadIDs() const { return m_state.pending(); }
    QSet<QString> confirmedThreadIDs() const { return m_state.confirmed(); }
    QSet<QString> hiddenThreadIDs() const { return m_state.hiddenThreadIDs(); }
    bool isHiddenFromInbox(const QString &threadID) const { return m_state.isHiddenFromInbox(threadID); }

    // These four change the state in place and notify even when nothing moved.
    void markPending(const QSet<QString> &threadIDs);
    void confirm(const QSet<QString> &threadIDs);
    void fail(const QSet<QString> &threadIDs);
    void dropConfirmed(const QSet<QString> &threadIDs);
    /// The empty state, through the comparing write: an empty coordinator notifies nobody.
    void reset();

Q_SIGNALS:
    void stateChanged();

private:
    EmailLocalArchiveState m_state;
};

} // namespace halvic
