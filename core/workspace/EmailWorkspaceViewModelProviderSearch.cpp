/*
 * Runs a mail search through the cloud client and keeps its query, accounts, results and errors in
 * m_providerSearch. refreshProviderSearch takes the query and account filter from the selection,
 * ends the earlier search, shows a loading state, then starts the debounce timer or
 * startProviderSearchTask. First and later pages both go through runProviderSearch, which replaces
 * or extends the list. A run carries the search and session generations it began with and gives up
 * without touching the state once either has moved on.
 */
#include "EmailWorkspaceViewModel.h"

#include "core/store/EmailStorageHelpers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

void EmailWorkspaceViewModel::setProviderSearch(const EmailProviderSearchState &state)
{
    setIfChanged(m_providerSearch, state, &EmailWorkspaceViewModel::providerSearchChanged);
}

// A debounce of zero or less starts the search at once. The text is trimmed, so a query of blanks
// counts as empty and clears the search.
void EmailWorkspaceViewModel::refreshProviderSearch(int debounceMilliseconds)
{
    const QString query = m_selection->searchText().trimmed();
    QStringList ids(m_selection->selectedAccountFilterIDs().begin(), m_selection->selectedAccountFilterIDs().end());
    // Sorted because runProviderSearch compares this list with the state's, and list comparison
    // depends on order: a filter of b and a gives a, b whichever way it was iterated.
    std::sort(ids.begin(), ids.end());

    // Raised before the empty and signed-out exits too, so a run that misses its cancellation
    // still fails the generation check when its answer arrives.
    ++m_providerSearchGeneration;
    m_providerSearchDebounce->stop();
    if (m_providerSearchTask) {
        m_providerSearchTask->cancel();
        m_providerSearchTask.reset();
    }
    if (query.isEmpty()) {
        setProviderSearch(EmailProviderSearchState::empty());
        return;
    }
    // Built fresh, so the old results and cursor are not carried over. It must be set before the
    // task starts, since startProviderSearchTask reads the query and accounts back from it.
    EmailProviderSearchState waiting;
    waiting.query = query;
    waiting.accountIDs = ids;
    waiting.isLoading = true;
    setProviderSearch(waiting);
    if (!m_cloudSessionIsAuthorized || !m_cloudClient) {
        waiting.isLoading = false;
        waiting.errorMessage = providerSearchUnavailableText;
        setProviderSearch(waiting);
        return;
    }
    // The debounce is a timer rather than a sleeping task: a restart stops it, and a model
    // destroyed meanwhile leaves no suspended task behind.
    if (debounceMilliseconds > 0)
        m_providerSearchDebounce->start(debounceMilliseconds);
    else
        startProviderSearchTask();
}

void EmailWorkspaceViewModel::startProviderSearchTask()
{
    // Tested again because the session or the query may have gone while the debounce ran.
    if (!m_cloudSessionIsAuthorized || !m_cloudClient || m_providerSearch.query.isEmpty())
        return;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const HalvicMailCloudClient client = *m_cloudClient;
    const QString query = m_providerSearch.query;
    const QStringList ids = m_providerSearch.accountIDs;
    const quint64 generation = m_providerSearchGeneration;
    const quint64 sessionGeneration = m_cloudSessionGeneration;
    m_providerSearchTask = WorkspaceTask<>::start([=](CancellationToken token) {
        return runProviderSearch(self, client, query, ids, std::nullopt, generation, sessionGeneration, token);
    });
}

// Setting isLoading below makes a second call return here, so one cursor is not requested twice.
// The generation stays as it is, because a further page belongs to the same search.
void EmailWorkspaceViewModel::loadMoreProviderSearchResults()
{
    if (m_providerSearch.isLoading || !m_providerSearch.nextCursor || !m_cloudSessionIsAuthorized || !m_cloudClient)
        return;
    const QPointer<EmailWorkspaceViewModel> self(this);
    const HalvicMailCloudClient client = *m_cloudClient;
    const QString query = m_providerSearch.query;
    const QStringList ids = m_providerSearch.accountIDs;
    const std::optional<QString> cursor = m_providerSearch.nextCursor;
    const quint64 generation = m_providerSearchGeneration;
    const quint64 sessionGeneration = m_cloudSessionGeneration;
    EmailProviderSearchState more = m_providerSearch;
    more.isLoading = true;
    more.errorMessage.reset();
    setProviderSearch(more);
    if (m_providerSearchTask)
        m_providerSearchTask->cancel();
    m_providerSearchTask = WorkspaceTask<>::start([=](CancellationToken token) {
        return runProviderSearch(self, client, query, ids, cursor, generation, sessionGeneration, token);
    });
}

QCoro::Task<> EmailWorkspaceViewModel::runProviderSearch(QPointer<EmailWorkspaceViewModel> self,
                                                         HalvicMailCloudClient client, QString query, QStringList ids,
                                                         std::optional<QString> cursor, quint64 generation,
                                                         quint64 sessionGeneration, CancellationToken token)
{
    const auto stillCurrent = [&] {
        // The model pointer is tested first: it turns null when the model is destroyed during a
        // wait, and the later terms read through it.
        return self && !token.isCancelled() && self->m_providerSearchGeneration == generation
            && self->isCurrentSession(sessionGeneration);
    };
    if (!stillCurrent())
        co_return;
    const bool paging = cursor.has_value();
    std::exception_ptr failure;
    try {
        const std::optional<qint64> limit = providerSearchPageSize;
        const std::optional<qint64> none;
        const MailSearchPage page = co_await client.search(query, limit, cursor, ids, none, none);
        if (!stillCurrent() || self->m_providerSearch.query != query || self->m_providerSearch.accountIDs != ids)
            co_return;
        // Copied after the wait, so the page is added to the state as it is now, including a
        // result picked while the request ran.
        EmailProviderSearchState next = self->m_providerSearch;
        if (paging)
            next.appendPage(page.items, page.failures, page.nextCursor);
        else
            next.applyResults(query, ids, page.items, page.failures, page.nextCursor);
        self->setProviderSearch(next);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // An overtaken request that ends by throwing stops here, so its error does not show over the
    // newer search.
    if (!stillCurrent())
        co_return;
    // Results and cursor stay in the copy, so after a failed further page
    // loadMoreProviderSearchResults can ask for that page again.
    EmailProviderSearchState failed = self->m_providerSearch;
    failed.isLoading = false;
    failed.errorMessage =
        (paging ? providerSearchMoreFailedPrefix : providerSearchFailedPrefix) + emailDisplayMessage(failure);
    self->setProviderSearch(failed);
}

void EmailWorkspaceViewModel::selectProviderSearchResult(const std::optional<MailSearchResult> &result)
{
    // Written directly rather than through setProviderSearch, so the signal goes out even when the
    // same result is picked twice.
    m_providerSearch.selectedResultID = result ? std::optional<QString>(result->id()) : std::nullopt;
    Q_EMIT providerSearchChanged();
    if (result) {
        m_selection->setSelectedThreadID(std::nullopt);
        m_selection->setSelectedThreadIDs({});
    }
}

} // namespace halvic
