// What assistive technology is told about the items of the windows. Qt 6.4 describes a disabled
// item as enabled, sensitive and focusable (the state it reports never reads the item's enabled
// property), so a control that does nothing when pressed would be announced as one that works.
// Every process that loads this library has the items' interfaces report a disabled item as
// disabled and not focusable, and announce the change when an item is enabled or disabled.
#include <QtCore/QLatin1StringView>
#include <QtCore/QString>
#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>
// The interface Qt Quick makes for an item, whose state this one adds to, and the flag by which
// Qt Quick chooses the items it describes.
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace halvic {

namespace {

class EnabledStateAccessibleItem final : public QAccessibleQuickItem
{
public:
    explicit EnabledStateAccessibleItem(QQuickItem *item)
        : QAccessibleQuickItem(item)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        // The item's own `enabled`, or an ancestor's.
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
};

// Asked for each class of an object from the most derived one up; Qt Quick's own answers at
// "QQuickItem" for the items it describes, and so does this one, for the same items.
QAccessibleInterface *enabledStateInterface(const QString &className, QObject *object)
{
    if (className != QLatin1StringView("QQuickItem"))
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    // Made once per item, when assistive technology or a test first asks about it; the connection
    // goes with the item.
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
    return new EnabledStateAccessibleItem(item);
}

// Installed as the library loads, after Qt Quick's own (this library depends on Qt Quick, which
// loads first): the factory installed last is asked first.
void installEnabledStateInterfaces()
{
    QAccessible::installFactory(&enabledStateInterface);
}

Q_CONSTRUCTOR_FUNCTION(installEnabledStateInterfaces)

} // namespace

} // namespace halvic
