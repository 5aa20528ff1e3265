/*
 * Takes a draft from approval to a recorded send outcome. sendApprovedDraft first lets
 * checkSendable refuse, then builds the request, makes one client call under the operation
 * identifier and waits for the acceptance handler. An exception from either step is sorted by
 * isUncertainSendFailure into uncertain, which blocks a later send, or failed, which gets its
 * sentence from sendFailureMessage. Drafts are copied rather than changed in place, so a caller
 * must keep the returned value for the outcome to count.
 */
#include "EmailDraftService.h"

#include "cloud/mail-client/HalvicMailCloudClient.h"
#include "cloud/mail-records/MailSendReceipt.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace halvic {

QString EmailDraftService::uncertainSendMessage()
{
    return u"The send result could not be confirmed. Check Sent mail; Halvic will not send this draft again automatically."_s;
}

// Clears the message of an earlier failure but leaves the send operation identifier alone, so a
// failed draft that is approved again still carries the same one.
EmailDraftWorkItem EmailDraftService::approve(const EmailDraftWorkItem &draft, Date now) const
{
    EmailDraftWorkItem approved = draft;
    approved.status = EmailDraftStatus::approved;
    approved.errorMessage.reset();
    approved.updatedAt = now;
    return approved;
}

EmailDraftWorkItem EmailDraftService::reject(const EmailDraftWorkItem &draft, Date now) const
{
    EmailDraftWorkItem rejected = draft;
    rejected.status = EmailDraftStatus::rejected;
    rejected.updatedAt = now;
    return rejected;
}

void EmailDraftService::checkSendable(const EmailDraftWorkItem &draft, const QString &accountId)
{
    // The account test comes first, so a sent draft checked against a different account is
    // reported as sourceAccountRequired, not as sendAlreadyDispatched.
    if (accountId != draft.accountId)
        throw EmailDraftServiceError::sourceAccountRequired();
    if (draft.status == EmailDraftStatus::uncertain || draft.status == EmailDraftStatus::sent)
        throw EmailDraftServiceError::sendAlreadyDispatched();
    // A failed draft with requiresApproval set stops here too, since the failed send moved its
    // status away from approved; it needs a new approve before a retry.
    if (draft.status != EmailDraftStatus::approved && draft.requiresApproval)
        throw EmailDraftServiceError::approvalRequired();
    if (!hasRecipient(draft))
        throw EmailDraftServiceError::noRecipients();
}

bool EmailDraftService::hasRecipient(const EmailDraftWorkItem &draft)
{
    return !recipientAddresses(draft.to).isEmpty() || !recipientAddresses(draft.cc).isEmpty()
        || !recipientAddresses(draft.bcc).isEmpty();
}

// `error` must not be null, since std::rethrow_exception needs an exception to throw.
QString EmailDraftService::sendFailureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloudError) {
        if (cloudError.kind() != HalvicMailCloudError::Kind::httpStatus)
            return cloudError.displayMessage();
        // What the cloud answered is its record of the request, not a sentence for the user: its
        // own message when it wrote one, else the status line.
        const QJsonDocument envelope = QJsonDocument::fromJson(cloudError.text().toUtf8());
        // A body that is not a JSON object gives empty strings for both lookups, so a plain-text
        // or HTML answer falls through to the status sentence.
        const QString message = envelope.object().value(u"message"_s).toString().trimmed();
        if (!message.isEmpty())
            return message;
        // Else its reason code, in words ("provider_rejected" reads "Provider rejected").
        QString reason = envelope.object().value(u"reason"_s).toString().trimmed();
        if (!reason.isEmpty()) {
            reason.replace(u'_', u' ');
            reason[0] = reason.at(0).toUpper();
            return reason;
        }
        return HalvicMailCloudError::httpStatus(cloudError.status(), QString()).displayMessage();
    } catch (...) {
        return emailDisplayMessage(std::current_exception());
    }
}

QString EmailDraftService::sendMode(EmailCompositionKind kind)
{
    switch (kind) {
    case EmailCompositionKind::newMessage: return u"new"_s;
    case EmailCompositionKind::reply: return u"reply"_s;
    case EmailCompositionKind::replyAll: return u"replyAll"_s;
    case EmailCompositionKind::forward: return u"forward"_s;
    case EmailCompositionKind::preparedReply: return u"reply"_s;
    }
    Q_UNREACHABLE();
    return {};
}

