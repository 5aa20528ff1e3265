/*
 * Keeps the value of one live search in step with the pages that arrive for it. A first page
 * replaces the query, the accounts and the hits, while a further page is joined to what is there;
 * both end the loading state and clear the error. Hits pass through a filter on provider identity,
 * and the selection is held as an id that is looked up among the hits when asked for.
 */
#include "core/reading/EmailProviderSearchState.h"

#include <QtCore/QSet>

namespace halvic {

namespace {

// The first hit of an identity wins and the order is kept, so identities A, B, A come out as A, B.
QList<MailSearchResult> uniqueHits(const QList<MailSearchResult> &hits)
{
    QSet<QString> seen;
    QList<MailSearchResult> kept;
    for (const MailSearchResult &hit : hits) {
        const QString identity = hit.providerIdentity();
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        kept.append(hit);
    }
    return kept;
}

QList<MailProviderSearchFailure> uniqueFailures(const QList<MailProviderSearchFailure> &failures)
{
    QSet<QString> seen;
    QList<MailProviderSearchFailure> kept;
    for (const MailProviderSearchFailure &failure : failures) {
        const QString id = failure.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        kept.append(failure);
    }
    return kept;
}

} // namespace

const EmailProviderSearchState &EmailProviderSearchState::empty()
{
    static const EmailProviderSearchState state;
    return state;
}

std::optional<MailSearchResult> EmailProviderSearchState::selectedResult() const
{
    if (!selectedResultID)
        return std::nullopt;
    for (const MailSearchResult &item : items)
        if (item.id() == *selectedResultID)
            return item;
    return std::nullopt;
}

void EmailProviderSearchState::applyResults(const QString &newQuery, const QStringList &newAccountIDs,
                                            const QList<MailSearchResult> &newItems,
                                            const QList<MailProviderSearchFailure> &newFailures,
                                            const std::optional<QString> &newNextCursor)
{
    query = newQuery;
    accountIDs = newAccountIDs;
    items = uniqueHits(newItems);
    failures = newFailures;
    nextCursor = newNextCursor;
    isLoading = false;
    hasProviderResponse = true;
    errorMessage.reset();
    // Must follow the assignment of items, because selectedResult searches the new hits.
    if (selectedResultID && !selectedResult())
        selectedResultID.reset();
}

void EmailProviderSearchState::appendPage(const QList<MailSearchResult> &newItems,
                                          const QList<MailProviderSearchFailure> &newFailures,
                                          const std::optional<QString> &newNextCursor)
{
    // The old hits go first so that a repeat on the new page is the one dropped: A, B joined with
    // B, C gives A, B, C.
    items = uniqueHits(items + newItems);
    failures = uniqueFailures(failures + newFailures);
    nextCursor = newNextCursor;
    isLoading = false;
    hasProviderResponse = true;
    errorMessage.reset();
}

} // namespace halvic
