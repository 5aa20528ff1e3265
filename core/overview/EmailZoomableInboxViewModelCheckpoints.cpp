/*
 * Opens the next checkpoint of the inbox overview, completes the one shown, and pages further
 * records into a single section. The three coroutines copy what they need from the model, await
 * the cloud client, then check a QPointer and the request generation before a result is shown.
 * m_isMutating keeps the two checkpoint changes from overlapping, while paging is guarded by its
 * own mark and token. All three return at once over a cached overview, and what they do show goes
 * through setOverview and then saveOverviewCache.
 */
#include "EmailZoomableInboxViewModel.h"
#include "cloud/inbox-client/HalvicInboxCloudClient.h"
#include "core/store/EmailStorageHelpers.h"
#include "foundation/Uuid.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtCore/QSet>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Hands out a reference, not a copy, so loadMoreOverview can read a section's cursor and later
// write the new one into the same slot. The reference is good only as long as the continuation
// passed in. The switch has no default, which lets the compiler warn when a new section is not
// handled.
std::optional<QString> &cursorOf(InboxOverviewContinuation &continuation, InboxOverviewSection section)
{
    switch (section) {
    case InboxOverviewSection::needsYou: return continuation.needsYou;
    case InboxOverviewSection::summaries: return continuation.summaries;
    case InboxOverviewSection::handledByZovo: return continuation.handledByZovo;
    case InboxOverviewSection::routingConflicts: return continuation.routingConflicts;
    case InboxOverviewSection::security: return continuation.security;
    }
    Q_UNREACHABLE();
    return continuation.needsYou;
}

// The identityOf overloads give appendingNew one way to ask different record types for their
// identifier, so a further record type needs its own overload. The returned reference points into
// the record.
const QString &identityOf(const MailObligationRecord &record)
{
    return record.id;
}

const QString &identityOf(const InboxDigestRecord &record)
{
    return record.id;
}

// Work events are told apart by eventId, where the other overloads use id.
const QString &identityOf(const InboxWorkEventRecord &record)
{
    return record.eventId;
}

const QString &identityOf(const MailAnalysisRecord &record)
{
    return record.id;
}

/// `shown` followed by the records of `page` it does not hold yet, each identifier once; what is
/// shown keeps its place and content.
template<typename Record>
QList<Record> appendingNew(const QList<Record> &shown, const QList<Record> &page)
{
    QList<Record> merged = shown;
    // Holds the identifiers of both lists, so a record repeated within the page is dropped too:
    // shown a, b and page b, c, c give a, b, c.
    QSet<QString> known;
    known.reserve(shown.size() + page.size());
    for (const Record &record : shown)
        known.insert(identityOf(record));
    for (const Record &record : page) {
        if (known.contains(identityOf(record)))
            continue;
        known.insert(identityOf(record));
        merged.append(record);
    }
    return merged;
}

// Two overviews without a checkpoint compare equal through this, since an empty optional equals
// another empty one.
std::optional<QString> overviewCheckpointId(const InboxOverviewProjection &overview)
{
    return overview.checkpoint ? std::optional(overview.checkpoint->id) : std::nullopt;
}

} // namespace

