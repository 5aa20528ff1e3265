/*
 * Drives the sheet that shows a provider draft and confirms its deletion. The texts are built from
 * the review copy held here, apart from the sender, which is looked up in the host's accounts. A
 * confirmation runs from confirm through the confirmOnce coroutine to finish, which either asks
 * for the sheet to be closed or shows the error and allows another try. The host decides at
 * several points whether the editor may still act for the draft.
 */
#include "EmailDraftDiscardReviewViewModel.h"

#include "EmailDraftDiscardReviewHost.h"
#include "concurrency/Cancellation.h"
#include "core/store/EmailStorageHelpers.h"
#include "core/text/EmailPlainText.h"

#include <QtCore/QPointer>

namespace halvic {

namespace {

// A free function with parameters taken by value, so the host and the review live in the
// coroutine's frame and the discard can go on after the sheet is destroyed.
QCoro::Task<> confirmOnce(QPointer<EmailDraftDiscardReviewViewModel> self,
                          std::shared_ptr<EmailDraftDiscardReviewHost> host, EmailDraftDiscardReview review,
                          std::function<void(std::exception_ptr)> finish)
{
    std::exception_ptr failure;
    try {
        // Checked again because saveEdits has run since confirm made its own check. The exception
        // takes the same way to finish as a failed discard.
        if (!host->validatesEditor())
            throw CancellationError();
        co_await host->confirmDraftDiscard(review);
    } catch (...) {
        failure = std::current_exception();
    }
    // The sheet never cancels its confirmation; only a closed sheet has nobody left to tell.
    if (self)
        finish(failure);
}

} // namespace

EmailDraftDiscardReviewViewModel::EmailDraftDiscardReviewViewModel(EmailDraftDiscardReview review,
                                                                   std::shared_ptr<EmailDraftDiscardReviewHost> host,
                                                                   QObject *parent)
    : QObject(parent)
    , m_review(std::move(review))
    , m_host(std::move(host))
{
}

EmailDraftDiscardReviewViewModel::~EmailDraftDiscardReviewViewModel() = default;

QString EmailDraftDiscardReviewViewModel::senderText() const
{
    const std::optional<QString> &accountId = m_review.item.accountId;
    // The account id is the fallback label when no connected account matches. A matching account
    // shows its address, then its name if the address is empty, then its id.
    QString label = accountId.value_or(QString());
    if (accountId) {
        for (const EmailBackendAccount &account : m_host->cachedConnections()) {
            if (account.id != *accountId)
                continue;
            label = !account.email.isEmpty() ? account.email : account.name.value_or(account.id);
            break;
        }
    }
    return QStringLiteral("From: ") + label;
}

QString EmailDraftDiscardReviewViewModel::toText() const
{
    return QStringLiteral("To: ") + m_review.item.to.join(QStringLiteral(", "));
}

QString EmailDraftDiscardReviewViewModel::ccText() const
{
    return m_review.item.cc.isEmpty() ? QString()
                                      : QStringLiteral("Cc: ") + m_review.item.cc.join(QStringLiteral(", "));
}

QString EmailDraftDiscardReviewViewModel::bccText() const
{
    return m_review.item.bcc.isEmpty() ? QString()
                                       : QStringLiteral("Bcc: ") + m_review.item.bcc.join(QStringLiteral(", "));
}

QString EmailDraftDiscardReviewViewModel::bodyText() const
{
    const std::optional<QString> &html = m_review.item.bodyHtml;
    // HTML wins over the text body, but HTML made only of whitespace counts as missing.
    if (html && !html->trimmed().isEmpty())
        return plainText(*html);
    return m_review.item.bodyText.value_or(QString());
}

QStringList EmailDraftDiscardReviewViewModel::attachmentLines() const
{
    QStringList lines;
    for (const MailAttachmentUpload &attachment : m_review.item.attachments)
        lines.append(tr("%1 · %2 bytes").arg(attachment.fileName).arg(attachment.size));
    return lines;
}

void EmailDraftDiscardReviewViewModel::setConfirming(bool confirming)
{
    if (confirming == m_confirming)
        return;
    m_confirming = confirming;
    Q_EMIT confirmingChanged();
}

void EmailDraftDiscardReviewViewModel::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

// Does nothing while a confirmation is running or when the editor may no longer act for the draft.
void EmailDraftDiscardReviewViewModel::confirm()
{
    if (m_confirming || !m_host->validatesEditor())
        return;
    // Set before the steps that emit signals or call the host, so a second confirm made from
    // within them stops at the check above.
    setConfirming(true);
    setError(std::nullopt);
    m_host->saveEdits();
    QPointer<EmailDraftDiscardReviewViewModel> self(this);
    // The empty callback is enough, since the outcome arrives through finish.
    QCoro::connect(confirmOnce(self, m_host, m_review, [this](std::exception_ptr failure) { finish(failure); }), this,
                   [] {});
}

// Ignored during a confirmation, whose own outcome then closes the sheet or unlocks it.
void EmailDraftDiscardReviewViewModel::cancel()
{
    if (!m_confirming)
        Q_EMIT dismissRequested();
}

void EmailDraftDiscardReviewViewModel::finish(std::exception_ptr failure)
{
    // The confirming flag stays set on success, so the sheet cannot start a second discard before
    // it is closed.
    if (!failure) {
        Q_EMIT dismissRequested();
        return;
    }
    // Once the journal holds the discard intent, the journal reports the outcome from now on.
    const std::optional<EmailMailCommandEntry> entry = m_host->sendEntry(m_review.item.id);
    // An editor that may no longer act for the draft could not try again either, so the sheet
    // closes instead of showing the error.
    if ((entry && entry->discardIntent) || !m_host->validatesEditor()) {
        Q_EMIT dismissRequested();
        return;
    }
    // The error is set before the sheet is unlocked, so it is already there when confirming
    // becomes possible again.
    setError(emailDisplayMessage(failure));
    setConfirming(false);
}

} // namespace halvic
