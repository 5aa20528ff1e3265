#include "EmailAllMailModel.h"

namespace halvic {

QStringList EmailAllMailModel::selectedThreadIDList() const
{
    const QSet<QString> selected = selectedThreadIDs();
    QStringList ids(selected.begin(), selected.end());
    ids.sort();
    return ids;
}

} // namespace halvic
