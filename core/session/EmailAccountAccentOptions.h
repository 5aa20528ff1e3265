#pragma once

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The seven account colours in table order, for pickers.
class EmailAccountAccentOptions : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum Role { CodeRole = Qt::UserRole + 1, NameRole, ColorRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace halvic
