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

QVariantList EmailKeyboardShortcutReference::groupsWithDestinations(const QStringList &destinationTitles)
{
    QVariantList all = groups();
    QVariantList bindings;
    for (qsizetype n = 0; n < destinationTitles.size() && n < 9; ++n)
        bindings.append(QVariantMap{{u"keys"_s, QString(u"Ctrl+"_s + QString::number(n + 1))},
                                    {u"description"_s, QString(u"Go to "_s + destinationTitles.at(n))}});
    if (!bindings.isEmpty())
        all.append(QVariantMap{{u"title"_s, u"Destinations"_s}, {u"bindings"_s, bindings}});
    // The menu bar's own keys, which reach it over an open sheet too.
    all.append(QVariantMap{
        {u"title"_s, u"Menus"_s},
        {u"bindings"_s,
         QVariantList{
             QVariantMap{{u"keys"_s, u"F10"_s}, {u"description"_s, u"Open the File menu"_s}},
             QVariantMap{{u"keys"_s, u"Alt+letter"_s},
                         {u"description"_s, u"Open the menu whose title has that letter underlined"_s}},
             QVariantMap{{u"keys"_s, u"letter"_s},
                         {u"description"_s, u"Choose the item of the open menu with that letter underlined"_s}}}}});
    return all;
}

} // namespace halvic
