#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QByteArrayList>
#include <QtCore/QList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The rows of one list of the inbox settings (activity entries, rule cards, sync runs, detail
/// rows), each a map whose keys are the roles. The presenter that owns it replaces the rows as
/// its source changes; rows that stay equal are left alone, so a delegate keeps its state.
class InboxSettingsRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the settings presenters")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    /// `roles` names every key a row may hold; a missing key reads as undefined.
    explicit InboxSettingsRowsModel(QByteArrayList roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<QVariantMap> &rows() const { return m_rows; }
    /// Replaces the rows: equal rows in place are kept, changed ones announced, the rest
    /// inserted or removed at the end.
    void setRows(const QList<QVariantMap> &rows);

Q_SIGNALS:
    void countChanged();

private:
    const QByteArrayList m_roles;
    QList<QVariantMap> m_rows;
};

} // namespace halvic
