#pragma once

#include "core/model/CaseIterable.h"
#include "foundation/RawEnum.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace halvic {

/// What kind of sent message a "sent-mode:" label marks.
enum class EmailSentMessageMode { reply, replyAll, forward };

template<>
struct CaseList<EmailSentMessageMode>
{
    static constexpr std::array all{EmailSentMessageMode::reply, EmailSentMessageMode::replyAll,
                                    EmailSentMessageMode::forward};
};

QString toRaw(EmailSentMessageMode mode);
template<>
std::optional<EmailSentMessageMode> fromRaw<EmailSentMessageMode>(const QString &raw);

/// The mode named by the first "sent-mode:" member of a normalised label set. The set has no order,
/// so with several such members any one of them may decide.
std::optional<EmailSentMessageMode> sentModeFromLabels(const QSet<QString> &normalizedLabels);

} // namespace halvic
