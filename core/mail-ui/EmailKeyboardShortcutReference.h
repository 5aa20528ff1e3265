#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The keyboard reference's content for QML, read from the thread list's key table.
class EmailKeyboardShortcutReference : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// The groups in order: `title` and `bindings` (each `keys` and `description`).
    Q_PROPERTY(QVariantList groups READ groups CONSTANT)
public:
    using QObject::QObject;

    static QVariantList groups();
    /// The groups, then the window's keys of the destinations, "Ctrl+1" for the first of
    /// `destinationTitles` (the rail's order), and last the menu bar's keys.
    Q_INVOKABLE static QVariantList groupsWithDestinations(const QStringList &destinationTitles);
};

} // namespace halvic
