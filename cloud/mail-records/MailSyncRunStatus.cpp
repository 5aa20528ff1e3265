/*
 * Decodes and encodes the reply to a sync trigger and the state of a sync run.
 */
#include "MailSyncRunStatus.h"

#include "MailRecordJson.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailSyncTrigger MailSyncTrigger::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    // The braces fill the members in declaration order. Both have the same type, so reordering
    // them in the struct would swap the two values without a compile error.
    return MailSyncTrigger{r.optionalString(u"runId"_s), r.optionalString(u"triggerType"_s)};
}

QJsonObject MailSyncTrigger::toJson() const
{
    QJsonObject o;
    json::insertOptional(o, u"runId"_s, runId);
    json::insertOptional(o, u"triggerType"_s, triggerType);
    return o;
}

MailSyncRunStatus MailSyncRunStatus::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailSyncRunStatus run;
    run.runId = r.string(u"runId"_s);
    run.status = r.string(u"status"_s);
    return run;
}

QJsonObject MailSyncRunStatus::toJson() const
{
    return QJsonObject{{u"runId"_s, runId}, {u"status"_s, status}};
}

} // namespace halvic
