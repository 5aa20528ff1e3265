#pragma once

#include <QtCore/QString>
#include <QtQuick/QQuickItem>

namespace halvic::test {

/// The first item named `name` in the tree below `item`, `item` itself included, depth first.
inline QQuickItem *findIn(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findIn(child, name))
            return found;
    }
    return nullptr;
}

} // namespace halvic::test
