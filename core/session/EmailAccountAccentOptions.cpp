/*
 * Serves a fixed colour table to views as a flat, read-only list: the row picks the entry, and the
 * role picks one of its fields under the name that QML sees.
 */
#include "EmailAccountAccentOptions.h"

#include "core/model/EmailAccountAccent.h"

namespace halvic {

int EmailAccountAccentOptions::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(EmailAccountAccent::options().size());
}

QVariant EmailAccountAccentOptions::data(const QModelIndex &index, int role) const
{
    // Refuses an invalid, nested or out-of-range index, so the at() below stays within the table.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailAccountAccent::Option &option = EmailAccountAccent::options().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return option.name;
    case CodeRole: return option.code;
    case ColorRole: return option.color;
    default: return {};
    }
}

QHash<int, QByteArray> EmailAccountAccentOptions::roleNames() const
{
    return {{CodeRole, "code"}, {NameRole, "name"}, {ColorRole, "color"}};
}

} // namespace halvic
