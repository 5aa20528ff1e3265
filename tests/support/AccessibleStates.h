#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>

namespace halvic::test {

/// The roles of the controls a user presses, picks or types in.
inline bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown: return true;
    default: return false;
    }
}

/// The shown controls under `root` whose state to assistive technology is not the one drawn: a
/// control disabled on the screen announced as enabled or focusable, or an enabled one announced
/// as disabled. `disabled` collects the names of the disabled ones. Controls describe themselves
/// once QAccessible::setActive(true) told them a screen reader is there.
inline QStringList misannouncedControls(QQuickItem *root, QStringList &disabled)
{
    QStringList wrong;
    QList<QQuickItem *> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (!item->isVisible())
            continue;
        pending += item->childItems();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        if (!accessible || !isControlRole(accessible->role()))
            continue;
        const QAccessible::State state = accessible->state();
        const QString name = item->objectName().isEmpty() ? accessible->text(QAccessible::Name) : item->objectName();
        if (!item->isEnabled())
            disabled.append(name);
        if (state.disabled == item->isEnabled() || (!item->isEnabled() && state.focusable))
            wrong.append(QStringLiteral("%1 (%2, announced %3)")
                             .arg(name, item->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                                  state.disabled ? QStringLiteral("disabled") : QStringLiteral("enabled")));
    }
    return wrong;
}

} // namespace halvic::test
