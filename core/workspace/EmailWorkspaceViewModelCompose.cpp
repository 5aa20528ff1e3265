#include "EmailWorkspaceViewModel.h"

#include "core/commands/EmailDraftSendEligibility.h"
#include "core/list/EmailAllMailDerivationResult.h"

#include <QtCore/QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

QString accountText(const EmailBackendAccount &account)
{
    if (!account.email.isEmpty())
        return account.email;
    if (account.name)
        return *account.name;
    return account.id;
}

bool isConnectedStatus(const QString &status)
{
    return status.compare(u"connected"_s, Qt::CaseInsensitive) == 0;
}

} // namespace

// --- Attachment staging. ---

void EmailWorkspaceViewModel::adoptStagedAttachments(
    const QString &draftID, const QList<EmailDraftAttachment> &staged, quint64 generation,
    const std::optional<EmailOverviewCacheSession> &owner,
    const std::function<void(const QList<EmailDraftWorkItem> &)> &writer, std::exception_ptr writerFailure)
{
    if (isCurrentSession(generation)) {
        std::optional<EmailDraftWorkItem> found = draft(draftID);
        if (!found || EmailDraftSendEligibility::isLocked(found->status))
            return;
        found->attachments.append(staged);
        found->status = EmailDraftStatus::prepared;
        found->updatedAt = Date::now();
        if (m_cloudSessionIsAuthorized) {
            const QList<EmailDraftWorkItem> drafts{*found};
            upsertDraftsInSnapshot(drafts);
            m_drafts->persistDrafts(drafts, m_cloudSessionGeneration);
        }
        return;
    }
    std::optional<SignOutDraftRecovery> &kept = m_session->signOutDraftRecovery();
    if (!kept) {
        if (activeOwnerSession() != owner || !draft(draftID))
            return;
        SignOutDraftRecovery recovery;
        recovery.owner = owner;
        recovery.drafts = m_snapshot.drafts;
        recovery.write = [writer, writerFailure](const QList<EmailDraftWorkItem> &drafts) {
            if (writerFailure)
                std::rethrow_exception(writerFailure);
            writer(drafts);
        };
        kept = std::move(recovery);
    }
    if (kept->owner != owner)
        return;
    for (EmailDraftWorkItem &recovered : kept->drafts) {
        if (recovered.id == draftID) {
            recovered.attachments.append(staged);
            return;
        }
    }
}

// --- Composition accounts. ---

QList<EmailBackendAccount>
EmailWorkspaceViewModel::sendCapableCompositionAccounts(const std::optional<QString> &currentAccountID) const
{
    QList<EmailBackendAccount> connected;
    for (const EmailBackendAccount &account : m_cachedConnections) {
        if (isConnectedStatus(account.status))
            connected.append(account);
    }
    std::stable_sort(connected.begin(), connected.end(),
                     [&currentAccountID](const EmailBackendAccount &a, const EmailBackendAccount &b) {
                         return compositionAccountPrecedes(a, b, currentAccountID);
                     });
    return connected;
}

QString EmailWorkspaceViewModel::displayName(const EmailBackendAccount &account)
{
    return accountText(account) + u" ("_s + EmailAllMailDerivationResult::providerLabel(account.provider) + u')';
}

std::optional<EmailBackendAccount> EmailWorkspaceViewModel::defaultCompositionAccount() const
{
    const QSet<QString> &filter = m_selection->selectedAccountFilterIDs();
    const std::optional<QString> preferred =
        filter.size() == 1 ? std::optional<QString>(*filter.cbegin()) : std::nullopt;
    const QList<EmailBackendAccount> accounts = sendCapableCompositionAccounts(preferred);
    if (accounts.isEmpty())
        return std::nullopt;
    if (preferred) {
        for (const EmailBackendAccount &account : accounts) {
            if (account.id == *preferred)
                return account;
        }
    }
    for (const EmailBackendAccount &account : accounts) {
        if (!account.lastError)
            return account;
    }
    return accounts.first();
}

// --- Accounts. ---

QString EmailWorkspaceViewModel::accountLabel(const QString &accountID) const
{
    for (const EmailBackendAccount &account : m_cachedConnections) {
        if (account.id == accountID)
            return accountText(account);
    }
    return accountID;
}

QString EmailWorkspaceViewModel::accountLabel(const EmailBackendAccount &account)
{
    return accountText(account);
}

QString EmailWorkspaceViewModel::accountColorCode(const QString &accountID) const
{
    for (const EmailBackendAccount &account : m_cachedConnections) {
        if (account.id == accountID)
            return EmailAllMailDerivationResult::effectiveColorCode(account, account.provider, account.id);
    }
    return u"blue"_s;
}

bool EmailWorkspaceViewModel::compositionAccountPrecedes(const EmailBackendAccount &x, const EmailBackendAccount &y,
                                                         const std::optional<QString> &preferredAccountID)
{
    if (preferredAccountID) {
        const bool xPreferred = x.id == *preferredAccountID;
        const bool yPreferred = y.id == *preferredAccountID;
        if (xPreferred != yPreferred)
            return xPreferred;
    }
    const QLocale locale;
    const QString xText = locale.toLower(accountText(x));
    const QString yText = locale.toLower(accountText(y));
    if (xText != yText)
        return xText < yText;
    return EmailAllMailDerivationResult::providerLabel(x.provider)
        < EmailAllMailDerivationResult::providerLabel(y.provider);
}

} // namespace halvic
