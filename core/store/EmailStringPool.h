#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

namespace halvic {

/// Makes equal strings and string lists of loaded records share one copy. A mailbox repeats the
/// same accounts, senders, recipients, labels and subjects thousands of times, a reply repeats the
/// identifier of the message it answers, a thread the identifiers and texts of its messages, and
/// every decoded copy of them would otherwise hold memory of its own. Values do not change, only
/// their sharing.
class EmailStringPool
{
public:
    void share(QString &text);
    void share(QStringList &list);
    void share(EmailMessageProjection &message);
    /// Lets each reply among `messages` share the identifier of the message it answers, and lets the
    /// threads shared after this share their members' identifiers and texts. `messages` must stay
    /// as it is while threads are shared.
    void shareAmong(QList<EmailMessageProjection> &messages);
    void share(EmailThreadProjection &thread);

private:
    /// The message of `messages` with this identifier, or none.
    const EmailMessageProjection *messageWithID(const QString &id) const;

    QSet<QString> m_strings;
    QSet<QStringList> m_lists;
    const QList<EmailMessageProjection> *m_messages = nullptr;
    /// Positions into `m_messages`, ordered by identifier. 32 bits: the index of a whole load is
    /// held at its peak, and no mailbox has two billion messages.
    std::vector<qint32> m_byID;
};

} // namespace halvic
