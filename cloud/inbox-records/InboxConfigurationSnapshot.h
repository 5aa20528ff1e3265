#pragma once

#include "BotConfigurationRecord.h"
#include "FocusRecord.h"
#include "InboxPolicyRecord.h"
#include "InboxViewRecord.h"

#include <QtCore/QList>

namespace halvic {

/// The whole assistant configuration as the cloud sends it.
struct InboxConfigurationSnapshot
{
    InboxPolicyRecord policy;
    QList<InboxViewRecord> views; ///< in the cloud's order
    QList<FocusRecord> focuses; ///< in the cloud's order
    BotConfigurationRecord bot;
    qint64 revision = 0; ///< of the configuration as a whole

    bool operator==(const InboxConfigurationSnapshot &) const = default;

    /// Strict: every key is required; the nested records decode by their own rules.
    static InboxConfigurationSnapshot fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};

} // namespace halvic
