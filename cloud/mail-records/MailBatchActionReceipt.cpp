/*
 * Decodes and encodes the reply to an archive, trash or junk request, and reads the outcome of
 * each message from it. When the reply carries a command record, confirmedEmailIds, issues and
 * matches take the messages from that record; otherwise they use the lists in the details. A
 * caller would use matches to tie a receipt to its request, since decoding does not compare the
 * two.
 */
#include "MailBatchActionReceipt.h"

#include "MailRecordJson.h"

#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace halvic {

MailBatchActionReceipt::Details MailBatchActionReceipt::Details::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    Details details;
    // These two stay optional because matches tells an archive reply from a trash or junk reply by
    // which list is present, even if that list is empty.
    details.archived = r.optionalStringList(u"archived"_s);
    details.deleted = r.optionalStringList(u"deleted"_s);
    details.failed = r.required(u"failed"_s, mailjson::recordsOf<MailBatchActionDetail>());
    details.skipped = r.required(u"skipped"_s, mailjson::recordsOf<MailBatchActionDetail>());
    return details;
}

QJsonObject MailBatchActionReceipt::Details::toJson() const
{
    QJsonObject o{{u"failed"_s, mailjson::fromRecords(failed)}, {u"skipped"_s, mailjson::fromRecords(skipped)}};
    json::insertOptional(o, u"archived"_s, archived, json::fromStringList);
    json::insertOptional(o, u"deleted"_s, deleted, json::fromStringList);
    return o;
}

QStringList MailBatchActionReceipt::confirmedEmailIds() const
{
    // A command wins even when none of its messages is applied; the lists are then not consulted.
    if (command)
        return command->appliedEmailIds();
    // Presence decides, not content: an empty archived list is returned as it is, without falling
    // through to deleted.
    if (details.archived)
        return *details.archived;
    return details.deleted.value_or(QStringList());
}

QList<MailBatchActionDetail> MailBatchActionReceipt::unresolved() const
{
    return details.failed + details.skipped;
}

QList<MailBatchActionIssue> MailBatchActionReceipt::issues() const
{
    using Status = MailBatchActionIssue::Status;
    QList<MailBatchActionIssue> result;
    if (command) {
        for (const MailboxCommandRecord::Source &source : command->sources) {
            if (source.isApplied())
                continue;
            MailBatchActionDetail detail;
            detail.emailId = source.emailId;
            // The source's own reason comes first. Without one, a source that is "confirmed" yet
            // not applied reads "local_projection_pending", and any other shows its status word,
            // so "conflict" gives the reason "conflict".
            if (source.reason)
                detail.reason = *source.reason;
            else if (source.status == u"confirmed"_s)
                detail.reason = u"local_projection_pending"_s;
            else
                detail.reason = source.status;
            // Only the word "skipped" maps to skipped; every other status of an unapplied source,
            // an unknown one included, counts as failed.
            result.append({source.status == u"skipped"_s ? Status::skipped : Status::failed, detail});
        }
        return result;
    }
    for (const MailBatchActionDetail &detail : details.failed)
        result.append({Status::failed, detail});
    for (const MailBatchActionDetail &detail : details.skipped)
        result.append({Status::skipped, detail});
    return result;
}

bool MailBatchActionReceipt::matches(const QStringList &emailIds, const QString &expectedOperationId,
                                     bool isArchive) const
{
    if (operationId != expectedOperationId)
        return false;
    // Exactly the expected list must be present: for an archive request, a receipt with both
    // archived and deleted is refused, and so is one with deleted alone.
    const std::optional<QStringList> &done = isArchive ? details.archived : details.deleted;
    const std::optional<QStringList> &other = isArchive ? details.deleted : details.archived;
    if (!done || other)
        return false;

    QSet<QString> accounted;
    if (command) {
        if (!command->isValid() || command->operationId != expectedOperationId)
            return false;
        // A request that is not an archive accepts either "trash" or "junk", as the caller passes
        // only one flag for both.
        const bool actionFits = isArchive ? command->action == u"archive"_s
                                          : (command->action == u"trash"_s || command->action == u"junk"_s);
        if (!actionFits)
            return false;
        for (const MailboxCommandRecord::Source &source : command->sources)
            accounted.insert(source.emailId);
    } else {
        // Without a command the lists are the only account; an id listed twice means the server
        // reported two outcomes for one message, which cannot both be true.
        QStringList listed = *done;
        for (const MailBatchActionDetail &detail : unresolved())
            listed.append(detail.emailId);
        for (const QString &id : std::as_const(listed)) {
            if (accounted.contains(id))
                return false;
            accounted.insert(id);
        }
    }
    // Sets are compared, so order does not matter. Without a command, a request for a and b
    // matches archived [a] with failed [b], but not archived [a] alone, nor a receipt that also
    // names c.
    return accounted == QSet<QString>(emailIds.begin(), emailIds.end());
}

MailBatchActionReceipt MailBatchActionReceipt::fromJson(const QJsonValue &value)
{
    const json::ObjectReader r(value);
    MailBatchActionReceipt receipt;
    receipt.operationId = r.string(u"operationId"_s);
    receipt.command = r.optional(u"command"_s, &MailboxCommandRecord::fromJson);
    receipt.details = r.required(u"details"_s, &Details::fromJson);
    return receipt;
}

QJsonObject MailBatchActionReceipt::toJson() const
{
    QJsonObject o{{u"operationId"_s, operationId}, {u"details"_s, details.toJson()}};
    json::insertOptional(o, u"command"_s, command, mailjson::fromRecord<MailboxCommandRecord>);
    return o;
}

} // namespace halvic