// Completes the open checkpoint if there is one, creates a new one for the selected accounts, then
// fetches and shows its overview. An error in any of these steps goes to the one handler at the
// end, so a failed completion also means that no new checkpoint is created. The mutating mark is
// cleared on each way out on which the model still exists.
QCoro::Task<void> EmailZoomableInboxViewModel::startNextCheckpoint(CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client || m_isMutating || m_isShowingCachedOverview)
        co_return;
    // Accounts and generation are taken before the first await: the selection may change while a
    // reply is under way, and the generation is what tells that this call has been overtaken.
    const QStringList accountIds = m_selectedAccountIds;
    const quint64 generation = m_requestGeneration;
    setMutating(true);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::exception_ptr failure;
    try {
        // A checkpoint in another state needs no completing, and without one the method goes
        // straight to creating.
        if (m_overview.checkpoint && m_overview.checkpoint->state == InboxCheckpointState::open) {
            const QString id = m_overview.checkpoint->id;
            const QString completeKey = newUuidString();
            const InboxCheckpointRecord completed = co_await client->completeCheckpoint(id, completeKey);
            Q_UNUSED(completed);
            if (!self)
                co_return;
            // Overtaken after the completion: stop before a checkpoint is created for accounts
            // that may no longer be selected. The mark is still this call's to clear, since it was
            // set past the guard above.
            if (!isCurrentRequest(generation, cancel)) {
                setMutating(false);
                co_return;
            }
        }
        const QString createKey = newUuidString();
        const InboxCheckpointRecord created = co_await client->createCheckpoint(accountIds, std::nullopt, createKey);
        if (!self)
            co_return;
        if (!isCurrentRequest(generation, cancel)) {
            setMutating(false);
            co_return;
        }
        const std::optional<QString> checkpointId = created.id;
        const InboxOverviewProjection page =
            co_await client->fetchOverview(checkpointId, std::nullopt, accountIds, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        if (!self)
            co_return;
        if (!isCurrentRequest(generation, cancel)) {
            setMutating(false);
            co_return;
        }
        // The request state of the old checkpoint is over: the page is shown as it stands.
        resetScopeState();
        setOverview(page);
        setStatusMessage(u"Showing mail through this new checkpoint."_s);
        setErrorMessage(std::nullopt);
        setLastRefreshAt(now());
        // Comes after the setters because the saved copy is built from the members they fill, its
        // time from the last refresh included.
        co_await saveOverviewCache(false, cancel);
        if (!self)
            co_return;
        setMutating(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The error may arrive after the model is gone, so this test precedes any use of a member.
    if (!self)
        co_return;
    // An overtaken call stays silent about its error but still gives up the mutating mark.
    if (isCurrentRequest(generation, cancel))
        setErrorMessage(emailDisplayMessage(failure));
    setMutating(false);
}

// Completes the checkpoint shown and keeps the lists around it as they are. Two measures of
// staleness are used: success is shown only if the request generation still holds, while an error
// needs only the same sign-in.
QCoro::Task<void> EmailZoomableInboxViewModel::completeCurrentCheckpoint(CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client || !m_overview.checkpoint || m_isMutating || m_isShowingCachedOverview)
        co_return;
    const quint64 generation = m_requestGeneration;
    const SignInMark signIn = signInMark();
    setMutating(true);
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    const QString id = m_overview.checkpoint->id;
    const QString key = newUuidString();
    std::optional<InboxCheckpointRecord> completed;
    std::exception_ptr failure;
    try {
        const InboxCheckpointRecord reply = co_await client->completeCheckpoint(id, key);
        completed = reply;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Shown even after a reload, since the checkpoint may still be open at the cloud; but
        // never in the session of someone who signed in since.
        if (isSameSignIn(signIn))
            setErrorMessage(emailDisplayMessage(failure));
        setMutating(false);
        co_return;
    }
    if (!isCurrentRequest(generation, cancel)) {
        setMutating(false);
        co_return;
    }
    // Copied after the await, so changes made to the overview in the meantime are kept and only
    // the checkpoint is replaced.
    InboxOverviewProjection updated = m_overview;
    updated.checkpoint = completed;
    setOverview(updated);
    setStatusMessage(u"Checkpoint complete. New arrivals will wait until you start the next one."_s);
    setErrorMessage(std::nullopt);
    co_await saveOverviewCache(false, cancel);
    if (!self)
        co_return;
    setMutating(false);
}

// Fetches the next page of one section and merges it into the overview. Only one page is under way
// at a time, whatever its section, because m_loadingContinuation turns further calls away. A
// section without a cursor has no more to load and returns before the mark is set.
QCoro::Task<void> EmailZoomableInboxViewModel::loadMoreOverview(InboxOverviewSection section, CancellationToken cancel)
{
    QPointer<EmailZoomableInboxViewModel> self(this);
    if (!m_client || m_loadingContinuation || m_isShowingCachedOverview)
        co_return;
    InboxOverviewContinuation continuation = m_overview.continuation;
    const std::optional<QString> cursor = cursorOf(continuation, section);
    if (!cursor)
        co_return;
    const quint64 generation = m_requestGeneration;
    const std::optional<QString> requestedCheckpoint = overviewCheckpointId(m_overview);
    // The page owns the paging mark by this token, so it releases the mark even when a reload
    // came meanwhile, and never a mark that a later page holds.
    const QUuid token = QUuid::createUuid();
    m_continuationToken = token;
    setLoadingContinuation(section);

    // Passes the cursor for the wanted section and nothing for the others. Paging summaries with
    // cursor c2 sends empty, c2, empty, empty, empty.
    const auto cursorFor = [&](InboxOverviewSection wanted) { return wanted == section ? cursor : std::nullopt; };
    const std::optional<QString> needsCursor = cursorFor(InboxOverviewSection::needsYou);
    const std::optional<QString> summariesCursor = cursorFor(InboxOverviewSection::summaries);
    const std::optional<QString> handledCursor = cursorFor(InboxOverviewSection::handledByZovo);
    const std::optional<QString> conflictsCursor = cursorFor(InboxOverviewSection::routingConflicts);
    const std::optional<QString> securityCursor = cursorFor(InboxOverviewSection::security);
    const QStringList accountIds = m_selectedAccountIds;
    const std::shared_ptr<const HalvicInboxCloudClient> client = m_client;
    std::optional<InboxOverviewProjection> fetched;
    std::exception_ptr failure;
    try {
        const InboxOverviewProjection page =
            co_await client->fetchOverview(requestedCheckpoint, std::nullopt, accountIds, needsCursor, summariesCursor,
                                           handledCursor, conflictsCursor, securityCursor, std::nullopt);
        fetched = page;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool current = isCurrentRequest(generation, cancel);
    if (failure) {
        if (current)
            setErrorMessage(emailDisplayMessage(failure));
    } else if (current && overviewCheckpointId(m_overview) == requestedCheckpoint) {
        // The cursor belongs to the checkpoint it was requested for, and the paging mark does not
        // hold back startNextCheckpoint. A page whose checkpoint has been replaced meanwhile is
        // therefore dropped without a message.
        const InboxOverviewProjection &page = *fetched;
        InboxOverviewProjection merged = m_overview;
        // Checkpoint and analysis access are replaced only if the page brings them, so an absent
        // value does not wipe what is known. Coverage is always taken from the page.
        if (page.checkpoint)
            merged.checkpoint = page.checkpoint;
        switch (section) {
        case InboxOverviewSection::needsYou:
            // Progress is laid over the joined list, not just the page, so a request already
            // resolved here does not come back because a later page still lists it as open.
            merged.needsYou = mergeObligationProgress(appendingNew(m_overview.needsYou, page.needsYou),
                                                      overviewCheckpointId(m_overview));
            break;
        case InboxOverviewSection::summaries:
            merged.summaries = appendingNew(m_overview.summaries, page.summaries);
            break;
        case InboxOverviewSection::handledByZovo:
            merged.handledByZovo = appendingNew(m_overview.handledByZovo, page.handledByZovo);
            break;
        case InboxOverviewSection::routingConflicts:
            merged.routingConflicts = appendingNew(m_overview.routingConflicts, page.routingConflicts);
            break;
        case InboxOverviewSection::security: merged.security = appendingNew(m_overview.security, page.security); break;
        }
        merged.coverage = page.coverage;
        InboxOverviewContinuation pageContinuation = page.continuation;
        // Only the paged section moves on; the other sections keep their cursors, as nothing was
        // asked for them. An empty cursor from the page ends this section's paging, since the next
        // call returns early.
        cursorOf(merged.continuation, section) = cursorOf(pageContinuation, section);
        if (page.analysisAccess)
            merged.analysisAccess = page.analysisAccess;
        setOverview(merged);
        setErrorMessage(std::nullopt);
        co_await saveOverviewCache(false, cancel);
        if (!self)
            co_return;
    }
    // Reached after success, failure and overtaken pages alike. adoptAccountScope clears the token
    // together with the mark, so a page from the earlier scope finds no match and leaves the mark
    // alone.
    if (m_continuationToken == token) {
        m_continuationToken = QUuid();
        setLoadingContinuation(std::nullopt);
    }
}

} // namespace halvic
