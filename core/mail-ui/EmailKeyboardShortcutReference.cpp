#include "EmailKeyboardShortcutReference.h"

#include "EmailThreadListShortcutRouter.h"

#include <QtCore/QVariantMap>

using namespace Qt::StringLiterals;

namespace halvic {

QVariantList EmailKeyboardShortcutReference::groups()
{
    QVariantList groups;
    QString title;
    QVariantList bindings;
    const auto close = [&] {
        if (!bindings.isEmpty())
            groups.append(QVariantMap{{u"title"_s, title}, {u"bindings"_s, bindings}});
        bindings.clear();
    };
    for (const EmailThreadListShortcutRow &row : EmailThreadListShortcutRouter::table()) {
        if (row.group != title) {
            close();
            title = row.group;
        }
        bindings.append(QVariantMap{{u"keys"_s, row.keysLabel()}, {u"description"_s, row.description}});
    }
    close();
    return groups;
}

} // namespace halvic
