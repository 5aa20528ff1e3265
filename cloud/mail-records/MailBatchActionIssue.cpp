/*
 * Converts the per-email details of a batch action to and from JSON, and its issue status to and
 * from the cloud's word. A detail must name the email and a reason; provider and status code may
 * be absent.
 */
#include "MailBatchActionIssue.h"

#include "foundation/RawCase.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"

using namespace Qt::StringLiterals;

namespace halvic {

MailBatchActionDetail MailBatchActionDetail::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailBatchActionDetail detail;
    detail.emailId = r.string(u"emailId"_s);
    detail.reason = r.string(u"reason"_s);
    detail.provider = r.optionalString(u"provider"_s);
    detail.statusCode = r.optionalInt64(u"statusCode"_s);
    return detail;
}

QJsonObject MailBatchActionDetail::toJson() const
{
    QJsonObject o{{u"emailId"_s, emailId}, {u"reason"_s, reason}};
    json::insertOptional(o, u"provider"_s, provider);
    json::insertOptional(o, u"statusCode"_s, statusCode, json::fromInt64);
    return o;
}

QString toRaw(MailBatchActionIssue::Status status)
{
    // Without a default branch, compilers can warn when a new status is not handled here. A value
    // outside the enum must not get this far, as reaching the end is undefined behaviour.
    switch (status) {
    case MailBatchActionIssue::Status::failed: return u"failed"_s;
    case MailBatchActionIssue::Status::skipped: return u"skipped"_s;
    }
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<MailBatchActionIssue::Status> fromRaw<MailBatchActionIssue::Status>(const QString &raw)
{
    // The candidates are listed by hand, so a new status must be added here as well as in `toRaw`.
    return rawCase(raw, {MailBatchActionIssue::Status::failed, MailBatchActionIssue::Status::skipped});
}

} // namespace halvic
