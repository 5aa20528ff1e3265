#pragma once

#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace halvic {

/// Makes equal strings and string lists of loaded records share one copy. A mailbox repeats the
/// same accounts, senders, recipients, labels and subjects thousands of times, and every decoded
/// copy of them would otherwise hold memory of its own. Values do not change, only their sharing.
class EmailStringPool
{
public:
    void share(QString &text);
    void share(QStringList &list);
    void share(EmailMessageProjection &message);
    /// Also lets `messageIDs` share the identifiers of messages shared before.
    void share(EmailThreadProjection &thread);

private:
    QSet<QString> m_strings;
    QSet<QStringList> m_lists;
};

} // namespace halvic
