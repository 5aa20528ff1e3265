#pragma once

#include "cloud/inbox-records/BotConfigurationRecord.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

namespace halvic {

/// One target bot row of the behaviour editor; `id` only tells rows apart on screen.
struct EditableInboxTargetBot
{
    QUuid id;
    QString label;
    QString description; ///< empty: none
    QString capabilities; ///< comma or line separated

    bool operator==(const EditableInboxTargetBot &) const = default;
};

/// The router behaviour editor's editable copy of a bot configuration.
struct InboxBotConfigurationForm
{
    QString routerInstructions;
    QString capabilities; ///< one per line
    QList<EditableInboxTargetBot> targetBots;

    static InboxBotConfigurationForm from(const BotConfigurationRecord &bot);

    /// Instructions that are not blank, and a label on every target bot row.
    bool canSave() const;

    bool operator==(const InboxBotConfigurationForm &) const = default;
};

/// What a save of the behaviour editor sends: the record the editor opened with (its revision is
/// the expected one), the instructions as typed, and the rows and capabilities as lists.
struct InboxBotConfigurationSave
{
    BotConfigurationRecord bot;
    QString routerInstructions;
    QList<InboxTargetBotRecord> targetBots;
    QStringList capabilities;

    bool operator==(const InboxBotConfigurationSave &) const = default;
};

InboxBotConfigurationSave botConfigurationSave(const BotConfigurationRecord &bot,
                                               const InboxBotConfigurationForm &form);

} // namespace halvic