MailSendRequest EmailDraftService::sendRequest(const EmailDraftWorkItem &draft, const QString &accountId,
                                               const QList<MailSendAttachmentRef> &attachments)
{
    MailSendRequest request;
    request.accountId = accountId;
    request.mode = sendMode(draft.kind);
    if (draft.kind != EmailCompositionKind::newMessage)
        request.replyToEmailId = draft.sourceMessageID;
    request.to = recipientAddresses(draft.to);
    // Emptiness is judged on the draft's own lists: blank entries still make a (empty) list.
    if (!draft.cc.isEmpty())
        request.cc = recipientAddresses(draft.cc);
    // The same rule as for Cc: a list holding one blank entry sets an empty list, while an empty
    // list leaves the field untouched.
    if (!draft.bcc.isEmpty())
        request.bcc = recipientAddresses(draft.bcc);
    request.subject = draft.subject;
    request.bodyText = draft.plainText;
    request.bodyHtml = draft.htmlBody;
    if (!attachments.isEmpty())
        request.attachments = attachments;
    request.draftId = draft.providerDraftID;
    request.providerRevision = draft.providerRevision;
    request.retryOf = draft.sendRetryOf;
    return request;
}

QCoro::Task<EmailDraftWorkItem> EmailDraftService::sendApprovedDraft(EmailDraftWorkItem draft, QString accountId,
                                                                     QList<MailSendAttachmentRef> attachments,
                                                                     HalvicMailCloudClient client,
                                                                     AcceptanceHandler onAcceptance, Date now) const
{
    checkSendable(draft, accountId);

    EmailDraftWorkItem result = draft;
    // A draft that already has an identifier keeps it, so a repeated attempt carries the same
    // idempotency key; a draft without one gets a fresh value.
    const QString operationID = draft.sendOperationID.value_or(u"native-send-"_s + newUuidString());
    result.sendOperationID = operationID;
    result.updatedAt = now;

    MailSendRequest request = sendRequest(draft, accountId, attachments);
    std::exception_ptr failure;
    try {
        MailSendReceipt receipt = co_await client.send(std::move(request), operationID);
        // The draft counts as sent only after the handler has finished. If it throws, the status
        // and message id below are skipped and the failure branch decides the outcome, although
        // the provider call itself succeeded.
        if (onAcceptance) {
            MailSendReceipt accepted = receipt;
            co_await onAcceptance(std::move(accepted));
        }
        result.status = EmailDraftStatus::sent;
        result.sentProviderMessageID = sentMessageID(draft, receipt);
        result.errorMessage.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isUncertainSendFailure(failure)) {
            result.status = EmailDraftStatus::uncertain;
            result.errorMessage = uncertainSendMessage();
        } else {
            result.status = EmailDraftStatus::failed;
            result.errorMessage = sendFailureMessage(failure);
        }
    }
    // The awaits above can take long, so the stamp marks when the outcome was known, not when the
    // send began.
    result.updatedAt = Date::now();
    co_return result;
}

std::optional<QString> EmailDraftService::sentMessageID(const EmailDraftWorkItem &draft, const MailSendReceipt &receipt)
{
    return draft.provider == MailProvider::outlook ? receipt.sentMessageId : receipt.acceptedMessageId();
}

QList<MailAddress> EmailDraftService::recipientAddresses(const QStringList &recipients)
{
    QList<MailAddress> addresses;
    for (const QString &recipient : recipients) {
        // Without this test a blank entry would become an empty address, because recipientAddress
        // falls back to the trimmed text, and hasRecipient would accept a draft with nobody to
        // send to.
        if (recipient.trimmed().isEmpty())
            continue;
        addresses.append(MailAddress{recipientAddress(recipient), std::nullopt});
    }
    return addresses;
}

// Leans towards true: an error type not known to be a refusal counts as uncertain, because a wrong
// false could lead to a second delivery, while a wrong true only stops a retry.
bool EmailDraftService::isUncertainSendFailure(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const HalvicMailCloudError &cloudError) {
        switch (cloudError.kind()) {
        case HalvicMailCloudError::Kind::rateLimited:
        case HalvicMailCloudError::Kind::notConfigured:
        case HalvicMailCloudError::Kind::unauthorized: return false;
        case HalvicMailCloudError::Kind::offline:
        case HalvicMailCloudError::Kind::invalidResponse:
        case HalvicMailCloudError::Kind::deliveryUncertain: return true;
        case HalvicMailCloudError::Kind::httpStatus:
            // Status 503 gives true and 422 gives false. For 409 the body decides: one containing
            // in_progress gives true, a conflict with none of the three markers gives false.
            if (cloudError.status() >= 500)
                return true;
            if (cloudError.status() == 409) {
                const QString &body = cloudError.text();
                return body.contains(u"delivery_uncertain"_s) || body.contains(u"in_progress"_s)
                    || body.contains(u"draft_send_owned"_s);
            }
            return false;
        }
        return true;
    } catch (...) {
        return true;
    }
}

} // namespace halvic
