/*
 * Wraps one of four record types in a variant and gives them a shared kind word and record id.
 * Each factory assigns its record to the variant, and the alternative this selects is the only
 * place the kind is stored.
 */
#include "InboxWhyTarget.h"

#include <type_traits>

namespace halvic {

InboxWhyTarget InboxWhyTarget::obligation(MailObligationRecord record)
{
    InboxWhyTarget target;
    target.m_record = std::move(record);
    return target;
}

InboxWhyTarget InboxWhyTarget::analysis(MailAnalysisRecord record)
{
    InboxWhyTarget target;
    target.m_record = std::move(record);
    return target;
}

InboxWhyTarget InboxWhyTarget::digest(InboxDigestRecord record)
{
    InboxWhyTarget target;
    target.m_record = std::move(record);
    return target;
}

InboxWhyTarget InboxWhyTarget::work(InboxWorkEventRecord record)
{
    InboxWhyTarget target;
    target.m_record = std::move(record);
    return target;
}

QString InboxWhyTarget::kindRaw() const
{
    switch (kind()) {
    case Kind::obligation: return QStringLiteral("obligation");
    case Kind::analysis: return QStringLiteral("analysis");
    case Kind::digest: return QStringLiteral("digest");
    case Kind::work: return QStringLiteral("work");
    }
    return {};
}

// Runs the same generic lambda for whichever record is held.
QString InboxWhyTarget::recordId() const
{
    return std::visit(
        [](const auto &record) -> QString {
            // The work event keeps its id in `eventId`; `if constexpr` drops the other branch for
            // it, so it needs no `id` member.
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, InboxWorkEventRecord>)
                return record.eventId;
            else
                return record.id;
        },
        m_record);
}

} // namespace halvic
