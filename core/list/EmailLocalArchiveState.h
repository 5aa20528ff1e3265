#pragma once

#include <QtCore/QSet>
#include <QtCore/QString>

namespace halvic {

/// Threads whose archive is in flight (`pending`) and threads whose archive the cloud confirmed
/// while the local data may still show them in the inbox (`confirmed`). Both are hidden from the
/// inbox views. The sets never overlap: every operation moves an identifier, never copies it.
class EmailLocalArchiveState
{
public:
    EmailLocalArchiveState() = default;
    /// An identifier given in both sets is pending only.
    EmailLocalArchiveState(QSet<QString> pending, QSet<QString> confirmed);

    const QSet<QString> &pending() const { return m_pending; }
    const QSet<QString> &confirmed() const { return m_confirmed; }
    QSet<QString> hiddenThreadIDs() const;
    bool isHiddenFromInbox(const QString &threadID) const;

    void markPending(const QSet<QString> &threadIDs);
    /// Confirms identifiers that were never pending too: the cloud's word is what counts.
    void confirm(const QSet<QString> &threadIDs);
    void fail(const QSet<QString> &threadIDs);
    /// Leaves a pending identifier pending: only a confirmation is dropped.
    void dropConfirmed(const QSet<QString> &threadIDs);

    bool operator==(const EmailLocalArchiveState &) const = default;

private:
    QSet<QString> m_pending;
    QSet<QString> m_confirmed;
};

} // namespace halvic
