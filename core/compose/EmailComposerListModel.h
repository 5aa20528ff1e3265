#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// One of the composer's short lists (attachment chips, recipient suggestions, sending
/// accounts): rows of a key, a title and an optional detail line.
class EmailComposerListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a draft composer")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row
    {
        /// Identity: the attachment id, the suggestion's address or the account id.
        QString key;
        /// The text shown: file name, suggestion label or account label.
        QString title;
        /// A second, smaller line; empty when there is none.
        QString detail;
        bool operator==(const Row &) const = default;
    };
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole, DetailRole, IsLastRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    /// Replaces the rows; an equal list changes nothing.
    void setRows(QList<Row> rows);
    Q_INVOKABLE QString keyAt(int row) const;

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

} // namespace halvic
