/*
 * Converts a bot record into editable text and back into the values of a save request. Capability
 * lists become one text with a line per entry, and absent descriptions become empty text.
 */
#include "InboxBotConfigurationForm.h"

#include "InboxSettingsText.h"

#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

InboxBotConfigurationForm InboxBotConfigurationForm::from(const BotConfigurationRecord &bot)
{
    InboxBotConfigurationForm form;
    form.routerInstructions = bot.routerInstructions;
    form.capabilities = bot.capabilities.join(u'\n');
    // Row ids are made fresh for each form and are not part of what is saved.
    for (const InboxTargetBotRecord &target : bot.targetBots) {
        form.targetBots.append({QUuid::createUuid(), target.label, target.description.value_or(QString()),
                                target.capabilities.join(u'\n')});
    }
    return form;
}

bool InboxBotConfigurationForm::canSave() const
{
    if (!trimmedNonEmpty(routerInstructions))
        return false;
    // True for an empty list, so a configuration without target bots can be saved.
    return std::all_of(targetBots.cbegin(), targetBots.cend(),
                       [](const EditableInboxTargetBot &row) { return trimmedNonEmpty(row.label).has_value(); });
}

InboxBotConfigurationSave botConfigurationSave(const BotConfigurationRecord &bot, const InboxBotConfigurationForm &form)
{
    // Instructions go out as typed, although canSave() tests them trimmed.
    InboxBotConfigurationSave save{bot, form.routerInstructions, {}, capabilityList(form.capabilities)};
    for (const EditableInboxTargetBot &row : form.targetBots) {
        // The empty fallback applies only if the caller skipped canSave().
        save.targetBots.append(InboxTargetBotRecord{trimmedNonEmpty(row.label).value_or(QString()),
                                                    trimmedNonEmpty(row.description),
                                                    capabilityList(row.capabilities)});
    }
    return save;
}

} // namespace halvic
