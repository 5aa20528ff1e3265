#pragma once

#include "EmailDraftServiceError.h"
#include "cloud/mail-records/MailSendRequest.h"
#include "core/model/EmailDraftWorkItem.h"
#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "foundation/Date.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <optional>

class QRegularExpression;

namespace QCoro {
template<typename T>
class Task;
}

namespace halvic {

class HalvicMailCloudClient;
struct MailDraftItem;
struct MailSendReceipt;

/// Makes the drafts the user edits and sends an approved draft once. It keeps no state: every
/// operation is a function of its arguments (apart from the random identifiers of new messages),
/// so one value may be used from any thread.
class EmailDraftService
{
public:
    /// Run after the cloud accepted a send; a failure leaves the draft's outcome open or failed
    /// exactly as a failed send would.
    using AcceptanceHandler = std::function<QCoro::Task<void>(MailSendReceipt)>;

    /// The uncertain-send sentence, shared with the send pipeline.
    static QString uncertainSendMessage();
    /// The message id a draft keeps once the provider accepted it: Outlook's own sent message id,
    /// else the receipt's accepted message id.
    static std::optional<QString> sentMessageID(const EmailDraftWorkItem &draft, const MailSendReceipt &receipt);

    /// An empty new message on the given account.
    EmailDraftWorkItem newComposition(MailProvider provider, const QString &accountId, Date now) const;
    /// A draft of `kind` for the thread, quoting every message with text in it, newest first.
    /// `contents` holds the fetched bodies at hand by message id; `accountAddress` (any text that
    /// holds the sending account's address) keeps that account out of a reply's recipients.
    EmailDraftWorkItem composition(EmailCompositionKind kind, const EmailThreadProjection &thread,
                                   const ChunkedList<EmailMessageProjection> &messages,
                                   const QHash<QString, EmailMessageContent> &contents,
                                   const std::optional<QString> &accountAddress, Date now) const;
    /// The local copy of a draft the assistant prepared in the cloud; it needs approval before
    /// it is sent. Throws sourceAccountRequired for an item that cannot become a sendable draft.
    EmailDraftWorkItem preparedDraft(const MailDraftItem &item, MailProvider provider) const;

    /// The identifier `composition` gives a draft of `kind` for the thread.
    static QString compositionID(EmailCompositionKind kind, const QString &threadID);
    /// The draft that composing `kind` for the thread must open instead of building a new one:
    /// the stored draft of that identifier unless it was sent. Composing again would otherwise
    /// replace unsent text, or forget the open outcome of an uncertain send.
    static std::optional<EmailDraftWorkItem> reopenableComposition(EmailCompositionKind kind, const QString &threadID,
                                                                   const QList<EmailDraftWorkItem> &drafts);

    static QString compositionSubject(const QString &subject, EmailCompositionKind kind);
    /// Each address once, in the written form of its first occurrence, leaving out `excluding`;
    /// addresses compare without regard to letter case or display names.
    static QStringList uniqueRecipients(const QStringList &candidates, const QStringList &excluding);
    /// An HTML fragment without its doctype, head, html and body markup.
    static QString strippedDocumentHTML(const QString &html);

    EmailDraftWorkItem approve(const EmailDraftWorkItem &draft, Date now) const;
    EmailDraftWorkItem reject(const EmailDraftWorkItem &draft, Date now) const;
    /// Sends the draft once, with its send operation identifier as idempotency key, and returns
    /// it with the outcome recorded: sent, uncertain (never sent again) or failed. Throws
    /// EmailDraftServiceError only when a check refuses, before anything is sent.
    QCoro::Task<EmailDraftWorkItem> sendApprovedDraft(EmailDraftWorkItem draft, QString accountId,
                                                      QList<MailSendAttachmentRef> attachments,
                                                      HalvicMailCloudClient client, AcceptanceHandler onAcceptance,
                                                      Date now) const;
    /// The refusals of a send, in order: another sending account, a send already dispatched,
    /// a draft that still needs approval, a draft with no recipient at all.
    static void checkSendable(const EmailDraftWorkItem &draft, const QString &accountId);
    /// Whether To, Cc or Bcc holds a recipient that is not blank.
    static bool hasRecipient(const EmailDraftWorkItem &draft);
    /// The sentence a failed send shows: never the body the cloud answered with.
    static QString sendFailureMessage(std::exception_ptr error);
    /// The `mode` of a send request for a draft of `kind`.
    static QString sendMode(EmailCompositionKind kind);
    /// The send request of a draft, as sent by sendApprovedDraft.
    static MailSendRequest sendRequest(const EmailDraftWorkItem &draft, const QString &accountId,
                                       const QList<MailSendAttachmentRef> &attachments);

    /// Bare addresses of recipient texts in their order; blank entries are dropped, display
    /// names removed, letter case and duplicates kept.
    static QList<MailAddress> recipientAddresses(const QStringList &recipients);
    /// Whether a failed send may still have reached the provider, so that it must not be retried.
    static bool isUncertainSendFailure(std::exception_ptr error);

    /// The process-wide e-mail address pattern; null when it could not be built.
    static const QRegularExpression *emailAddressRegex();
    /// The address in a recipient text: the first address the pattern finds, else the whole
    /// text, trimmed.
    static QString recipientAddress(const QString &text);
};

} // namespace halvic
